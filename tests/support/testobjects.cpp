// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testobjects.h"

#include "dcmtk/config/osconfig.h"  // must come first among DCMTK's headers

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <algorithm>
#include <fstream>
#include <random>

#include "pacs/pdfobject.h"
#include "platform/atomicfile.h"

DicomObjectResult WriteTestImageObject(const std::filesystem::path& source,
                                       const std::filesystem::path& outDir) {
    DicomObjectResult result;
    std::string bytes;
    // On a read failure the result holds only the error and no files.
    if (!ReadWholeFile(source, bytes)) {
        result.error = "cannot read " + source.filename().string();
        return result;
    }
    const std::string name = source.filename().string();
    // Example: "00001234_20261218_100007.wmv" gives ID "00001234" and date "20261218" (characters
    // 9 to 16). A name shorter than 17 characters gets the fixed date, and one shorter than 8 uses
    // the whole name as its ID.
    const std::string id = name.substr(0, 8);
    const std::string date = name.size() >= 17 ? name.substr(9, 8) : "20260101";
    constexpr int kColumns = 1024;
    // The bytes fill whole rows of 1024 columns. For example, 2500 bytes give (2500 + 1023) / 1024
    // = 3 rows and are padded with 572 zero bytes to 3072. An empty file still gives one row of
    // zeros.
    const std::size_t rows = std::max<std::size_t>(1, (bytes.size() + kColumns - 1) / kColumns);
    bytes.resize(rows * kColumns, '\0');

    DcmFileFormat format;
    DcmDataset& d = *format.getDataset();
    d.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    // Each UID is built from kTestUidRoot and a key made from the name. The study key uses only
    // the ID and date, so files of one patient on one day share a study, while each file gets its
    // own series and instance.
    d.putAndInsertString(DCM_SOPInstanceUID, PdfObjectUid(kTestUidRoot, "img:" + name, 3).c_str());
    d.putAndInsertString(DCM_StudyInstanceUID,
                         PdfObjectUid(kTestUidRoot, "study:" + id + ":" + date, 1).c_str());
    d.putAndInsertString(DCM_SeriesInstanceUID,
                         PdfObjectUid(kTestUidRoot, "series:" + name, 2).c_str());
    d.putAndInsertString(DCM_PatientID, id.c_str());
    d.putAndInsertString(DCM_PatientName, id.c_str());
    d.putAndInsertString(DCM_StudyDate, date.c_str());
    d.putAndInsertString(DCM_StudyTime, "101010");
    d.putAndInsertString(DCM_Modality, "OT");
    d.putAndInsertString(DCM_ConversionType, "WSD");
    d.putAndInsertString(DCM_SeriesNumber, "1");
    d.putAndInsertString(DCM_InstanceNumber, "1");
    d.putAndInsertString(DCM_SeriesDescription, ("memo " + name).c_str());
    d.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
    d.putAndInsertUint16(DCM_Columns, kColumns);
    d.putAndInsertUint16(DCM_BitsAllocated, 8);
    d.putAndInsertUint16(DCM_BitsStored, 8);
    d.putAndInsertUint16(DCM_HighBit, 7);
    d.putAndInsertUint16(DCM_PixelRepresentation, 0);
    // One byte per pixel, matching the 8 bits allocated and stored above, so the pixel data's
    // length is rows × 1024.
    d.putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(bytes.data()),
                             bytes.size());
    // The file is named image.dcm whatever the source is called, so outDir should hold one
    // converted object at a time.
    const std::filesystem::path out = outDir / "image.dcm";
    const OFCondition saved = format.saveFile(OFFilename(out.c_str()), EXS_LittleEndianExplicit);
    if (saved.bad()) {
        result.error = saved.text();
        return result;
    }
    // The path is recorded only after a successful save, so a result with files never also carries
    // an error.
    result.files.push_back(out);
    return result;
}

ConvertToDicom TestConverter() {
    // The progress callback is ignored. The extension comparison is exact, so only a lower-case
    // ".pdf" takes the PDF branch.
    return [](const std::filesystem::path& source, const std::filesystem::path& outDir,
              const ConversionProgress&) {
        if (source.extension() == ".pdf") {
            const std::string name = source.filename().string();
            PdfObjectIdentity identity;
            identity.patientId = name.substr(0, 8);
            // The same ID and date rule as the image objects, so a PDF and a recording with
            // matching names get the same patient ID and study date.
            identity.studyDate = name.size() >= 17 ? name.substr(9, 8) : "20260101";
            identity.studyTime = "120000";
            identity.institution = "Test Clinic";
            identity.title = "Report " + name;
            identity.uidRoot = kTestUidRoot;
            identity.key = name;
            return WritePdfObject(source, outDir, identity);
        }
        return WriteTestImageObject(source, outDir);
    };
}

std::filesystem::path MakeTestRecording(const std::filesystem::path& folder, const std::string& id,
                                        int n, std::size_t size) {
    // Example: id "00001234" with n 7 gives "00001234_20261218_100007.wmv". Adding 100000 keeps
    // the last part six digits for n up to 899999.
    const std::filesystem::path path =
        folder / (id + "_20261218_" + std::to_string(100000 + n) + ".wmv");
    std::string bytes(size, '\0');
    // The seed uses only n and size, so the same n and size give the same bytes. Two different IDs
    // with equal n and size therefore get identical content.
    std::mt19937 random(static_cast<unsigned>(n * 7919 + size));
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    // The temporary stream truncates any existing file of that name before writing.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return path;
}

std::filesystem::path MakeTestPdf(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path path = folder / name;
    // Odd length on purpose: the object pads it, the PACS must give back the original.
    const std::string pdf =
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 "
        "R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
        "trailer<</Root 1 0 R>>\n%%EOF\n!";
    // The size is passed explicitly, so every byte of the string, including the trailing "!" that
    // makes the length odd, is written.
    std::ofstream(path, std::ios::binary)
        .write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    return path;
}
