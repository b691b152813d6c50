// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>

#include "analysis/eyetrace.h"
#include "analysis/greyvideofile.h"
#include "support/testfolder.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

// The pupil's true place in frame i of the written videos.
cv::Point2d PupilAt(int i, cv::Size size) {
    // The drawn pupil swings 20 px sideways on a sine and 8 px up and down on a cosine about the
    // picture's centre, so positions fall between pixels; frame 0 of a 320 x 240 video puts it at
    // (160, 128).
    return {size.width / 2.0 + 20 * std::sin(i * 0.3), size.height / 2.0 + 8 * std::cos(i * 0.2)};
}

// A small infrared-looking eye: a grey face, a darker iris and a black pupil that moves.
bool WriteEyeVideo(const std::string& path, const char* fourcc, double fps, int frames,
                   cv::Size size) {
    cv::VideoWriter writer(
        path, cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]), fps, size);
    // A codec or container missing from the OpenCV build leaves the writer closed; the caller's
    // QVERIFY then fails instead of the tool being run on no file.
    if (!writer.isOpened())
        return false;
    cv::Mat frame(size, CV_8UC3);
    for (int i = 0; i < frames; ++i) {
        // The face is painted over in full each frame so no earlier pupil stays behind.
        frame.setTo(cv::Scalar(170, 170, 170));
        const cv::Point2d p = PupilAt(i, size);
        // With shift 4 the circle coordinates are in sixteenths of a pixel, which is why the
        // centre and radii are multiplied by 16: the iris has a 45 px radius and the pupil a 15 px
        // one, placed with sub-pixel accuracy.
        const int shift = 4;
        const cv::Point centre(static_cast<int>(std::lround(p.x * 16)),
                               static_cast<int>(std::lround(p.y * 16)));
        cv::circle(frame, centre, 45 * 16, cv::Scalar(110, 110, 110), cv::FILLED, cv::LINE_AA,
                   shift);
        cv::circle(frame, centre, 15 * 16, cv::Scalar(20, 20, 20), cv::FILLED, cv::LINE_AA, shift);
        writer.write(frame);
    }
    writer.release();
    return true;
}

// Status -1 stands for a run that did not finish in time or did not exit normally, so neither can
// pass as exit code 0.
struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the executable whose path the build passes in as KIRAVO_EYETRACE and waits up to 60 s; on
// a timeout the returned Run keeps status -1 and empty output.
Run RunTool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(KIRAVO_EYETRACE), args);
    Run run;
    if (!p.waitForFinished(60000))
        return run;
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

QString Str(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

// The writer leaves the position at the end of the temporary file, so it is rewound before the
// whole file is read back.
std::string ReadFile(std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        s.append(buffer, n);
    return s;
}

}  // namespace

class TestEyeTrace : public QObject {
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void wholeRun_data();
    void wholeRun();
    void unreadableFiles_data();
    void unreadableFiles();
    void unwritableOutput();
    void progressOnATerminalOnly();
    void beatsAndSummaryFormats();
    void videoRangeStretch();
};

// The stretch of video-range luma gives every grey as the rounding of (luma - 16) * 255 / 219 that
// a conversion to BGR and back makes, in the vector part of a row and in its tail alike.
void TestEyeTrace::videoRangeStretch() {
    // A width of 256, one with 7 left over and a very narrow one, so the stretch is checked on
    // rows with and without a remainder.
    for (const int width : {256, 256 + 7, 3}) {
        cv::Mat luma(3, width, CV_8U);
        for (int y = 0; y < luma.rows; ++y)
            for (int x = 0; x < width; ++x)
                luma.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>((x + 85 * y) % 256);
        cv::Mat grey;
        StretchVideoRange(luma(cv::Rect(0, 0, width, 3)), grey);
        QCOMPARE(grey.size(), luma.size());
        for (int y = 0; y < luma.rows; ++y)
            for (int x = 0; x < width; ++x) {
                const int v = luma.at<std::uint8_t>(y, x);
                // Luma below 16 saturates to 0 and luma above 235 to 255.
                const int expected =
                    cv::saturate_cast<std::uint8_t>((v - 16) * 255.0 / 219.0 + 0.5);
                QCOMPARE(static_cast<int>(grey.at<std::uint8_t>(y, x)), expected);
            }
    }
}

