// SPDX-License-Identifier: GPL-3.0-or-later
// The examination report as a reader gets it: what poppler's tools find in the PDF (the ID, a
// Japanese memo, the figures of the analysis), every page rendering, a long table going on under
// its header on the next page, and a failed write leaving no file. Also the command line's report.

#include <QtTest>

#include <QHostInfo>
#include <QSysInfo>

#include <cmath>
#include <filesystem>

#include "analysis/analysisjob.h"
#include "platform/atomicfile.h"
#include "report/reportcontent.h"
#include "report/reportjob.h"
#include "report/reportpdf.h"
#include "reportsupport.h"
#include "support/testfolder.h"

namespace fs = std::filesystem;
using namespace reporttest;

namespace {

constexpr char kJapaneseMemo[] = "右向き眼振 頭位変換後";

// A recording of seconds at 30 fps, one eye, whose windows are given: a long examination without
// the minutes it takes to record one.
ReportRecording MadeUpRecording(const std::string& name, double seconds, double spvBase = 1.0) {
    AnalysisResult a;
    a.fps = 30;
    a.frameCount = static_cast<int>(seconds * 30);
    a.width = 320;
    a.height = 240;
    EyeAnalysis eye;
    eye.pxPerDegree = 10;
    eye.originX = 160;
    eye.originY = 120;
    for (int f = 0; f < a.frameCount; ++f) {
        EyeFrame frame;
        frame.visible = true;
        frame.x = 160 + 30 * std::sin(f / 30.0);
        frame.y = 120;
        eye.frames.push_back(frame);
    }
    eye.detected = 1;
    for (int w = 0; w * 10 < seconds; ++w) {
        SpvWindow window;
        window.startS = w * 10;
        window.endS = w * 10 + 10;
        window.spv.beats = w % 5;
        window.spv.direction = window.spv.beats ? BeatDirection::Right : BeatDirection::None;
        window.spv.spvDegS = spvBase + w * 0.1;
        eye.nystagmus.windows.push_back(window);
    }
    eye.nystagmus.overall.beats = 100;
    eye.nystagmus.overall.direction = BeatDirection::Right;
    eye.nystagmus.overall.spvDegS = 4.25;
    a.eyes.push_back(eye);
    ReportRecording rec;
    rec.file = name;
    rec.memo = "long examination";
    rec.analysis = a;
    return rec;
}

}  // namespace

class TestReport : public QObject {
    Q_OBJECT
private slots:
    void clinicalWords_data();
    void clinicalWords();
    void namesAndFolder();
    void reportOfRecordings();
    void longTableGoesOnUnderItsHeader();
    void aFailedWriteLeavesNoFile();
    void theJobMakesItInTheBackground();
    void theCommandLineMakesTheSameReport();
};

void TestReport::clinicalWords_data() {
    QTest::addColumn<BeatDirection>("picture");
    QTest::addColumn<bool>("mirrored");
    QTest::addColumn<QString>("words");
    // The camera faces the patient: the picture's right is the patient's left.
    QTest::newRow("picture right") << BeatDirection::Right << false << "left-beating";
    QTest::newRow("picture left") << BeatDirection::Left << false << "right-beating";
    QTest::newRow("mirrored right") << BeatDirection::Right << true << "right-beating";
    QTest::newRow("mirrored left") << BeatDirection::Left << true << "left-beating";
    QTest::newRow("up") << BeatDirection::Up << false << "up-beating";
    QTest::newRow("down mirrored") << BeatDirection::Down << true << "down-beating";
    QTest::newRow("none") << BeatDirection::None << false << "no nystagmus";
}

void TestReport::clinicalWords() {
    QFETCH(BeatDirection, picture);
    QFETCH(bool, mirrored);
    QFETCH(QString, words);
    QCOMPARE(ClinicalDirectionText(picture, mirrored), words);
}

