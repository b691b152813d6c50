// SPDX-License-Identifier: GPL-3.0-or-later
// The video module: loaded once whoever asks first, readers and writers that work from any
// thread, and the probe and loader failures that must not pass for success.
#include <QProcess>
#include <QTest>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/moduleloader.h"
#include "support/testfolder.h"
#include "video/camera.h"
#include "video/readablerate.h"
#include "video/videoio.h"
#include "videotestsupport.h"

class TestVideoIo : public QObject {
    Q_OBJECT
private slots:
    void firstUseFromSeveralThreads();
    void writtenPicturesAreOpenCVsWritersOwn();
    void fileTellsItsRateToEveryReader_data();
    void fileTellsItsRateToEveryReader();
    void missingModuleNamesEveryPlace();
    void captureDeviceProbe_data();
    void captureDeviceProbe();
};

void TestVideoIo::firstUseFromSeveralThreads() {
    TestFolder folder;
    // The background load and three recorders start together; each must get a working writer
    // and reader, whoever ends up loading the module.
    PreloadVideoIo();
    constexpr int kFrames = 12;
    struct Result {
        bool written = false;
        int count = 0;
        double fps = 0;
        std::vector<int> numbers;
        bool closedAfterRelease = false;
    };
    std::vector<Result> results(3);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            const std::string path =
                folder.File(std::string("v").append(std::to_string(t)).append(".wmv")).string();
            auto writer = NewVideoWriter();
            results[t].written = writer->Open(path, "WMV2", 30.0, cv::Size(320, 240));
            cv::Mat frame(240, 320, CV_8UC3);
            for (int n = 0; n < kFrames; ++n) {
                NumberedSource::Paint(frame, n);
                writer->Write(frame);
            }
            writer->Release();
            auto reader = NewVideoReader();
            if (!reader->OpenUrl(path))
                return;
            results[t].count = static_cast<int>(reader->Get(VideoProperty::FrameCount));
            results[t].fps = reader->Get(VideoProperty::Fps);
            while (reader->Read(frame))
                results[t].numbers.push_back(NumberedSource::FrameNumber(frame));
            reader->Release();
            results[t].closedAfterRelease =
                !reader->IsOpened() && !reader->Read(frame) && frame.empty();
        });
    }
    for (auto& thread : threads)
        thread.join();
    JoinVideoIoPreload();
    QVERIFY(VideoIoAvailable());
    QCOMPARE(QString::fromStdString(VideoIoError()), QString());
    std::vector<int> expected(kFrames);
    for (int n = 0; n < kFrames; ++n)
        expected[n] = n;
    for (const Result& result : results) {
        QVERIFY(result.written);
        QCOMPARE(result.count, kFrames);
        QCOMPARE(result.fps, 30.0);
        QCOMPARE(result.numbers, expected);
        QVERIFY(result.closedAfterRelease);
    }
    // A file that is not there opens nothing.
    auto reader = NewVideoReader();
    QVERIFY(!reader->OpenUrl(folder.File("missing.wmv").string()));
}

void TestVideoIo::writtenPicturesAreOpenCVsWritersOwn() {
    // The crash-safe writer converts and encodes by itself; the pictures it stores must be those
    // OpenCV's writer stored before it, to the last bit, busy pictures and all.
    TestFolder folder;
    const cv::Size size(1280, 720);
    constexpr int kFrames = 14;  // more than one group of pictures
    std::vector<cv::Mat> frames;
    cv::RNG noise(15);
    for (int n = 0; n < kFrames; ++n) {
        cv::Mat frame(size, CV_8UC3);
        NumberedSource::Paint(frame, n);
        // Colour noise over the top, where every rounding of the conversion shows and the
        // encoder runs into its bit rate.
        noise.fill(frame(cv::Rect(0, 0, size.width, size.height / 3)), cv::RNG::UNIFORM,
                   cv::Scalar::all(0), cv::Scalar::all(256));
        cv::circle(frame, {400 + 20 * n, 560}, 120, cv::Scalar(30, 90, 200), cv::FILLED);
        frames.push_back(frame);
    }
    const std::string theirs = folder.File("opencv.wmv").string();
    const std::string ours = folder.File("ours.wmv").string();
    {
        cv::VideoWriter writer(theirs, cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 30, size);
        QVERIFY(writer.isOpened());
        for (const cv::Mat& frame : frames)
            writer.write(frame);
    }
    auto writer = NewVideoWriter();
    QVERIFY(writer->Open(ours, "WMV2", 30, size));
    for (const cv::Mat& frame : frames)
        writer->Write(frame);
    writer->Release();
    cv::VideoCapture a(theirs), b(ours);
    cv::Mat fromTheirs, fromOurs;
    int n = 0;
    for (; a.read(fromTheirs); ++n) {
        QVERIFY2(b.read(fromOurs), qPrintable(QString("frame %1 missing").arg(n)));
        QVERIFY2(cv::norm(fromTheirs, fromOurs, cv::NORM_INF) == 0,
                 qPrintable(QString("frame %1 differs").arg(n)));
    }
    QCOMPARE(n, kFrames);
    QVERIFY(!b.read(fromOurs));
    QCOMPARE(std::filesystem::file_size(ours), std::filesystem::file_size(theirs));
}