// Each row gives the arguments, whether parsing succeeds, and the fields expected after success.
void TestEyeTrace::arguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("beats");
    QTest::addColumn<bool>("summary");
    QTest::addColumn<QString>("video");
    QTest::newRow("video only") << QStringList{"a.wmv"} << true << ""
                                << "" << false << "a.wmv";
    QTest::newRow("all") << QStringList{"--csv", "f.csv", "--summary", "--beats", "b.csv", "v.mp4"}
                         << true << "f.csv"
                         << "b.csv" << true << "v.mp4";
    QTest::newRow("video first") << QStringList{"v.mkv", "--summary"} << true << ""
                                 << "" << true << "v.mkv";
    // The "--" ends the options, so a name beginning with a dash is still taken as the video.
    QTest::newRow("dash video after --") << QStringList{"--", "-odd.avi"} << true << ""
                                         << "" << false << "-odd.avi";
    QTest::newRow("no video") << QStringList{"--summary"} << false << ""
                              << "" << true << "";
    QTest::newRow("csv without file") << QStringList{"v.wmv", "--csv"} << false << ""
                                      << "" << false << "v.wmv";
    QTest::newRow("unknown option") << QStringList{"--fast", "v.wmv"} << false << ""
                                    << "" << false << "";
    QTest::newRow("two videos") << QStringList{"a.wmv", "b.wmv"} << false << ""
                                << "" << false << "a.wmv";
}

void TestEyeTrace::arguments() {
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    std::vector<std::string> list;
    for (const QString& a : args)
        list.push_back(a.toStdString());
    EyeTraceArgs parsed;
    std::string error;
    QCOMPARE(ParseEyeTraceArgs(list, parsed, error), ok);
    // An error text is required exactly when parsing fails; for failing rows the expected fields
    // are not compared.
    QCOMPARE(error.empty(), ok);
    if (!ok)
        return;
    QTEST(QString::fromStdString(parsed.csvPath), "csv");
    QTEST(QString::fromStdString(parsed.beatsPath), "beats");
    QTEST(parsed.summary, "summary");
    QTEST(QString::fromStdString(parsed.video), "video");
}

// Three containers and codecs at different sizes and rates, each read back through the same tool.
void TestEyeTrace::wholeRun_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fourcc");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("fps");
    QTest::newRow("recording (WMV2)") << "20261217103045.wmv"
                                      << "WMV2" << QSize(320, 240) << 30.0;
    QTest::newRow("AVI (MJPG)") << "eyes.avi"
                                << "MJPG" << QSize(160, 128) << 25.0;
    QTest::newRow("MKV (MPEG-4)") << "eyes.mkv"
                                  << "mp4v" << QSize(640, 480) << 60.0;
}

