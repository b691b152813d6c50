// SPDX-License-Identifier: GPL-3.0-or-later
// The DICOM objects of recordings and reports: checked with DICOM's own validator (dciodvfy),
// read back with DCMTK, and the video decoded again with FFmpeg's tools.
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <dcmtk/config/osconfig.h>  // must come first of DCMTK's headers
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <opencv2/videoio.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "library/memotags.h"
#include "pacs/dicomconvert.h"
#include "support/orthancpeer.h"
#include "support/testfolder.h"
#include "video/videotestsupport.h"

namespace fs = std::filesystem;

namespace {

// Tests the making of DICOM objects from recordings and PDF reports: each test builds its sources
// in a TestFolder, converts them with WriteDicomObjects through Convert, then reads the result
// back with DCMTK, checks it with the external dciodvfy and ffprobe tools, or runs the
// command-line tool as a child process. The helpers above the test class share nothing but the
// constant source name, UID root and memo; the name is one that ParseRecordingSourceName accepts.
// Tests that call external programs, or that start an Orthanc peer, depend on those being
// installed.
constexpr char kRecording[] = "0001234520261217103045.wmv";
constexpr char kRoot[] = "1.2.826.0.1.3680043.10.999";
const std::string kMemo = "右注視 眼振 (left gaze)";

// A recording as the recorder writes it (WMV2 in ASF), its frames numbered, with a memo.
void WriteRecording(const fs::path& path, int frames, double fps, cv::Size size,
                    const std::string& memo) {
    // The recording is written in WMV2 so the converter has to re-encode it. An unopened writer
    // makes QVERIFY return from this void helper at once, and the test then fails.
    cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('W', 'M', 'V', '2'), fps, size);
    QVERIFY(writer.isOpened());
    cv::Mat frame(size, CV_8UC3);
    for (int i = 0; i < frames; ++i) {
        NumberedSource::Paint(frame, i);
        writer.write(frame);
    }
    writer.release();
    // An empty memo means no memo tag is written at all, as in the tests that do not check the
    // series description.
    if (!memo.empty())
        QVERIFY(WriteMemoTag(path.string(), memo));
}

struct Run {
    // Stays -1 when the program timed out or crashed, so a check against 0, 1 or 2 cannot pass by
    // accident.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Run RunProgram(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    Run run;
    // Waits up to two minutes. On a timeout the returned Run has empty output as well as status
    // -1.
    if (!p.waitForFinished(120000))
        return run;
    // A crash yields -1 instead of whatever exit code Qt reports for it.
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

QString Str(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// dciodvfy's complaints of the Error kind (warnings are advice, not faults).
QStringList ValidationErrors(const fs::path& object) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("dciodvfy"));
    // A missing validator is reported as an error so the test fails with a hint, instead of
    // passing with no errors found.
    if (tool.isEmpty())
        return {QStringLiteral("dciodvfy is missing: run scripts/install-deps.sh")};
    const Run run = RunProgram(tool, {Str(object)});
    QStringList errors;
    // Both streams are scanned, because the validator's messages may go to either. Only lines that
    // begin with "Error" count.
    for (const QString& line : QString::fromUtf8(run.out + run.err).split('\n'))
        if (line.startsWith(QStringLiteral("Error")))
            errors << line;
    // A run that did not finish is an error even if it printed no Error lines.
    if (run.status < 0)
        errors << QStringLiteral("dciodvfy did not finish");
    return errors;
}

std::string Attribute(DcmDataset& ds, const DcmTagKey& key) {
    OFString value;
    // The result is ignored: for an absent tag the empty OFString comes back. That is why the
    // expected StudyTime "" matches both an absent and an empty attribute.
    ds.findAndGetOFStringArray(key, value);
    return value.c_str();
}

struct Loaded {
    DcmFileFormat file;
    // Valid only after a successful Load, since getDataset is dereferenced without a check.
    DcmDataset& Set() { return *file.getDataset(); }
};