void TestReport::namesAndFolder() {
    QCOMPARE(SpvText(8.24), QString("8.2 °/s"));
    QCOMPARE(SpvText(-3.0), QString("3.0 °/s"));
    QCOMPARE(ReportsFolderFor("/data/kiravo/gazou"), fs::path("/data/kiravo/reports"));
    QCOMPARE(ReportsFolderFor("/data/kiravo/gazou/"), fs::path("/data/kiravo/reports"));
    const fs::path rec = "/x/1234567820261217103005.wmv";
    QCOMPARE(RecordingId(rec), std::string("12345678"));
    QCOMPARE(RecordingStart(rec), QDateTime(QDate(2026, 12, 17), QTime(10, 30, 5)));
    QCOMPARE(ReportFileName("12345678", QDate(2026, 12, 17)), std::string("12345678_20261217.pdf"));
    QCOMPARE(ReportFileName("12345678", QDate(2026, 12, 17), RecordingStart(rec)),
             std::string("12345678_20261217_103005.pdf"));
    QCOMPARE(LengthText(118.4), QString("1 min 58 s"));
    QCOMPARE(LengthText(8), QString("8 s"));
}

// Two recordings of the demo eye: the PDF names the patient, the clinic, the workstation, prints
// the Japanese memo with an embedded Japanese font, and says the figures the analysis gives.
void TestReport::reportOfRecordings() {
    TestFolder folder;
    const fs::path first = folder.File("1234567820261217103000.wmv");
    const fs::path second = folder.File("1234567820261217104500.wmv");
    QVERIFY(WriteDemoRecording(first, 6.0, 2));
    QVERIFY(WriteDemoRecording(second, 5.0));
    const AnalysisCache cache(folder.File("cache"));

    ReportRequest request;
    request.recordings = {{first, kJapaneseMemo}, {second, "after caloric"}};
    request.header.clinicName = "Kiravo 耳鼻科クリニック";
    request.output = folder.File("reports/12345678_20261217.pdf");
    int pages = 0;
    const std::string error = MakeReport(request, &cache, nullptr, nullptr, &pages);
    QVERIFY2(error.empty(), error.c_str());
    QVERIFY(pages >= 2);
    QCOMPARE(PdfPages(request.output), pages);
    QCOMPARE(RenderPages(request.output, folder.File("png")), pages);

    const QString text = PdfText(request.output);
    for (const QString& expected :
         {QString("12345678"), QString("2026-12-17"), QString::fromUtf8(kJapaneseMemo),
          QString("Kiravo 耳鼻科クリニック"), QString("after caloric"), QSysInfo::machineHostName(),
          QString("Recording 1 of 2: 10:30:00"), QString("Recording 2 of 2: 10:45:00"),
          QString("Page 1 of %1").arg(pages)})
        QVERIFY2(text.contains(expected), qPrintable(expected + "\n---\n" + text));

    // The figures are the cached analyses': the beats to the picture's right are the patient's
    // left, and the median SPV and beats a minute are printed as they measure.
    for (const fs::path& file : {first, second}) {
        std::string why;
        bool fromCache = false;
        const auto analysis =
            AnalyseRecordingFile(file, {}, &cache, nullptr, nullptr, nullptr, &fromCache, why);
        QVERIFY(analysis && fromCache);
        const RecordingFigures f = FiguresOf(*analysis);
        QVERIFY(f.HasNystagmus());
        QCOMPARE(ClinicalDirectionText(f.direction, f.mirrored), QString("left-beating"));
        const QString row = QString::fromStdString(file.filename().string()) +
                            ".*left-beating\\s+" +
                            QRegularExpression::escape(SpvText(f.medianSpvDegS)) + "\\s+" +
                            QString::number(f.beatsPerMinute, 'f', 1);
        QVERIFY2(QRegularExpression(row).match(text).hasMatch(), qPrintable(row + "\n" + text));
        QVERIFY(text.contains("Median SPV of the recording: " + SpvText(f.medianSpvDegS)));
    }
    // Both eyes of the first recording, by the patient's side.
    QVERIFY(text.contains("Right eye: direction") && text.contains("Left eye: direction"));

    // The Japanese font is embedded, as every font is.
    const ToolRun fonts = RunTool("pdffonts", {QString::fromStdString(request.output.string())});
    QCOMPARE(fonts.exitCode, 0);
    const QStringList lines = fonts.out.split('\n', Qt::SkipEmptyParts).mid(2);
    QVERIFY(!lines.isEmpty());
    bool japanese = false;
    for (const QString& line : lines) {
        QVERIFY2(QRegularExpression("\\byes\\s+(yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+\\s*$")
                     .match(line)
                     .hasMatch(),
                 qPrintable("not embedded: " + line));
        japanese = japanese || line.contains("IPA");
    }
    QVERIFY2(japanese, qPrintable(fonts.out));
}