// The command on a real file: one row a frame and eye, the beats table, the summary; pupils that
// are reported lie where they were drawn.
void TestEyeTrace::wholeRun() {
    QFETCH(QString, name);
    QFETCH(QString, fourcc);
    QFETCH(QSize, size);
    QFETCH(double, fps);
    TestFolder folder;
    const int frames = 45;
    const std::string video = folder.File(name.toStdString()).string();
    const cv::Size cvSize(size.width(), size.height());
    QVERIFY(WriteEyeVideo(video, fourcc.toLatin1().constData(), fps, frames, cvSize));

    const Run run =
        RunTool({"--csv", Str(folder.File("f.csv")), "--beats", Str(folder.File("b.csv")),
                 "--summary", QString::fromStdString(video)});
    // A non-zero exit shows the tool's standard error as the failure text.
    QVERIFY2(run.status == 0, run.err.constData());
    // Not a terminal: no progress bar.
    QVERIFY2(run.err.isEmpty(), run.err.constData());

    // With the tables sent to files, standard output carries nothing but the summary's JSON.
    const QJsonDocument doc = QJsonDocument::fromJson(run.out);
    QVERIFY(doc.isObject());
    const QJsonObject summary = doc.object();
    QCOMPARE(summary["frames"].toInt(), frames);
    QVERIFY(std::abs(summary["fps"].toDouble() - fps) < 1e-3);
    const QJsonArray eyes = summary["eyes"].toArray();
    QCOMPARE(eyes.size(), 1);
    const QJsonObject eye = eyes[0].toObject();
    QCOMPARE(eye["eye"].toInt(), 0);
    QVERIFY(eye.contains("detected") && eye.contains("beats") && eye.contains("direction") &&
            eye.contains("spv_x_px_s") && eye.contains("spv_y_px_s") && eye.contains("spv_deg_s"));
    const double detected = eye["detected"].toDouble(-1);
    QVERIFY(detected >= 0 && detected <= 1);

    const QStringList rows =
        QString::fromStdString(folder.Read("f.csv")).split('\n', Qt::SkipEmptyParts);
    // One header and one row per frame, since the video holds a single eye.
    QCOMPARE(rows.size(), 1 + frames);
    QCOMPARE(rows[0], QString("frame,time_s,eye,x,y,diameter,confidence"));
    int visible = 0;
    for (int i = 0; i < frames; ++i) {
        const QStringList cells = rows[i + 1].split(',');
        QCOMPARE(cells.size(), 7);
        QCOMPARE(cells[0].toInt(), i);
        QVERIFY(std::abs(cells[1].toDouble() - i / fps) < 1e-5);
        QCOMPARE(cells[2], QString("0"));
        // A frame without a pupil has empty position and diameter cells and confidence 0.
        if (cells[3].isEmpty()) {
            QVERIFY(cells[4].isEmpty() && cells[5].isEmpty());
            QCOMPARE(cells[6].toDouble(), 0.0);
            continue;
        }
        ++visible;
        const cv::Point2d truth = PupilAt(i, cvSize);
        // Every pupil reported must lie within 2 px of where it was drawn.
        QVERIFY2(std::hypot(cells[3].toDouble() - truth.x, cells[4].toDouble() - truth.y) < 2.0,
                 qPrintable(rows[i + 1]));
    }
    // The summary's detected share must match the rows with a pupil, for example 45 of 45 frames
    // gives 1.
    QVERIFY(std::abs(detected - static_cast<double>(visible) / frames) < 1e-3);
    // Only the beats table's header is compared; how many beats a short synthetic video yields is
    // not fixed.
    QCOMPARE(folder.Read("b.csv").substr(0, 56),
             std::string("eye,start_s,end_s,direction,spv_x_px_s,spv_y_px_s,spv_de"));

    // Standard output as the table's place, without the summary.
    const Run toStdout = RunTool({"--csv", "-", QString::fromStdString(video)});
    QCOMPARE(toStdout.status, 0);
    QCOMPARE(toStdout.out.count('\n'), 1 + frames);
}

void TestEyeTrace::unreadableFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("missing") << "none.wmv" << QByteArray();
    QTest::newRow("text") << "notes.wmv" << QByteArray("this is not a video\n");
    QTest::newRow("empty") << "empty.avi" << QByteArray("");
    QTest::newRow("no video stream")
        << "sound.wav"
        << QByteArray::fromHex(
               "524946463400000057415645666d74201000000001000100401f0000803e"
               "000002001000646174611000000000000000000000000000000000000000");
}

void TestEyeTrace::unreadableFiles() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    TestFolder folder;
    // The missing case writes no file at all.
    if (name != "none.wmv")
        folder.Write(name.toStdString(), bytes.toStdString());
    const Run run = RunTool(
        {"--summary", "--csv", Str(folder.File("f.csv")), Str(folder.File(name.toStdString()))});
    // Exit status 2 marks input that cannot be read: nothing on standard output, an error naming
    // the file, and no frames table created.
    QCOMPARE(run.status, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith("kiravo-eyetrace: cannot read "), run.err.constData());
    QVERIFY(run.err.contains(name.toUtf8()));
    QVERIFY(!std::filesystem::exists(folder.File("f.csv")));
    // Running with no arguments is also status 2.
    QCOMPARE(RunTool({}).status, 2);
}

void TestEyeTrace::unwritableOutput() {
    TestFolder folder;
    const std::string video = folder.File("v.avi").string();
    QVERIFY(WriteEyeVideo(video, "MJPG", 25, 5, {128, 128}));
    const Run run =
        RunTool({"--csv", Str(folder.File("no/such/folder/f.csv")), QString::fromStdString(video)});
    // Output that cannot be written gives status 1, apart from the 2 of unreadable input.
    QCOMPARE(run.status, 1);
    QVERIFY(run.err.contains("cannot write"));
}