bool Load(const fs::path& path, Loaded& into) {
    return into.file.loadFile(path.c_str()).good();
}

// The encapsulated stream of a video object: the fragments after the offset table, joined.
std::string VideoStream(DcmDataset& ds) {
    DcmElement* element = nullptr;
    if (ds.findAndGetElement(DCM_PixelData, element).bad())
        return {};
    auto* pixelData = static_cast<DcmPixelData*>(element);
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    // Asks for the representation the file was read in, so the encapsulated sequence found below
    // is the stored one and not a conversion.
    pixelData->getOriginalRepresentationKey(xfer, parameter);
    DcmPixelSequence* sequence = nullptr;
    if (pixelData->getEncapsulatedRepresentation(xfer, parameter, sequence).bad() || !sequence)
        return {};
    std::string stream;
    // Item 0 is the basic offset table and is skipped. The remaining fragments are joined in order
    // to rebuild the raw video stream.
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        // Items that cannot be read are skipped silently. A stream with parts missing then fails
        // the frame count checks later.
        if (sequence->getItem(item, i).good() && item->getUint8Array(bytes).good() && bytes)
            stream.append(reinterpret_cast<const char*>(bytes), item->getLength());
    }
    return stream;
}

ExportSettings Settings() {
    ExportSettings s;
    s.clinicName = "耳鼻科 Clinic";
    s.uidRoot = kRoot;
    return s;
}

DicomObjectResult Convert(const fs::path& source, const fs::path& outDir,
                          const ConversionProgress& progress = {}) {
    // The output folder is created even when the conversion fails, so badSourcesLeaveNothing can
    // ask fs::is_empty of it. That call throws on a folder that does not exist.
    fs::create_directories(outDir);
    return WriteDicomObjects(source, Settings(), outDir, progress);
}

std::string MinimalPdf() {
    // Odd in length, so the object's padding must not come back with it.
    std::string pdf =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF";
    pdf += std::string(1, '\xE2');  // a byte no text would keep
    // Padding keeps the length odd whatever the text above is. The report test then expects the
    // stored element to be one byte longer than the PDF.
    if (pdf.size() % 2 == 0)
        pdf += '\n';
    return pdf;
}

}  // namespace