// A table longer than a page goes on under its caption and header on the next; no row is split
// or lost, nothing is drawn into the margins, and a plot is never divided.
void TestReport::longTableGoesOnUnderItsHeader() {
    TestFolder folder;
    ReportContent content;
    content.header.patientId = "87654321";
    content.header.examinationDate = QDate(2026, 12, 17);
    content.recordings.push_back(MadeUpRecording("8765432120261217090000.wmv", 1200));
    content.recordings.push_back(MadeUpRecording("8765432120261217093000.wmv", 300, 50.0));
    const fs::path pdf = folder.File("long.pdf");
    int pages = 0;
    const std::string error = WriteReportPdf(pdf, content, &pages);
    QVERIFY2(error.empty(), error.c_str());
    QVERIFY2(pages >= 4, qPrintable(QString::number(pages)));
    QCOMPARE(RenderPages(pdf, folder.File("png")), pages);

    const QStringList lines = PdfText(pdf).split('\n');
    // Every window's row once, whole: its time, its words and its SPV on one line.
    for (int w = 0; w < 120; ++w) {
        const QString time = QString("%1–%2 s").arg(w * 10).arg(w * 10 + 10);
        const QString words =
            w % 5 ? QString("left-beating\\s+") + QRegularExpression::escape(SpvText(1.0 + w * 0.1))
                  : QString("no nystagmus\\s+–");
        const QRegularExpression row("^\\s*" + QRegularExpression::escape(time) + "\\s+" + words +
                                     "\\s+" + QString::number(w % 5) + "\\s*$");
        // The second recording's windows without beats read the same.
        QCOMPARE(lines.filter(row).size(), w % 5 == 0 && w < 30 ? 2 : 1);
    }
    int continued = 0;
    for (int page = 1; page <= pages; ++page) {
        const QString text = PdfText(pdf, page, page);
        QVERIFY(text.contains(QString("Page %1 of %2").arg(page).arg(pages)));
        // A page that carries on the table starts with its caption and header.
        if (text.contains("SPV per 10 s window (continued)")) {
            ++continued;
            QVERIFY(QRegularExpression("window \\(continued\\)\\s*\\n\\s*Time\\s+Eye: direction")
                        .match(text)
                        .hasMatch());
            QVERIFY(page > 1);
        }
        // A plot's two panels and its time axis on the same page.
        QCOMPARE(text.count("vertical ° (+ up)"), text.count("time (s)"));
        QCOMPARE(text.count("horizontal ° (+ right)"), text.count("time (s)"));
    }
    QVERIFY(continued >= 2);

    // Nothing in the margins: every word within the page, above the page number's line.
    const ToolRun boxes =
        RunTool("pdftotext", {"-bbox", QString::fromStdString(pdf.string()), "-"});
    const QRegularExpression word(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
        "yMax=\"([\\d.]+)\">([^<]*)</word>");
    int words = 0;
    for (auto it = word.globalMatch(boxes.out); it.hasNext();) {
        const auto m = it.next();
        ++words;
        QVERIFY2(m.captured(1).toDouble() >= 39 && m.captured(3).toDouble() <= 595 - 39,
                 qPrintable(m.captured(0)));
        QVERIFY2(m.captured(2).toDouble() >= 39 && m.captured(4).toDouble() <= 842 - 39,
                 qPrintable(m.captured(0)));
    }
    QVERIFY(words > 500);
}