// On a terminal (script gives the command one) the progress bar is drawn on standard error and
// wiped at the end; the summary is unchanged.
void TestEyeTrace::progressOnATerminalOnly() {
    // script(1) runs the command on a pseudo-terminal: -q quiet, -e passes on the command's exit
    // code, -c the command, with /dev/null as the typescript file.
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty())
        QSKIP("no script(1) to give the command a terminal");
    TestFolder folder;
    const std::string video = folder.File("v.avi").string();
    QVERIFY(WriteEyeVideo(video, "MJPG", 25, 30, {128, 128}));
    QProcess p;
    p.start(script, {"-qec",
                     QString("'%1' --summary '%2'")
                         .arg(QStringLiteral(KIRAVO_EYETRACE), QString::fromStdString(video)),
                     "/dev/null"});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray shown = p.readAllStandardOutput();
    // The bar is redrawn from the line start with a carriage return; "\r\033[K" is the ANSI erase
    // to end of line that wipes it before the summary.
    QVERIFY2(shown.contains("\r[") && shown.contains("frames"), shown.constData());
    QVERIFY(shown.contains("\r\033[K"));
    QVERIFY(shown.contains("{\"frames\":30,"));
}

// The tables and the summary of a known analysis, to the character.
void TestEyeTrace::beatsAndSummaryFormats() {
    // Three frames at 30 fps; the left eye's middle frame is default-constructed and the right eye
    // has three, so those rows come out empty.
    AnalysisResult r;
    r.frameCount = 3;
    r.fps = 30;
    EyeAnalysis left;
    left.frames = {{10.5F, 20.25F, 30.0F, 0.9F, true}, {}, {11.0F, 20.0F, 31.5F, 0.75F, true}};
    left.detected = 2.0 / 3;
    left.pxPerDegree = 5;
    Beat b;
    b.startS = 0.1;
    b.endS = 0.5;
    b.direction = BeatDirection::Left;
    b.spvXPxS = 20;
    b.spvYPxS = -1.5;
    b.spvDegS = 4;
    left.nystagmus.beats = {b};
    left.nystagmus.overall = SummariseBeats(left.nystagmus.beats, 5);
    EyeAnalysis right;
    right.frames.resize(3);
    r.eyes = {left, right};

    std::FILE* f = std::tmpfile();
    QVERIFY(f);
    WriteFramesCsv(f, r);
    // Times are frame over fps, 1/30 printed as 0.033333; rows go frame by frame and eye by eye
    // within a frame.
    QCOMPARE(ReadFile(f), std::string("frame,time_s,eye,x,y,diameter,confidence\n"
                                      "0,0.000000,0,10.500,20.250,30.000,0.900\n"
                                      "0,0.000000,1,,,,0\n"
                                      "1,0.033333,0,,,,0\n"
                                      "1,0.033333,1,,,,0\n"
                                      "2,0.066667,0,11.000,20.000,31.500,0.750\n"
                                      "2,0.066667,1,,,,0\n"));
    std::fclose(f);
    f = std::tmpfile();
    WriteBeatsCsv(f, r);
    QCOMPARE(ReadFile(f),
             std::string("eye,start_s,end_s,direction,spv_x_px_s,spv_y_px_s,spv_deg_s\n"
                         "0,0.100000,0.500000,L,20.0000,-1.5000,4.0000\n"));
    std::fclose(f);
    // 2/3 prints as 0.666667; an eye with no beats gets null for direction and every speed rather
    // than zeros.
    QCOMPARE(SummaryJson(r),
             std::string("{\"frames\":3,\"fps\":30,\"eyes\":["
                         "{\"eye\":0,\"detected\":0.666667,\"beats\":1,\"direction\":\"L\","
                         "\"spv_x_px_s\":20,\"spv_y_px_s\":-1.5,\"spv_deg_s\":4},"
                         "{\"eye\":1,\"detected\":0,\"beats\":0,\"direction\":null,"
                         "\"spv_x_px_s\":null,\"spv_y_px_s\":null,\"spv_deg_s\":null}]}\n"));
}

// No widgets are made, so the test runs without a display.
QTEST_GUILESS_MAIN(TestEyeTrace)
#include "tst_eyetrace.moc"