class TestDicomConvert : public QObject {
    Q_OBJECT

private slots:
    void recordingObjectIsValidAndDecodesBack() {
        TestFolder folder;
        const fs::path recording = folder.File(kRecording);
        // 45 frames at 15 fps give the expected FrameTime of 1000/15 = 66.66666667 ms and
        // EffectiveDuration of 45/15 = 3 s.
        WriteRecording(recording, 45, 15.0, cv::Size(320, 240), kMemo);
        const DicomObjectResult result = Convert(recording, folder.File("out"));
        QVERIFY2(result.error.empty(), result.error.c_str());
        QCOMPARE(result.files.size(), std::size_t(1));
        // The first entry of the output folder must be the reported file. Together with the size
        // check, this shows the conversion wrote nothing else there.
        QCOMPARE(fs::directory_iterator(folder.File("out"))->path(), result.files[0]);
        const QStringList errors = ValidationErrors(result.files[0]);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));

        Loaded object;
        QVERIFY(Load(result.files[0], object));
        DcmDataset& ds = object.Set();
        const DicomSourceName name{"00012345", "20261217", "103045"};
        // StudyTime is expected empty while the series and content times carry the recording's
        // time. The study belongs to the day, as sameSourceGivesSameUidsAndTheDayOneStudy checks.
        const std::vector<std::pair<DcmTagKey, std::string>> expected{
            {DCM_PatientID, "00012345"},
            {DCM_StudyDate, "20261217"},
            {DCM_StudyTime, ""},
            {DCM_SeriesTime, "103045"},
            {DCM_ContentTime, "103045"},
            {DCM_SeriesDescription, kMemo},
            {DCM_InstitutionName, "耳鼻科 Clinic"},
            {DCM_Modality, "XC"},
            {DCM_NumberOfFrames, "45"},
            {DCM_CineRate, "15"},
            {DCM_FrameTime, "66.66666667"},
            {DCM_EffectiveDuration, "3"},
            {DCM_Rows, "240"},
            {DCM_Columns, "320"},
            {DCM_PhotometricInterpretation, "YBR_PARTIAL_420"},
            {DCM_StudyInstanceUID, StudyUid(kRoot, name)},
            {DCM_SeriesInstanceUID, RecordingSeriesUid(kRoot, name)},
            {DCM_SOPInstanceUID, RecordingInstanceUid(kRoot, name)},
        };
        for (const auto& [key, value] : expected)
            QCOMPARE(Attribute(ds, key), value);
        OFString syntax;
        object.file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
        // This is the UID that transferSyntaxFollowsSizeAndRate pairs with level 41.
        QCOMPARE(std::string(syntax.c_str()), std::string("1.2.840.10008.1.2.4.102"));

        // The stream decodes again, every frame in its place.
        const std::string stream = VideoStream(ds);
        QVERIFY(!stream.empty());
        folder.Write("back.h264", stream);
        const fs::path h264 = folder.File("back.h264");
        // The bytes have no container, so -f h264 names the format. -count_frames makes ffprobe
        // decode every frame to fill nb_read_frames.
        const Run probe =
            RunProgram(QStringLiteral("ffprobe"),
                       {"-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0",
                        "-show_entries", "stream=nb_read_frames,profile,pix_fmt,width,height",
                        "-of", "default=nw=1", Str(h264)});
        QCOMPARE(probe.status, 0);
        for (const char* line :
             {"nb_read_frames=45", "profile=High", "pix_fmt=yuv420p", "width=320", "height=240"})
            QVERIFY2(probe.out.contains(line), probe.out.constData());
        cv::VideoCapture back(h264.string(), cv::CAP_FFMPEG);
        QVERIFY(back.isOpened());
        cv::Mat frame;
        int n = 0;
        while (back.read(frame)) {
            // The painted frame number is compared modulo 64, so the order of frames is checked as
            // well as their count.
            QCOMPARE(NumberedSource::FrameNumber(frame), n % 64);
            ++n;
        }
        QCOMPARE(n, 45);
    }

    void sameSourceGivesSameUidsAndTheDayOneStudy() {
        TestFolder folder;
        const fs::path first = folder.File(kRecording);
        const fs::path later = folder.File("0001234520261217111500.wmv");
        const fs::path otherDay = folder.File("0001234520261218090000.wmv");
        // The three recordings differ only in the time or date in their names, which is all the
        // UIDs may depend on.
        for (const fs::path& p : {first, later, otherDay})
            WriteRecording(p, 8, 15.0, cv::Size(160, 120), "");
        const fs::path report = folder.File("00012345_20261217.pdf");
        folder.Write(report.filename().string(), MinimalPdf());
        // A report of chosen recordings, beside the day's.
        const fs::path chosen = folder.File("00012345_20261217_111500.pdf");
        folder.Write(chosen.filename().string(), MinimalPdf());

        std::map<std::string, std::vector<std::string>> study;
        // Returns the study, series and instance UIDs in that order, or an empty vector if the
        // conversion or loading failed. As a side effect it records each source's study attributes
        // in study.
        const auto uids = [&](const fs::path& source, const std::string& out) {
            const DicomObjectResult r = Convert(source, folder.File(out));
            Loaded object;
            if (!r.error.empty() || r.files.size() != 1 || !Load(r.files[0], object))
                return std::vector<std::string>{};
            // The study's own attributes, which every object of it must repeat alike.
            study[source.filename().string()] = {Attribute(object.Set(), DCM_StudyInstanceUID),
                                                 Attribute(object.Set(), DCM_StudyDate),
                                                 Attribute(object.Set(), DCM_StudyTime),
                                                 Attribute(object.Set(), DCM_StudyID)};
            return std::vector<std::string>{Attribute(object.Set(), DCM_StudyInstanceUID),
                                            Attribute(object.Set(), DCM_SeriesInstanceUID),
                                            Attribute(object.Set(), DCM_SOPInstanceUID)};
        };
        const auto a = uids(first, "a");
        // The same source converted again must give identical UIDs, so the UIDs are derived from
        // the root and the name, not made at random.
        const auto again = uids(first, "again");
        const auto b = uids(later, "b");
        const auto c = uids(otherDay, "c");
        const auto pdf = uids(report, "pdf");
        const auto chosenPdf = uids(chosen, "chosen");
        QCOMPARE(a.size(), std::size_t(3));
        QCOMPARE(again, a);
        // A later recording of the same day shares the study but gets its own series and instance.
        QCOMPARE(b[0], a[0]);
        QVERIFY(b[1] != a[1] && b[2] != a[2]);
        QVERIFY(c[0] != a[0]);
        QCOMPARE(pdf.size(), std::size_t(3));
        QCOMPARE(pdf[0], a[0]);
        // The day's report joins the day's study but lies in a series apart from both recordings.
        QVERIFY(pdf[1] != a[1] && pdf[1] != b[1]);
        QCOMPARE(chosenPdf.size(), std::size_t(3));
        QCOMPARE(chosenPdf[0], a[0]);
        // A report of chosen recordings must not collide with the day's report as an instance.
        QVERIFY(chosenPdf[2] != pdf[2]);
        // The two recordings and both reports of the day say the same of their study.
        const std::vector<std::string>& day = study.at(first.filename().string());
        // Every source of the day must give identical study UID, date, time and ID, so a PACS
        // files them into one study.
        for (const fs::path& source : {later, report, chosen})
            QCOMPARE(study.at(source.filename().string()), day);
    }

    void reportObjectIsValidAndGivesThePdfBack() {
        TestFolder folder;
        const std::string pdf = MinimalPdf();
        folder.Write("00012345_20261217.pdf", pdf);
        const DicomObjectResult result =
            Convert(folder.File("00012345_20261217.pdf"), folder.File("out"));
        QVERIFY2(result.error.empty(), result.error.c_str());
        QCOMPARE(result.files.size(), std::size_t(1));
        const QStringList errors = ValidationErrors(result.files[0]);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));

        Loaded object;
        QVERIFY(Load(result.files[0], object));
        DcmDataset& ds = object.Set();
        QCOMPARE(Attribute(ds, DCM_PatientID), std::string("00012345"));
        QCOMPARE(Attribute(ds, DCM_StudyDate), std::string("20261217"));
        QCOMPARE(Attribute(ds, DCM_MIMETypeOfEncapsulatedDocument), std::string("application/pdf"));
        const Uint8* bytes = nullptr;
        unsigned long stored = 0;
        QVERIFY(ds.findAndGetUint8Array(DCM_EncapsulatedDocument, bytes, &stored).good());
        Uint32 length = 0;
        QVERIFY(ds.findAndGetUint32(DCM_EncapsulatedDocumentLength, length).good());
        // The stored element is the odd-length PDF plus one padding byte.
        // EncapsulatedDocumentLength gives the true size, and reading only that many bytes must
        // give back exactly the PDF.
        QCOMPARE(stored, static_cast<unsigned long>(pdf.size() + 1));
        QCOMPARE(std::string(reinterpret_cast<const char*>(bytes), length), pdf);
    }

    void badSourcesLeaveNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("error");
        // An empty byte array means no file is written, so the source is missing.
        QTest::newRow("missing recording") << kRecording << QByteArray() << false << "No such file";
        QTest::newRow("text as a recording")
            << kRecording << QByteArray("not a video at all") << false << "not a video file";
        QTest::newRow("not a recording's name")
            << "clip.wmv" << QByteArray("x") << false << "not a recording's name";
        QTest::newRow("impossible date")
            << "0001234520261317103045.wmv" << QByteArray("x") << false << "not a recording's name";
        QTest::newRow("text as a report")
            << "00012345_20261217.pdf" << QByteArray("hello") << false << "not a PDF file";
        QTest::newRow("missing report")
            << "00012345_20261217.pdf" << QByteArray() << false << "no such file";
        QTest::newRow("not a report's name")
            << "report.pdf" << QByteArray("%PDF-1.4") << false << "not a report's name";
        QTest::newRow("report's name with more")
            << "00012345_20261217 (2).pdf" << QByteArray("%PDF-1.4") << false
            << "not a report's name";
        // The recording bytes are empty on purpose: a real 40-frame video is written at 565. That
        // way the cancellation, not a read failure, is what stops the conversion.
        QTest::newRow("cancelled recording") << kRecording << QByteArray() << true << "cancelled";
        QTest::newRow("cancelled report")
            << "00012345_20261217.pdf" << QByteArray("%PDF-1.4\n%%EOF\n") << true << "cancelled";
    }
    void badSourcesLeaveNothing() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, cancel);
        QFETCH(QString, error);
        TestFolder folder;
        const fs::path source = folder.File(name.toStdString());
        // The progress callback returns false when cancel is set, which asks the conversion to
        // stop at its first progress report.
        if (cancel && name.endsWith(".wmv"))
            WriteRecording(source, 40, 15.0, cv::Size(160, 120), "");
        else if (!bytes.isEmpty())
            folder.Write(name.toStdString(), bytes.toStdString());
        const DicomObjectResult result =
            Convert(source, folder.File("out"), [cancel](double) { return !cancel; });
        QVERIFY2(QString::fromStdString(result.error).contains(error), result.error.c_str());
        QVERIFY(result.files.empty());
        // Every failure, including cancellation part-way through a video, must leave the output
        // folder empty, not a partial object.
        QVERIFY(fs::is_empty(folder.File("out")));
    }

    void sourceNamesAreRead_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("report");
        // The day's report has no time, so its expected fields end in a space after the date.
        QTest::addColumn<QString>("fields");  // "ID date time", or "" when refused
        QTest::newRow("recording") << kRecording << false << "00012345 20261217 103045";
        QTest::newRow("recording, AVI")
            << "0001234520261217103045.avi" << false << "00012345 20261217 103045";
        // Hour 24 and letters in the ID are refused even though the name has the right length.
        QTest::newRow("recording, hour 24") << "0001234520261217243045.wmv" << false << "";
        QTest::newRow("recording, letters") << "00A1234520261217103045.wmv" << false << "";
        QTest::newRow("day's report") << "00012345_20261217.pdf" << true << "00012345 20261217 ";
        QTest::newRow("chosen report")
            << "00012345_20261217_103045.pdf" << true << "00012345 20261217 103045";
        // The report parser takes an upper-case extension and a name with no underscore.
        QTest::newRow("report, upper case")
            << "0001234520261217.PDF" << true << "00012345 20261217 ";
        QTest::newRow("report, no date") << "00012345.pdf" << true << "";
        QTest::newRow("report, month 13") << "00012345_20261317.pdf" << true << "";
    }
    void sourceNamesAreRead() {
        QFETCH(QString, name);
        QFETCH(bool, report);
        QFETCH(QString, fields);
        const std::string n = name.toStdString();
        const std::optional<DicomSourceName> parsed =
            report ? ParseReportSourceName(n) : ParseRecordingSourceName(n);
        const QString got = parsed ? QString::fromStdString(parsed->patientId + " " + parsed->date +
                                                            " " + parsed->time)
                                   : QString();
        QCOMPARE(got, fields);
    }

    void uidsStayWithinDicomLimits_data() {
        QTest::addColumn<QString>("root");
        QTest::newRow("short") << "1.2.3";
        QTest::newRow("uuid") << QString::fromStdString(NewUuidUidRoot());
        QTest::newRow("longest") << "1.2.826.0.1.3680043.10.99999999999999999999999999";
    }
    void uidsStayWithinDicomLimits() {
        QFETCH(QString, root);
        const std::string r = root.toStdString();
        QVERIFY(IsValidUidRoot(r));
        const DicomSourceName name{"00012345", "20261217", "103045"};
        const std::vector<std::string> uids{StudyUid(r, name), RecordingSeriesUid(r, name),
                                            RecordingInstanceUid(r, name), ReportSeriesUid(r, name),
                                            ReportInstanceUid(r, name)};
        for (const std::string& uid : uids) {
            // Each UID must fit DICOM's 64 characters and start with the root followed by a dot.
            QVERIFY2(uid.size() <= 64 && uid.rfind(r + ".", 0) == 0, uid.c_str());
            // Components: digits, no leading zero.
            QVERIFY2(IsValidUidRoot(uid.substr(r.size() + 1)), uid.c_str());
        }
        // All five derived UIDs must differ from one another, or two objects would share an
        // identity.
        for (std::size_t i = 0; i < uids.size(); ++i)
            for (std::size_t j = i + 1; j < uids.size(); ++j)
                QVERIFY(uids[i] != uids[j]);
        // A root component with a leading zero is refused, and DerivedUid signals this with an
        // empty string.
        QVERIFY(DerivedUid("01.2", 1, "x").empty());
    }

    void transferSyntaxFollowsSizeAndRate_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("level");
        QTest::newRow("640x480 30") << 640 << 480 << 30.0 << 41;
        QTest::newRow("1280x720 60") << 1280 << 720 << 60.0 << 41;
        QTest::newRow("1920x1080 30") << 1920 << 1080 << 30.0 << 41;
        QTest::newRow("1920x1080 50") << 1920 << 1080 << 50.0 << 42;
        QTest::newRow("1920x1080 60") << 1920 << 1080 << 60.0 << 42;
        // Level 0 stands for no choice, because the test maps an empty optional to 0. A high rate
        // at a small size and a large frame at 30 fps both get none.
        QTest::newRow("640x480 120") << 640 << 480 << 120.0 << 0;
        QTest::newRow("3840x2160 30") << 3840 << 2160 << 30.0 << 0;
    }
    void transferSyntaxFollowsSizeAndRate() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, fps);
        QFETCH(int, level);
        const std::optional<H264Choice> choice = ChooseH264TransferSyntax(width, height, fps);
        QCOMPARE(choice ? choice->level : 0, level);
        // Level 41 and level 42 each have their own transfer syntax UID. This is the level-41 one
        // that recordingObjectIsValidAndDecodesBack also expects.
        if (level == 41)
            QCOMPARE(choice->transferSyntaxUid, std::string("1.2.840.10008.1.2.4.102"));
        if (level == 42)
            QCOMPARE(choice->transferSyntaxUid, std::string("1.2.840.10008.1.2.4.104"));
    }

    // --send converts, sends through the data folder's outbox and exits 0 once the PACS has
    // confirmed every object; a second send replaces instead of adding.
    void commandLineSends() {
        TestFolder folder;
        OrthancPeer pacs(QString::fromStdString(folder.File("orthanc").string()));
        QVERIFY2(pacs.Start(), qPrintable(pacs.Error()));
        const fs::path recording = folder.File(kRecording);
        WriteRecording(recording, 10, 15.0, cv::Size(160, 120), kMemo);
        folder.Write("00012345_20261217.pdf", MinimalPdf());
        // The settings file makes the folder a data folder. commandLine shows that without one the
        // tool has no UID root and writes nothing.
        folder.Write(kExportSettingsFileName, "clinic_name=Secret Clinic\n");
        const QString to = QStringLiteral("ORTHANC@127.0.0.1:%1").arg(pacs.DicomPort());
        const QString tool = QStringLiteral(KIRAVO_DICOM);
        // The second round sends the same two objects. The PACS still holding 2 instances shows
        // they were replaced, not added.
        for (int round = 0; round < 2; ++round) {
            const Run run = RunProgram(
                tool, {"--send", to, "--wait", "60", Str(recording), "00012345_20261217.pdf"});
            QCOMPARE(run.status, 0);
            QVERIFY2(run.out.contains("confirmed 2, refused 0, waiting 0"), run.out.constData());
            QCOMPARE(pacs.InstanceCount(), 2);
            // Confirmed jobs leave the outbox.
            QVERIFY(fs::is_empty(folder.File("outbox")));
        }
        // A PACS that does not know the calling AE title refuses; the job stays with its reason.
        const Run refused = RunProgram(
            tool, {"--send", to, "--calling", "STRANGER", "--wait", "60", Str(recording)});
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.out.contains("refused 1"), refused.out.constData());
        // A refused job stays in the outbox, and the exit status is 1.
        QVERIFY(!fs::is_empty(folder.File("outbox")));
    }

    // The command line as a user runs it, in the data folder and outside it.
    void commandLine() {
        TestFolder folder;
        const fs::path recording = folder.File(kRecording);
        WriteRecording(recording, 10, 15.0, cv::Size(160, 120), kMemo);
        folder.Write("00012345_20261217.pdf", MinimalPdf());
        folder.Write("broken_20261217.pdf", "%PDF-1.4");
        const QString tool = QStringLiteral(KIRAVO_DICOM);

        // Outside a data folder there is no UID root to keep: nothing is written.
        Run run = RunProgram(tool, {"--out", "out", Str(recording)});
        // Exit status 2 marks usage and setup errors. Status 1, seen below, marks files that
        // failed while others succeeded.
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains("no UID root"), run.err.constData());

        // In the data folder the root is made once and kept, so a rerun gives the same objects.
        folder.Write(kExportSettingsFileName, "clinic_name=Secret Clinic\n");
        run = RunProgram(tool, {"--out", "out", Str(recording), "00012345_20261217.pdf"});
        QCOMPARE(run.status, 0);
        // The UID root made on the first run is saved in the settings beside the clinic name, and
        // it survives the run.
        const ExportSettings kept = LoadExportSettings(folder.Path());
        QVERIFY(IsValidUidRoot(kept.uidRoot));
        QCOMPARE(kept.clinicName, std::string("Secret Clinic"));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.File("out")))
            names.push_back(entry.path().filename().string());
        QCOMPARE(names.size(), std::size_t(2));
        const QByteArray firstOut = run.out;
        run = RunProgram(tool, {"--out", "out", Str(recording), "00012345_20261217.pdf"});
        QCOMPARE(run.status, 0);
        // Identical output and still two files show that the rerun rewrote the same objects under
        // the same names.
        QCOMPARE(run.out, firstOut);
        QCOMPARE(static_cast<std::size_t>(std::distance(fs::directory_iterator(folder.File("out")),
                                                        fs::directory_iterator())),
                 std::size_t(2));
        // Nothing of the patient but the file's name reaches the terminal.
        for (const QByteArray& text : {run.out, run.err})
            for (const char* secret : {"Secret", "右注視", "left gaze"})
                QVERIFY2(!text.contains(secret), text.constData());
        QVERIFY2(run.out.contains(kRecording), run.out.constData());

        // A bad file is named with its reason, the good ones still written, the exit not 0.
        run = RunProgram(tool, {"--out", "out2", "broken_20261217.pdf", Str(recording)});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("kiravo-dicom: broken_20261217.pdf: not a report's name"),
                 run.err.constData());
        QVERIFY(run.out.contains(kRecording));

        // A send needs the PACS as AET@HOST:PORT, and either a send or a folder.
        run = RunProgram(tool, {"--send", "ORTHANC@127.0.0.1", Str(recording)});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains("--send needs AET@HOST:PORT"), run.err.constData());
        // Giving both --send and --out is a usage error, as is --out with no value below.
        run = RunProgram(tool, {"--send", "ORTHANC@127.0.0.1:4242", "--out", "o", Str(recording)});
        QCOMPARE(run.status, 2);
        run = RunProgram(tool, {"--out"});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains("usage:"), run.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestDicomConvert)
#include "tst_dicomconvert.moc"
