// SPDX-License-Identifier: GPL-3.0-or-later
#include "pacs/pdfobject.h"

#include "dcmtk/config/osconfig.h"  // must come first among DCMTK's headers

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QCryptographicHash>

#include "pacs/dicomsender.h"
#include "platform/atomicfile.h"

namespace {
// A decimal number of 12 digits from the first bytes of a SHA-1, with no leading zero.
std::string HashDigits(const std::string& text) {
    // Only the first 8 bytes of the key's SHA-1 are used.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1);
    unsigned long long value = 0;
    // The 8 bytes are read big-endian into one 64-bit value, so the same key always gives the same
    // number.
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | static_cast<unsigned char>(digest[i]);
    // The remainder lies in 0..899999999999, and adding 100000000000 keeps the result at exactly
    // 12 digits: a remainder of 0 gives 100000000000, and the largest gives 999999999999.
    return std::to_string(100000000000ULL + value % 900000000000ULL);
}
}  // namespace

std::string PdfObjectUid(const std::string& root, const std::string& key, int kind) {
    // For a root "1.2", kind 3 and a key, this gives "1.2.3." followed by the key's 12 digits, so
    // kind keeps apart the UIDs of keys that hash alike.
    return root + "." + std::to_string(kind) + "." + HashDigits(key);
}

DicomObjectResult WritePdfObject(const std::filesystem::path& pdf,
                                 const std::filesystem::path& outDir,
                                 const PdfObjectIdentity& identity) {
    SilenceDicomLibraryLog();
    DicomObjectResult result;
    std::string bytes;
    // The length test comes before the compare, so a file shorter than the "%PDF-" header is
    // refused rather than read past its end.
    if (!ReadWholeFile(pdf, bytes) || bytes.size() < 5 || bytes.compare(0, 5, "%PDF-") != 0) {
        result.error = pdf.filename().string() + " is not a readable PDF file";
        return result;
    }
    // The study UID depends only on patient id and study date, so each PDF of one patient on one
    // date joins the same study. Series and instance come from key alone, and their different
    // prefixes and kinds keep the two apart.
    const std::string studyUid =
        PdfObjectUid(identity.uidRoot, "study:" + identity.patientId + ":" + identity.studyDate, 1);
    const std::string seriesUid = PdfObjectUid(identity.uidRoot, "pdfseries:" + identity.key, 2);
    const std::string instanceUid = PdfObjectUid(identity.uidRoot, "pdf:" + identity.key, 3);

    // The whole object is built in memory; nothing reaches outDir until saveFile succeeds.
    DcmFileFormat format;
    DcmDataset& d = *format.getDataset();
    d.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    d.putAndInsertString(DCM_SOPClassUID, UID_EncapsulatedPDFStorage);
    d.putAndInsertString(DCM_SOPInstanceUID, instanceUid.c_str());
    d.putAndInsertString(DCM_StudyInstanceUID, studyUid.c_str());
    d.putAndInsertString(DCM_SeriesInstanceUID, seriesUid.c_str());
    d.putAndInsertString(DCM_PatientID, identity.patientId.c_str());
    // The identity carries no name, so the patient id stands in the name element too.
    d.putAndInsertString(DCM_PatientName, identity.patientId.c_str());
    d.putAndInsertString(DCM_PatientBirthDate, "");
    d.putAndInsertString(DCM_PatientSex, "");
    d.putAndInsertString(DCM_StudyDate, identity.studyDate.c_str());
    d.putAndInsertString(DCM_StudyTime, identity.studyTime.c_str());
    d.putAndInsertString(DCM_ContentDate, identity.studyDate.c_str());
    d.putAndInsertString(DCM_ContentTime, identity.studyTime.c_str());
    // Date and time are joined as YYYYMMDDHHMMSS; when both are empty, the value is empty.
    d.putAndInsertString(DCM_AcquisitionDateTime,
                         (identity.studyDate + identity.studyTime).c_str());
    d.putAndInsertString(DCM_AccessionNumber, "");
    d.putAndInsertString(DCM_ReferringPhysicianName, "");
    d.putAndInsertString(DCM_StudyID, "1");
    d.putAndInsertString(DCM_Modality, "DOC");
    d.putAndInsertString(DCM_SeriesNumber, "900");
    d.putAndInsertString(DCM_InstanceNumber, "1");
    d.putAndInsertString(DCM_ConversionType, "WSD");
    d.putAndInsertString(DCM_Manufacturer, "Kiravo");
    d.putAndInsertString(DCM_InstitutionName, identity.institution.c_str());
    d.putAndInsertString(DCM_SeriesDescription, identity.title.c_str());
    d.putAndInsertString(DCM_DocumentTitle, identity.title.c_str());
    d.putAndInsertString(DCM_BurnedInAnnotation, "YES");
    d.putAndInsertString(DCM_MIMETypeOfEncapsulatedDocument, "application/pdf");
    d.insertEmptyElement(DCM_ConceptNameCodeSequence);
    // The document is padded to an even length; its own length says where it ends.
    d.putAndInsertUint32(DCM_EncapsulatedDocumentLength, static_cast<Uint32>(bytes.size()));
    std::string padded = bytes;
    if (padded.size() % 2 != 0)
        padded.push_back('\0');
    d.putAndInsertUint8Array(DCM_EncapsulatedDocument,
                             reinterpret_cast<const Uint8*>(padded.data()), padded.size());

    // The name is fixed, so a second call into the same outDir replaces the earlier object.
    const std::filesystem::path out = outDir / "report.dcm";
    const OFCondition saved = format.saveFile(OFFilename(out.c_str()), EXS_LittleEndianExplicit);
    if (saved.bad()) {
        result.error = std::string("the object cannot be written: ") + saved.text();
        return result;
    }
    // On success there is exactly one file and error stays empty.
    result.files.push_back(out);
    return result;
}