void TestReport::aFailedWriteLeavesNoFile() {
    TestFolder folder;
    ReportContent content;
    content.header.patientId = "87654321";
    content.recordings.push_back(MadeUpRecording("8765432120261217090000.wmv", 30));
    // The target is taken by a folder: the rename fails, and the temporary file goes.
    const fs::path target = folder.File("reports/87654321_20261217.pdf");
    fs::create_directories(target);
    QVERIFY(!WriteReportPdf(target, content).empty());
    QVERIFY(fs::is_directory(target));
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        QCOMPARE(entry.path(), target);

    // A report already there stays whole when its replacement is cancelled.
    const fs::path kept = folder.File("reports/kept.pdf");
    QVERIFY(WriteReportPdf(kept, content).empty());
    std::string before;
    QVERIFY(ReadWholeFile(kept, before));
    ReportRequest request;
    request.recordings = {{folder.File("1234567820261217103000.wmv"), ""}};
    request.output = kept;
    const std::atomic<bool> cancel{true};
    QCOMPARE(MakeReport(request, nullptr, &cancel, nullptr), std::string("cancelled"));
    std::string after;
    QVERIFY(ReadWholeFile(kept, after));
    QCOMPARE(after, before);
    QCOMPARE(std::distance(fs::directory_iterator(kept.parent_path()), fs::directory_iterator()),
             2);
}

// The window's form: a job with progress and a finished signal, the measuring on its thread; a
// recording that cannot be read gets a section that says so.
void TestReport::theJobMakesItInTheBackground() {
    TestFolder folder;
    const fs::path video = folder.File("1234567820261217103000.wmv");
    QVERIFY(WriteDemoRecording(video, 4.0));
    folder.Write("1234567820261217103500.wmv", "not a video");
    ReportJob job(AnalysisCache(folder.File("cache")));
    QSignalSpy finished(&job, &Job::Finished);
    ReportRequest request;
    request.recordings = {{video, ""}, {folder.File("1234567820261217103500.wmv"), ""}};
    request.output = folder.File("out.pdf");
    QVERIFY(job.Start(request));
    QVERIFY(!job.Start(request));
    QVERIFY(finished.wait(60000));
    QVERIFY2(job.Error().empty(), job.Error().c_str());
    QCOMPARE(job.Progress().done, 2000);
    QCOMPARE(job.Progress().total, 3000);
    QCOMPARE(job.Content().recordings.size(), std::size_t(2));
    QVERIFY(!job.Content().recordings[0].still.isNull());
    QVERIFY(!job.Content().recordings[1].analysis);
    const QString text = PdfText(request.output);
    QVERIFY(text.contains("The eyes could not be measured"));
    QVERIFY(
        QRegularExpression("1234567820261217103500.wmv\\s+.*not measured").match(text).hasMatch());
}

void TestReport::theCommandLineMakesTheSameReport() {
    TestFolder folder;
    const fs::path video = folder.File("1234567820261217103000.wmv");
    QVERIFY(WriteDemoRecording(video, 4.0));
    folder.Write("Kiravo_export.ini", "clinic_name=Clinic of the command line\n");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CACHE_HOME", QString::fromStdString(folder.File("cache").string()));
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(folder.Path().string()));
    process.start(KIRAVO_EYETRACE, {"--report", "out.pdf", QString::fromStdString(video.string())});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QString text = PdfText(folder.File("out.pdf"));
    QVERIFY2(text.contains("12345678") && text.contains("Clinic of the command line") &&
                 text.contains("left-beating"),
             qPrintable(text));

    // Wrong arguments say how it goes.
    process.start(KIRAVO_EYETRACE, {"--report", "out.pdf"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("--report FILE.pdf VIDEO"));
}

QTEST_MAIN(TestReport)
#include "tst_report.moc"