namespace {
// What ffprobe says of the video stream of path: "r_frame_rate,avg_frame_rate,packets".
QString ProbeStream(const std::string& path) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v", "-count_packets",
                            "-show_entries", "stream=r_frame_rate,avg_frame_rate,nb_read_packets",
                            "-of", "csv=p=0", QString::fromStdString(path)});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return "(ffprobe failed)";
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

double FractionValue(const QString& text) {
    const QStringList parts = text.split('/');
    return parts.size() == 2 && parts[1].toDouble() != 0 ? parts[0].toDouble() / parts[1].toDouble()
                                                         : 0;
}
}  // namespace

void TestVideoIo::fileTellsItsRateToEveryReader_data() {
    QTest::addColumn<double>("wanted");
    // A camera's odd rates (measured, rounded), the NTSC rates and settings above 60.
    for (const double fps : {63.0, 68.0, 29.97, 59.94, 90.0, 7.5, 25.0, 60.0})
        QTest::addRow("%g fps", fps) << fps;
}

void TestVideoIo::fileTellsItsRateToEveryReader() {
    // The container keeps times in milliseconds and no rate: a reader guesses the rate from the
    // times, and a rate it does not know became 1000 frames a second, with the length in
    // milliseconds for a frame count. Every file must tell its rate and its frames, to FFmpeg
    // and to OpenCV, at a rate close to the one wanted.
    QFETCH(double, wanted);
    TestFolder folder;
    const std::string path = folder.File("rate.wmv").string();
    constexpr int kFrames = 150;
    auto writer = NewVideoWriter();
    QVERIFY(writer->Open(path, "WMV2", wanted, cv::Size(160, 120)));
    cv::Mat frame(120, 160, CV_8UC3);
    for (int n = 0; n < kFrames; ++n) {
        NumberedSource::Paint(frame, n);
        writer->Write(frame);
    }
    writer->Release();

    const double written = ReadableFileRate(wanted).Value();
    QVERIFY2(std::abs(written / wanted - 1) < 0.025, qPrintable(QString::number(written)));

    const QStringList probe = ProbeStream(path).split(',');
    QCOMPARE(probe.size(), 3);
    QVERIFY2(std::abs(FractionValue(probe[0]) - written) < 1e-6, qPrintable(probe.join(',')));
    QVERIFY2(std::abs(FractionValue(probe[1]) - written) < 1e-6, qPrintable(probe.join(',')));
    QCOMPARE(probe[2].toInt(), kFrames);

    auto reader = NewVideoReader();
    QVERIFY(reader->OpenUrl(path));
    QVERIFY2(std::abs(reader->Get(VideoProperty::Fps) - written) < 1e-6,
             qPrintable(QString::number(reader->Get(VideoProperty::Fps))));
    QCOMPARE(static_cast<int>(reader->Get(VideoProperty::FrameCount)), kFrames);
    int read = 0;
    while (reader->Read(frame))
        ++read;
    QCOMPARE(read, kFrames);
}

void TestVideoIo::missingModuleNamesEveryPlace() {
    const std::string name = "libkiravo_nosuchmodule.so";
    const std::vector<std::string> places = ProgramModuleCandidates(name);
    QVERIFY(!places.empty());
    std::string error;
    QCOMPARE(OpenProgramModule(name, error), nullptr);
    for (const std::string& place : places) {
        QVERIFY2(std::filesystem::path(place).is_absolute(), place.c_str());
        QVERIFY2(error.find(place + ": not found") != std::string::npos, error.c_str());
    }
    // The real module is found in one of the same places.
    QVERIFY(OpenProgramModule(kVideoIoModuleName, error) != nullptr);
    QVERIFY(error.empty());
}

void TestVideoIo::captureDeviceProbe_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("missing node") << "/dev/video-kiravo-none";
    QTest::newRow("not a video device") << "/dev/null";
    QTest::newRow("regular file") << "file";
    QTest::newRow("folder") << ".";
}

void TestVideoIo::captureDeviceProbe() {
    QFETCH(QString, path);
    TestFolder folder;
    folder.Write("file", "not a camera");
    QVERIFY(!IsCaptureDevice(path.toStdString()));
}

QTEST_GUILESS_MAIN(TestVideoIo)
#include "tst_videoio.moc"
