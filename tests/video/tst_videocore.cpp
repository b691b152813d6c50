// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <linux/videodev2.h>
#include <sys/mount.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "app/commandids.h"
#include "settings/settings.h"
#include "support/indexedframes.h"
#include "support/mjpegserver.h"
#include "support/scriptedmessages.h"
#include "support/testfolder.h"
#include "video/annotate.h"
#include "video/camera.h"
#include "video/framerate.h"
#include "video/frameslots.h"
#include "video/framewriterqueue.h"
#include "video/headmodel.h"
#include "video/latestframeslot.h"
#include "video/pipeline.h"
#include "video/recordingspace.h"
#include "video/screenscale.h"
#include "videotestsupport.h"

namespace fs = std::filesystem;

namespace {
std::tm MakeTm(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

// Dark (text or line) pixels in a rectangle of a frame.
int DarkPixels(const cv::Mat& frame, cv::Rect r, int below = 100) {
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            const cv::Vec3b p = frame.at<cv::Vec3b>(y, x);
            n += (p[0] + p[1] + p[2]) / 3 < below;
        }
    return n;
}

double MeanLevel(const cv::Mat& frame, cv::Rect r) {
    return cv::mean(frame(r))[0];
}

RecordingParams Params(const std::string& path, int width = 640, int height = 480) {
    RecordingParams p;
    p.path = path;
    p.id = 123;
    p.fps = 30;
    p.width = width;
    p.height = height;
    return p;
}

// Hooks that stop the recording when the n-th frame is shown.
RecordingHooks StopAtShown(std::atomic<bool>& recording, int n, int* shown) {
    RecordingHooks hooks;
    hooks.show = [&recording, n, shown](const cv::Mat&, const FrameStamp&) {
        if (++*shown == n)
            recording = false;
    };
    return hooks;
}
}  // namespace

class TestVideoCore : public QObject {
    Q_OBJECT

private slots:
    void init();

    void camerasAreTheCaptureNodes_data();
    void camerasAreTheCaptureNodes();
    void cameraCommands_data();
    void cameraCommands();
    void openRetriesOnce_data();
    void openRetriesOnce();
    void networkCameraSelection_data();
    void networkCameraSelection();
    void addressChecks_data();
    void addressChecks();
    void durationText_data();
    void durationText();
    void videoFileSecondsOfWrittenAndMissingFiles();

    void scaleToCapture_data();
    void scaleToCapture();
    void deinterlaceRows();
    void recordingPath_data();
    void recordingPath();
    void takenNameMovesOnBySecond();
    void captions_data();
    void captions();

    void modelPointsOnSphere();
    void restPoseGeometry();
    void initialPoseIsNormalised();
    void zeroPoseDrawsAtCentre();
    void postureIcons_data();
    void postureIcons();
    void smallFramesAreClipped();

    void screenScalingIsTheNearestResize_data();
    void screenScalingIsTheNearestResize();
    void latestFrameSlotDropsOnlyForTheScreen();
    void readOnlyFramesAreKeptUncopied();
    void writerQueueKeepsEveryFrame();
    void buffersTheScreenHoldsAreNotReadInto();
    void writerQueueSurvivesAnEncoderError();

    void unwrittenFirstFrames_data();
    void unwrittenFirstFrames();
    void cameraThatGivesNothingLeavesNoFile();
    void recordingTakesTheCamerasRate_data();
    void recordingTakesTheCamerasRate();
    void fileRates_data();
    void fileRates();
    void cameraRateMeter_data();
    void cameraRateMeter();
    void warmUpTakesTheSourcesOwnTimes_data();
    void warmUpTakesTheSourcesOwnTimes();
    void deliveredRate_data();
    void deliveredRate();
    void frameSlots_data();
    void frameSlots();
    void aShortGapKeepsTheFilesTime_data();
    void aShortGapKeepsTheFilesTime();
    void aWriterBehindIsNotFedRepeats_data();
    void aWriterBehindIsNotFedRepeats();
    void burstingCameraKeepsItsRate_data();
    void burstingCameraKeepsItsRate();
    void recordingIsTimedAnewAtTheRateItsFramesCame_data();
    void recordingIsTimedAnewAtTheRateItsFramesCame();
    void recordingEndsWhenTheCameraGivesNoPicture_data();
    void recordingEndsWhenTheCameraGivesNoPicture();
    void frameLimitEndsRecording();
    void emptyFramesAreNotWritten();
    void wrongHeightFramesAreWritten();
    void liveViewThenRecordingFromNetworkCamera();
    void liveViewShowsEveryPassWithoutPictures_data();
    void liveViewShowsEveryPassWithoutPictures();
    void errorsEndTheLoopsNotTheProgram();
    void stalledCameraIsToldOnceAndOpenedAgain();
    void cameraThatDoesNotOpen();
    void unwritableSaveFolder_data();
    void unwritableSaveFolder();
    void fullDiskIsReported();
    void diskFillingUpEndsTheRecordingWithItsFile();
    void diskAtTheReserveEndsTheRecording_data();
    void diskAtTheReserveEndsTheRecording();
    void recordingNeed_data();
    void recordingNeed();
    void newestRecordingsGiveTheRate();
    void roomForTheLongestRecording();
    void twoRecordingsInOneSecondKeepBothFiles();
};

void TestVideoCore::init() {
    g_settings.ResetToDefaults();
    UpdateCaptureSize();
    InitHeadModel();
}

namespace {
// The nodes of a fixture: a name and what its driver says (no capabilities: it does not answer).
struct FixtureNode {
    const char* name;
    std::optional<V4l2Caps> caps;
};
constexpr std::uint32_t kCaptureNode = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
constexpr std::uint32_t kMetadataNode = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
// A USB camera's device capabilities: both kinds, and the flag that the node's own follow.
constexpr std::uint32_t kUvcDevice = kCaptureNode | kMetadataNode | V4L2_CAP_DEVICE_CAPS;
constexpr V4l2Caps kUvcCapture{kUvcDevice, kCaptureNode};
constexpr V4l2Caps kUvcMetadata{kUvcDevice, kMetadataNode};
}  // namespace

Q_DECLARE_METATYPE(std::vector<FixtureNode>)

void TestVideoCore::camerasAreTheCaptureNodes_data() {
    QTest::addColumn<std::vector<FixtureNode>>("nodes");
    QTest::addColumn<QStringList>("cameras");
    QTest::newRow("none") << std::vector<FixtureNode>{} << QStringList{};
    QTest::newRow("two USB cameras, each with a metadata node")
        << std::vector<FixtureNode>{{"video0", kUvcCapture},
                                    {"video1", kUvcMetadata},
                                    {"video2", kUvcCapture},
                                    {"video3", kUvcMetadata}}
        << QStringList{"/dev/video0", "/dev/video2"};
    QTest::newRow("listed out of order, numbered by N")
        << std::vector<FixtureNode>{{"video10", kUvcCapture}, {"video3", kUvcMetadata},
                                    {"video2", kUvcCapture},  {"null", std::nullopt},
                                    {"video", kUvcCapture},   {"video1x", kUvcCapture}}
        << QStringList{"/dev/video2", "/dev/video10"};
    QTest::newRow("gaps in the numbering, a node that does not answer")
        << std::vector<FixtureNode>{{"video0", std::nullopt},
                                    {"video4", kUvcMetadata},
                                    {"video5", kUvcCapture},
                                    {"video9", kUvcCapture}}
        << QStringList{"/dev/video5", "/dev/video9"};
    // An old driver without the node's own capabilities: the device's decide.
    QTest::newRow("no device caps flag")
        << std::vector<FixtureNode>{{"video0", V4l2Caps{kCaptureNode, 0}},
                                    {"video1", V4l2Caps{kMetadataNode, kCaptureNode}},
                                    {"video2", V4l2Caps{V4L2_CAP_VIDEO_OUTPUT, 0}}}
        << QStringList{"/dev/video0"};
    std::vector<FixtureNode> twelve;
    static const char* const kNames[] = {"video0", "video1", "video2",  "video3",
                                         "video4", "video5", "video6",  "video7",
                                         "video8", "video9", "video10", "video11"};
    for (const char* name : kNames)
        twelve.push_back({name, kUvcCapture});
    QTest::newRow("twelve: ten at most")
        << twelve
        << QStringList{"/dev/video0", "/dev/video1", "/dev/video2", "/dev/video3", "/dev/video4",
                       "/dev/video5", "/dev/video6", "/dev/video7", "/dev/video8", "/dev/video9"};
}

void TestVideoCore::camerasAreTheCaptureNodes() {
    QFETCH(std::vector<FixtureNode>, nodes);
    QFETCH(QStringList, cameras);
    std::vector<std::string> entries;
    for (const FixtureNode& node : nodes)
        entries.push_back(node.name);
    std::vector<std::string> asked;
    int pauses = 0;
    const std::vector<std::string> found = FindCameraNodes(
        "/dev", entries,
        [&](const std::string& path) -> std::optional<V4l2Caps> {
            asked.push_back(path);
            for (const FixtureNode& node : nodes)
                if (path == std::string("/dev/") + node.name)
                    return node.caps;
            return std::nullopt;
        },
        [&] { ++pauses; });
    QStringList got;
    for (const std::string& path : found)
        got << QString::fromStdString(path);
    QCOMPARE(got, cameras);
    QCOMPARE(pauses, static_cast<int>(cameras.size()));  // a pause after every camera found
    for (const std::string& path : asked)                // only the nodes videoN are asked
        QVERIFY2(std::regex_match(path, std::regex("/dev/video[0-9]+")), path.c_str());
}

void TestVideoCore::cameraCommands_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("stops");
    QTest::newRow("Camera 1") << cmd::kCamera1 << 0 << true;
    QTest::newRow("Camera 2") << cmd::kCamera2 << 1 << true;
    QTest::newRow("Camera 3") << cmd::kCamera3 << 2 << true;
    QTest::newRow("Camera 4") << cmd::kCamera4 << 3 << true;
    QTest::newRow("Camera 5") << cmd::kCamera5 << 4 << true;
    QTest::newRow("IP_Camera") << cmd::kIpCamera << 9 << false;
    QTest::newRow("Demo camera") << cmd::kDemoCamera << 7 << false;
    QTest::newRow("address item") << cmd::kIpCameraAddress << -1 << false;
}

void TestVideoCore::cameraCommands() {
    QFETCH(int, id);
    QFETCH(int, value);
    QFETCH(bool, stops);
    QCOMPARE(CameraValueForCommand(id), value);
    QCOMPARE(CameraCommandStopsCapture(id), stops);
}

void TestVideoCore::openRetriesOnce_data() {
    QTest::addColumn<int>("refused");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("attempts");
    QTest::newRow("answers at once") << 0 << true << 1;
    QTest::newRow("answers the retry") << 1 << true << 2;
    QTest::newRow("never answers: no third try") << 5 << false << 2;
}

void TestVideoCore::openRetriesOnce() {
    QFETCH(int, refused);
    QFETCH(bool, opened);
    QFETCH(int, attempts);
    MjpegServer server({320, 240, 30, refused});
    QVERIFY(server.Start());
    g_settings.SetText(kSlotCameraNumber, "19");  // contains a 9: the network camera
    g_settings.SetText(kSlotIpCameraAddress, server.Url());
    std::unique_ptr<VideoReader> cap;
    QElapsedTimer timer;
    timer.start();
    OpenCaptureSource(cap);
    QCOMPARE(cap->IsOpened(), opened);
    QCOMPARE(server.Connections(), attempts);
    if (attempts == 2)
        QVERIFY(timer.elapsed() >= 100);
    cap->Release();
}

void TestVideoCore::networkCameraSelection_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("network");
    QTest::newRow("0") << "0" << false;
    QTest::newRow("4") << "4" << false;
    QTest::newRow("9") << "9" << true;
    QTest::newRow("19 contains a 9") << "19" << true;
    QTest::newRow("text with 9") << "cam9" << true;
}

void TestVideoCore::networkCameraSelection() {
    QFETCH(QString, number);
    QFETCH(bool, network);
    g_settings.SetText(kSlotCameraNumber, number.toStdString());
    QCOMPARE(NetworkCameraSelected(), network);
}

void TestVideoCore::addressChecks_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("http camera") << "http://10.0.0.5/video" << true;
    QTest::newRow("rtsp camera") << "rtsp://10.0.0.5:554/s" << true;
    QTest::newRow("exactly 15 chars") << "http://1.2.3.4/" << true;
    QTest::newRow("14 chars") << "http://1.2.3.4" << false;
    QTest::newRow("rtsp of 10 chars") << "rtsp://1.2" << false;
    QTest::newRow("capital scheme") << "HTTP://192.168.1.20/video" << false;
    QTest::newRow("RTSP capital") << "RTSP://192.168.1.20:554/x" << false;
    QTest::newRow("no scheme") << "192.168.100.200/video" << false;
    QTest::newRow("empty") << "" << false;
}

void TestVideoCore::addressChecks() {
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    QCOMPARE(IsAcceptableCameraAddress(address.toStdString()), accepted);
}

void TestVideoCore::durationText_data() {
    QTest::addColumn<float>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 counts as a second") << 0.0f << " 01s";
    QTest::newRow("7.9") << 7.9f << " 07s";
    QTest::newRow("59.9") << 59.9f << " 59s";
    QTest::newRow("60") << 60.0f << "1m00s";
    QTest::newRow("125.4") << 125.4f << "2m05s";
    QTest::newRow("one hour") << 3599.5f << "59m59s";
    QTest::newRow("unreadable file") << std::nanf("") << " 00s";
    QTest::newRow("infinite") << INFINITY << " 00s";
}

void TestVideoCore::durationText() {
    QFETCH(float, seconds);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(DurationText(seconds)), text);
}

void TestVideoCore::videoFileSecondsOfWrittenAndMissingFiles() {
    TestFolder folder;
    const std::string path = folder.File("0000000120250303090507.wmv").string();
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 30,
                           cv::Size(320, 240), true);
    QVERIFY(writer.isOpened());
    cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 90, 90));
    for (int i = 0; i < 75; ++i)
        writer << frame;
    writer.release();
    QCOMPARE(VideoFileSeconds(path), 2.5f);
    QCOMPARE(QString::fromStdString(DurationText(VideoFileSeconds(path))), QString(" 02s"));
    QVERIFY(std::isnan(VideoFileSeconds(folder.File("missing.wmv").string())));
    // The list shows "0" for a length it can't read (a damaged file), not a made-up one.
    QCOMPARE(ListedDurationText(path), std::string(" 02s"));
    folder.Write("0000000120250303090508.wmv", "not a video at all");
    QCOMPARE(ListedDurationText(folder.File("0000000120250303090508.wmv").string()),
             std::string("0"));
}

void TestVideoCore::scaleToCapture_data() {
    QTest::addColumn<QSize>("delivered");
    QTest::addColumn<QSize>("capture");
    QTest::addColumn<QSize>("result");
    QTest::newRow("320x240 scaled up") << QSize(320, 240) << QSize(640, 480) << QSize(640, 480);
    QTest::newRow("800x480 kept: height matches")
        << QSize(800, 480) << QSize(640, 480) << QSize(800, 480);
    QTest::newRow("1280x720 to 640x480") << QSize(1280, 720) << QSize(640, 480) << QSize(640, 480);
    QTest::newRow("same size") << QSize(640, 480) << QSize(640, 480) << QSize(640, 480);
    QTest::newRow("empty stays empty") << QSize(0, 0) << QSize(640, 480) << QSize(0, 0);
}

void TestVideoCore::scaleToCapture() {
    QFETCH(QSize, delivered);
    QFETCH(QSize, capture);
    QFETCH(QSize, result);
    cv::Mat frame;
    if (!delivered.isEmpty())
        frame = cv::Mat(delivered.height(), delivered.width(), CV_8UC3, cv::Scalar(10, 20, 30));
    const uchar* before = frame.data;
    g_settings.SetText(kSlotCaptureSize,
                       QString("%1,%2").arg(capture.width()).arg(capture.height()).toStdString());
    UpdateCaptureSize();
    ScaleToCapture(frame);
    QCOMPARE(QSize(frame.cols, frame.rows), result);
    if (delivered == result && !frame.empty())
        QCOMPARE(frame.data, before);  // untouched, not even copied
    if (!frame.empty())
        QCOMPARE(frame.at<cv::Vec3b>(frame.rows / 2, frame.cols / 2), cv::Vec3b(10, 20, 30));
}

void TestVideoCore::deinterlaceRows() {
    cv::Mat frame(4, 3, CV_8UC3);
    for (int y = 0; y < 4; ++y)
        frame.row(y).setTo(cv::Scalar::all(10 * y * y + 1));  // rows 1, 11, 41, 91
    DeinterlaceRows(frame);
    QCOMPARE(int(frame.at<cv::Vec3b>(0, 0)[0]), 1);
    QCOMPARE(int(frame.at<cv::Vec3b>(1, 2)[2]), (1 + 41) / 2);
    QCOMPARE(int(frame.at<cv::Vec3b>(2, 1)[1]), 41);
    QCOMPARE(int(frame.at<cv::Vec3b>(3, 0)[0]), 91);  // the last row of an even count stays

    cv::Mat odd(5, 2, CV_8UC3);
    for (int y = 0; y < 5; ++y)
        odd.row(y).setTo(cv::Scalar::all(y == 2 ? 4 : 1));
    DeinterlaceRows(odd);
    QCOMPARE(int(odd.at<cv::Vec3b>(1, 0)[0]), (1 + 4) >> 1);
    QCOMPARE(int(odd.at<cv::Vec3b>(3, 1)[0]), (4 + 1) >> 1);

    cv::Mat two(2, 2, CV_8UC3, cv::Scalar::all(7));
    two.row(1).setTo(cv::Scalar::all(9));
    DeinterlaceRows(two);
    QCOMPARE(int(two.at<cv::Vec3b>(1, 0)[0]), 9);

    // A view into a wider frame: rows are addressed with the frame's stride.
    cv::Mat wide(3, 8, CV_8UC3, cv::Scalar::all(0));
    wide.row(2).setTo(cv::Scalar::all(100));
    cv::Mat view = wide(cv::Rect(0, 0, 4, 3));
    DeinterlaceRows(view);
    QCOMPARE(int(wide.at<cv::Vec3b>(1, 3)[0]), 50);
    QCOMPARE(int(wide.at<cv::Vec3b>(1, 4)[0]), 0);
}

void TestVideoCore::recordingPath_data() {
    QTest::addColumn<QString>("saveFolder");
    QTest::addColumn<QString>("path");
    QTest::newRow("save folder set") << "/data/videos"
                                     << "/data/videos/0000012320250303090507.wmv";
    QTest::newRow("no save folder") << ""
                                    << "/opt/kiravo/gazou/0000012320250303090507.wmv";
}

void TestVideoCore::recordingPath() {
    QFETCH(QString, saveFolder);
    QFETCH(QString, path);
    const std::tm t = MakeTm(2025, 3, 3, 9, 5, 7);
    QCOMPARE(QString::fromStdString(RecordingFileName(123, t)),
             QString("0000012320250303090507.wmv"));
    QCOMPARE(RecordingFileName(123, t).size(), std::size_t(26));
    QCOMPARE(
        QString::fromStdString(MakeRecordingPath(saveFolder.toStdString(), "/opt/kiravo", 123, t)),
        path);
}

void TestVideoCore::takenNameMovesOnBySecond() {
    TestFolder folder;
    std::tm t = MakeTm(2025, 3, 3, 9, 5, 7);
    const std::time_t start = std::mktime(&t);
    const std::string save = folder.Path().string();
    const std::string first = UnusedRecordingPath(save, "", 123, start);
    QCOMPARE(QString::fromStdString(fs::path(first).filename().string()),
             QString("0000012320250303090507.wmv"));
    folder.Write("0000012320250303090507.wmv", "x");
    folder.Write("0000012320250303090508.wmv", "x");
    const std::string third = UnusedRecordingPath(save, "", 123, start);
    QCOMPARE(QString::fromStdString(fs::path(third).filename().string()),
             QString("0000012320250303090509.wmv"));
    // Another ID at the same second is free.
    QCOMPARE(QString::fromStdString(
                 fs::path(UnusedRecordingPath(save, "", 124, start)).filename().string()),
             QString("0000012420250303090507.wmv"));
}

void TestVideoCore::captions_data() {
    QTest::addColumn<bool>("date");
    QTest::addColumn<bool>("id");
    QTest::newRow("both") << true << true;
    QTest::newRow("ID only") << false << true;
    QTest::newRow("date only") << true << false;
    QTest::newRow("none") << false << false;
}

void TestVideoCore::captions() {
    QFETCH(bool, date);
    QFETCH(bool, id);
    g_settings.SetText(kSlotWriteDate, date ? "1" : "0");
    g_settings.SetText(kSlotWriteId, id ? "01" : "0");
    const int w = 640;
    const int h = 480;
    const cv::Vec3b ground(150, 170, 190);
    cv::Mat frame(h, w, CV_8UC3, cv::Scalar(ground[0], ground[1], ground[2]));
    DrawCaptions(frame, IdCaptionText(123), w, h);

    const cv::Vec3b white(255, 255, 255);
    // ID box: (0, H-20) to (142, H); its text begins at x = 2.
    QCOMPARE(frame.at<cv::Vec3b>(h - 20, 70) == white, id);
    QCOMPARE(frame.at<cv::Vec3b>(h - 1, 141) == white, id);
    QCOMPARE(DarkPixels(frame, cv::Rect(2, h - 19, 138, 17)) > 40, id);
    QCOMPARE(frame.at<cv::Vec3b>(h - 22, 10), ground);
    QCOMPARE(frame.at<cv::Vec3b>(h - 10, 146), ground);
    // Date box: (W-255, H-20) to (W, H).
    QCOMPARE(frame.at<cv::Vec3b>(h - 20, w - 128) == white, date);
    QCOMPARE(frame.at<cv::Vec3b>(h - 2, w - 254) == white, date);
    QCOMPARE(frame.at<cv::Vec3b>(h - 2, w - 1) == white, date);
    QCOMPARE(DarkPixels(frame, cv::Rect(w - 253, h - 19, 250, 17)) > 80, date);
    QCOMPARE(frame.at<cv::Vec3b>(h - 10, w - 258), ground);

    // The text is OpenCV's Hershey simplex at 0.7: compare with the same drawing.
    if (id) {
        cv::Mat expected(h, w, CV_8UC3, cv::Scalar(ground[0], ground[1], ground[2]));
        cv::rectangle(expected, cv::Point(142, h - 20), cv::Point(0, h),
                      cv::Scalar(255, 255, 255, 0), -1, cv::LINE_AA, 0);
        cv::putText(expected, "ID:00000123", cv::Point(2, h - 3), cv::FONT_HERSHEY_SIMPLEX, 0.7,
                    cv::Scalar(0, 0, 0, 0), 1, cv::LINE_AA, false);
        const cv::Rect box(0, h - 21, 143, 21);
        QCOMPARE(cv::norm(frame(box), expected(box), cv::NORM_INF), 0.0);
    }
}

void TestVideoCore::modelPointsOnSphere() {
    QCOMPARE(kHeadModelTable[kHeadModelRecords].a, 1000);
    int ends = 0;
    for (int i = 0; i < kHeadModelRecords; ++i) {
        const HeadModelPoint p = HeadModelPointAt(i);
        QVERIFY(std::fabs(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - 40.0f) < 1e-3f);
        const float a = kHeadModelTable[i].a * 3.1415925f / 180.0f;
        const float b = kHeadModelTable[i].b * 3.1415925f / 180.0f;
        QVERIFY(std::fabs(p.x - 40.0f * std::sin(a)) < 1e-3f);
        QVERIFY(std::fabs(p.y - 40.0f * std::cos(a) * std::cos(b)) < 1e-3f);
        QVERIFY(std::fabs(p.z - 40.0f * std::cos(a) * std::sin(b)) < 1e-3f);
        ends += kHeadModelTable[i].end == 1;
    }
    QCOMPARE(ends, 12);
    QCOMPARE(kHeadModelTable[73].end, 90);
    QCOMPARE(kHeadModelTable[91].b, -140);
    QCOMPARE(kHeadModelTable[143].a, 19);
}

void TestVideoCore::restPoseGeometry() {
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(30, 60, 90));
    DrawHeadFigure(frame, 1, FigurePose{1, 0, 0, 0}, false);
    auto level = [&](int x, int y) { return int(frame.at<cv::Vec3b>(y, x)[0]); };
    QCOMPARE(level(84, 84), 255);                                  // background corner
    QCOMPARE(frame.at<cv::Vec3b>(85, 85), cv::Vec3b(30, 60, 90));  // outside the figure
    QCOMPARE(level(3, 3), 255);                                    // outside the disc
    QCOMPARE(level(60, 50), 200);                                  // inside the disc
    QVERIFY(level(42, 42) < 100);                                  // the lines cross here
    QVERIFY(DarkPixels(frame, cv::Rect(10, 42, 64, 1)) > 55);      // horizontal line
    QVERIFY(DarkPixels(frame, cv::Rect(41, 8, 2, 30)) > 25);       // vertical line
    QVERIFY(DarkPixels(frame, cv::Rect(30, 60, 25, 4)) > 15);      // mouth, 20 below
    QCOMPARE(
        DarkPixels(frame, cv::Rect(30, 66, 10, 8)) + DarkPixels(frame, cv::Rect(45, 66, 10, 8)),
        0);                                                     // nothing below it
    QVERIFY(DarkPixels(frame, cv::Rect(14, 20, 24, 20)) > 20);  // left eye, upper half
    QVERIFY(DarkPixels(frame, cv::Rect(46, 20, 24, 20)) > 20);  // right eye
    QCOMPARE(DarkPixels(frame, cv::Rect(14, 46, 24, 10)), 0);   // no eye below
    QCOMPARE(DarkPixels(frame, cv::Rect(0, 0, 12, 12)), 0);     // no icon
}

void TestVideoCore::initialPoseIsNormalised() {
    cv::Mat a(90, 90, CV_8UC3, cv::Scalar::all(0));
    cv::Mat b = a.clone();
    DrawHeadFigure(a, 2, FigurePose{0.01f, 0, 0, 0}, false);
    DrawHeadFigure(b, 2, FigurePose{1, 0, 0, 0}, false);
    QCOMPARE(cv::norm(a, b, cv::NORM_INF), 0.0);

    // A turned head looks different (the back lines come into view).
    cv::Mat turned(90, 90, CV_8UC3, cv::Scalar::all(0));
    DrawHeadFigure(turned, 2, FigurePose{0.7071f, 0, 0, 0.7071f}, false);
    QVERIFY(cv::norm(a, turned, cv::NORM_L1) > 1000);
}

void TestVideoCore::zeroPoseDrawsAtCentre() {
    cv::Mat frame(90, 90, CV_8UC3, cv::Scalar::all(0));
    DrawHeadFigure(frame, 1, FigurePose{0, 0, 0, 0}, false);
    // Every segment has length zero at the centre: OpenCV marks the one pixel faintly.
    QVERIFY(frame.at<cv::Vec3b>(42, 42)[0] < 200);
    QCOMPARE(int(frame.at<cv::Vec3b>(42, 46)[0]), 200);
    QCOMPARE(DarkPixels(frame, cv::Rect(2, 2, 81, 81), 190),
             DarkPixels(frame, cv::Rect(41, 41, 3, 3), 190));
}

void TestVideoCore::postureIcons_data() {
    QTest::addColumn<QString>("sensorMode");
    QTest::addColumn<int>("posture");
    QTest::addColumn<QSize>("block");  // the black block, or empty for no icon
    QTest::newRow("manual supine") << "0" << 1 << QSize(14, 10);
    QTest::newRow("manual seated") << "0" << 2 << QSize(8, 14);
    QTest::newRow("manual other posture") << "0" << 3 << QSize();
    QTest::newRow("phone supine") << "3" << 1 << QSize();
    QTest::newRow("M5Stick seated") << "1" << 2 << QSize();
}

void TestVideoCore::postureIcons() {
    QFETCH(QString, sensorMode);
    QFETCH(int, posture);
    QFETCH(QSize, block);
    g_settings.SetText(kSlotSensorMode, sensorMode.toStdString());
    cv::Mat frame(90, 90, CV_8UC3, cv::Scalar::all(0));
    DrawHeadFigure(frame, posture, FigurePose{0.01f, 0, 0, 0}, ManualHeadPosition());
    if (block.isEmpty()) {
        QCOMPARE(int(frame.at<cv::Vec3b>(5, 1)[0]), 255);
        return;
    }
    // Black inside the block (away from the light marks), white just outside it.
    QCOMPARE(int(frame.at<cv::Vec3b>(block.height() - 1, 0)[0]), 0);
    QCOMPARE(int(frame.at<cv::Vec3b>(0, block.width() - 1)[0]), 0);
    QCOMPARE(int(frame.at<cv::Vec3b>(block.height(), 0)[0]), 255);
    QCOMPARE(int(frame.at<cv::Vec3b>(0, block.width())[0]), 255);
    // The two light marks.
    const cv::Point mark = posture == 1 ? cv::Point(11, 0) : cv::Point(6, 11);
    QCOMPARE(int(frame.at<cv::Vec3b>(mark)[0]), 250);
    const cv::Point eye = posture == 1 ? cv::Point(2, 1) : cv::Point(4, 2);
    QCOMPARE(int(frame.at<cv::Vec3b>(eye)[0]), 250);
}

void TestVideoCore::smallFramesAreClipped() {
    cv::Mat frame(30, 40, CV_8UC3, cv::Scalar::all(0));
    DrawHeadFigure(frame, 2, FigurePose{1, 0, 0, 0}, true);
    QCOMPARE(frame.cols, 40);
    QCOMPARE(int(frame.at<cv::Vec3b>(29, 2)[0]), 255);
}

void TestVideoCore::latestFrameSlotDropsOnlyForTheScreen() {
    LatestFrameSlot slot;
    cv::Mat frame(4, 4, CV_8UC3, cv::Scalar::all(1));
    FrameStamp stamp;
    stamp.seq = 1;
    QVERIFY(slot.Put(frame, stamp));
    frame.setTo(cv::Scalar::all(2));
    stamp.seq = 2;
    QVERIFY(!slot.Put(frame, stamp));  // the reader is told once
    frame.setTo(cv::Scalar::all(3));
    stamp.seq = 3;
    QVERIFY(!slot.Put(frame, stamp));
    cv::Mat shown;
    FrameStamp got;
    QVERIFY(slot.Take(shown, got));
    QCOMPARE(got.seq, std::uint64_t(1));  // the frames after it were dropped
    QCOMPARE(int(shown.at<cv::Vec3b>(0, 0)[0]), 1);
    QCOMPARE(slot.Dropped(), std::uint64_t(2));
    QVERIFY(!slot.Take(shown, got));
    frame.setTo(cv::Scalar::all(4));
    QVERIFY(slot.Put(frame, stamp));  // the copy does not share the caller's pixels
    frame.setTo(cv::Scalar::all(5));
    QVERIFY(slot.Take(shown, got));
    QCOMPARE(int(shown.at<cv::Vec3b>(0, 0)[0]), 4);

    // A paused playback's held frame comes right after the last played one: it must be the one
    // the screen takes, or the area would go on showing a frame without the play symbol.
    stamp.seq = 7;
    QVERIFY(slot.Put(frame, stamp));
    frame.setTo(cv::Scalar::all(6));
    stamp.seq = 8;
    stamp.playSymbol = true;
    QVERIFY(!slot.Put(frame, stamp));  // the reader was told with the first
    QVERIFY(slot.Take(shown, got));
    QCOMPARE(got.seq, std::uint64_t(8));
    QVERIFY(got.playSymbol);
    QCOMPARE(int(shown.at<cv::Vec3b>(0, 0)[0]), 6);
}

void TestVideoCore::screenScalingIsTheNearestResize_data() {
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::newRow("720p on a large screen") << QSize(1280, 720) << QSize(1332, 749);
    QTest::newRow("720p on a small screen") << QSize(1280, 720) << QSize(804, 452);
    QTest::newRow("its own size") << QSize(640, 480) << QSize(640, 480);
    QTest::newRow("odd sizes") << QSize(333, 241) << QSize(517, 199);
    QTest::newRow("a tiny frame") << QSize(3, 2) << QSize(7, 5);
    QTest::newRow("to a pixel") << QSize(20, 10) << QSize(1, 1);
}

void TestVideoCore::screenScalingIsTheNearestResize() {
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    cv::Mat frame(from.height(), from.width(), CV_8UC3);
    cv::randu(frame, 0, 256);
    const cv::Size size(to.width(), to.height());
    // What the screen showed before: OpenCV's plain scaling, then its 32-bit B, G, R, 255.
    cv::Mat scaled;
    cv::resize(frame, scaled, size, 0, 0, cv::INTER_NEAREST);
    cv::Mat expected;
    cv::cvtColor(scaled, expected, cv::COLOR_BGR2BGRA);
    cv::Mat picture;
    ScaleNearestToRgb32(frame, size, picture);
    QCOMPARE(picture.type(), CV_8UC4);
    QCOMPARE(picture.cols, size.width);
    QCOMPARE(picture.rows, size.height);
    QCOMPARE(cv::norm(picture, expected, cv::NORM_INF), 0.0);
    // A part of it, into a wider picture: only the part's pixels are written, each as in the
    // whole.
    const cv::Rect part(size.width / 3, size.height / 4, std::max(1, size.width / 2),
                        std::max(1, size.height / 2));
    cv::Mat wide(size.height + 2, size.width + 5, CV_8UC4, cv::Scalar::all(7));
    ScaleNearestToRgb32(frame, size, part, wide.ptr(1, 2) + part.y * wide.step[0] + part.x * 4,
                        wide.step[0]);
    QCOMPARE(cv::norm(wide(part + cv::Point(2, 1)), expected(part), cv::NORM_INF), 0.0);
    QCOMPARE(cv::countNonZero(wide.reshape(1) != 7),
             cv::countNonZero(expected(part).clone().reshape(1) != 7));
    // A frame in a larger picture (its rows further apart than its width) reads the same.
    cv::Mat larger(from.height() + 1, from.width() + 3, CV_8UC3, cv::Scalar::all(9));
    frame.copyTo(larger(cv::Rect(1, 1, from.width(), from.height())));
    ScaleNearestToRgb32(larger(cv::Rect(1, 1, from.width(), from.height())), size, picture);
    QCOMPARE(cv::norm(picture, expected, cv::NORM_INF), 0.0);
}

void TestVideoCore::readOnlyFramesAreKeptUncopied() {
    LatestFrameSlot slot;
    cv::Mat frame(4, 4, CV_8UC3, cv::Scalar::all(1));
    FrameStamp stamp;
    stamp.seq = 1;
    stamp.readOnly = true;
    QVERIFY(!HeldElsewhere(frame));
    QVERIFY(slot.Put(frame, stamp));
    QVERIFY(HeldElsewhere(frame));  // the slot keeps the sender's pixels themselves
    cv::Mat shown;
    FrameStamp got;
    QVERIFY(slot.Take(shown, got));
    QVERIFY(got.readOnly);
    QCOMPARE(shown.data, frame.data);
    // A copied frame after it does not go into the sender's buffer the slot got back.
    cv::Mat other(4, 4, CV_8UC3, cv::Scalar::all(2));
    stamp.readOnly = false;
    cv::Mat earlier;
    QVERIFY(slot.Put(other, stamp));
    QVERIFY(slot.Take(earlier, got));
    QVERIFY(earlier.data != other.data);
    QCOMPARE(int(earlier.at<cv::Vec3b>(0, 0)[0]), 2);
    QCOMPARE(int(frame.at<cv::Vec3b>(0, 0)[0]), 1);
    shown.release();
    other.setTo(cv::Scalar::all(3));
    QVERIFY(slot.Put(other, stamp));
    QVERIFY(slot.Take(shown, got));
    QCOMPARE(int(frame.at<cv::Vec3b>(0, 0)[0]), 1);
    QCOMPARE(int(shown.at<cv::Vec3b>(0, 0)[0]), 3);
    QVERIFY(shown.data != frame.data);
}

void TestVideoCore::buffersTheScreenHoldsAreNotReadInto() {
    // The writer's buffers: one still held elsewhere (shown) is not handed out for reading.
    {
        TestFolder folder;
        FrameWriterQueue writer;
        std::string reason;
        QVERIFY(writer.Open(folder.File("held.wmv").string(), 30, cv::Size(64, 48), reason));
        std::vector<cv::Mat> held;
        for (int n = 0; n < 6; ++n) {
            cv::Mat buffer(48, 64, CV_8UC3, cv::Scalar::all(n));
            held.push_back(buffer);
            writer.Push(std::move(buffer));
        }
        QTRY_COMPARE(writer.Written(), 6);
        QVERIFY(writer.TakeBuffer().empty());
        held.erase(held.begin() + 2);
        const cv::Mat free = writer.TakeBuffer();
        QVERIFY(!free.empty());
        QVERIFY(!HeldElsewhere(free));
        QCOMPARE(int(free.at<cv::Vec3b>(0, 0)[0]), 2);
        writer.Close();
    }
    // A recording whose screen keeps the last frames it was shown (as a slow screen does): none
    // of them changes while it is held, and the file has every frame in order.
    TestFolder folder;
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    NumberedSource source(320, 240);
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    std::deque<std::pair<int, cv::Mat>> screen;
    int shown = 0;
    int changed = 0;
    bool allReadOnly = true;
    RecordingHooks hooks;
    hooks.show = [&](const cv::Mat& frame, const FrameStamp& stamp) {
        allReadOnly = allReadOnly && stamp.readOnly;
        for (const auto& [n, kept] : screen)
            changed += NumberedSource::FrameNumber(kept) != n;
        screen.emplace_back(shown, frame);
        if (screen.size() > 3)
            screen.pop_front();
        // Frame numbers go up to 63; the frame shown with the stop is not written.
        if (++shown == 60)
            recording = false;
    };
    const RecordingReport report =
        RunRecording(source, Params(path, 320, 240), recording, elapsed, hooks);
    QVERIFY(allReadOnly);
    QCOMPARE(changed, 0);
    for (const auto& [n, kept] : screen)
        QCOMPARE(NumberedSource::FrameNumber(kept), n);
    QCOMPARE(report.framesWritten, 59 - kUnwrittenFrames);
    cv::VideoCapture file(path);
    cv::Mat read;
    int expected = kUnwrittenFrames;
    while (file.read(read))
        QCOMPARE(NumberedSource::FrameNumber(read), expected++);
    QCOMPARE(expected, 59);
}

void TestVideoCore::writerQueueKeepsEveryFrame() {
    TestFolder folder;
    const std::string path = folder.File("queue.wmv").string();
    FrameWriterQueue writer;
    std::string reason;
    QVERIFY(writer.Open(path, 30, cv::Size(320, 240), reason));
    QVERIFY(reason.empty());
    for (int n = 0; n < 150; ++n) {
        cv::Mat buffer = writer.TakeBuffer();
        buffer.create(240, 320, CV_8UC3);
        NumberedSource::Paint(buffer, n);
        writer.Push(std::move(buffer));
    }
    QVERIFY(static_cast<std::size_t>(writer.MostQueued()) <= writer.Capacity());
    writer.Close();
    QCOMPARE(writer.Written(), 150);
    cv::Mat first;
    const FileFacts facts = InspectVideo(path, &first);
    QCOMPARE(facts.framesRead, 150);
    QCOMPARE(NumberedSource::FrameNumber(first), 0);
}

void TestVideoCore::unwrittenFirstFrames_data() {
    QTest::addColumn<int>("stopAtShown");
    QTest::addColumn<int>("written");
    QTest::newRow("ten passes: no file") << 10 << 0;
    QTest::newRow("stop at frame 17: frames 1-16 unwritten, no file") << 17 << 0;
    QTest::newRow("stop at frame 18: frame 17 written") << 18 << 1;
    QTest::newRow("stop at frame 30") << 30 << 13;
}

void TestVideoCore::unwrittenFirstFrames() {
    QFETCH(int, stopAtShown);
    QFETCH(int, written);
    TestFolder folder;
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    NumberedSource source(640, 480);
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    int shown = 0;
    const RecordingReport report = RunRecording(source, Params(path), recording, elapsed,
                                                StopAtShown(recording, stopAtShown, &shown));
    QCOMPARE(report.end, RecordingEnd::Stopped);
    QVERIFY(!report.EndedItself());
    QCOMPARE(shown, stopAtShown);
    QCOMPARE(report.framesWritten, written);
    if (written == 0) {
        // Stopped within the warm-up: no recording, no empty file to be listed, and why.
        QVERIFY(!report.FileWritten());
        QVERIFY(!fs::exists(path));
        QCOMPARE(QString::fromStdString(report.status), QString(kNothingRecordedText));
        QVERIFY(report.message.empty());
        return;
    }
    QVERIFY(report.FileWritten());
    QVERIFY(report.status.empty());
    QVERIFY(fs::exists(path));
    cv::Mat first;
    const FileFacts facts = InspectVideo(path, &first);
    QCOMPARE(facts.framesRead, written);
    QCOMPARE(facts.fourcc, std::string("WMV2"));
    // The first frame in the file is the 17th read (number 16).
    QCOMPARE(NumberedSource::FrameNumber(first), 16);
}

void TestVideoCore::cameraThatGivesNothingLeavesNoFile() {
    TestFolder folder;
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    NumberedSource source(320, 240);
    source.m_emptyEvery = 1;  // opened, but no read brings a picture
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    RecordingParams params = Params(path, 320, 240);
    params.frameLimit = 60;
    const RecordingReport report = RunRecording(source, params, recording, elapsed, {});
    QCOMPARE(report.end, RecordingEnd::FrameLimit);
    QCOMPARE(report.emptyFrames, 61);
    QCOMPARE(report.framesWritten, 0);
    QVERIFY(!report.FileWritten());
    QVERIFY(!fs::exists(path));
    QCOMPARE(QString::fromStdString(report.status), QString(kNothingRecordedText));
}

void TestVideoCore::recordingTakesTheCamerasRate_data() {
    QTest::addColumn<double>("cameraFps");  // 0: a source without a pace of its own
    QTest::addColumn<double>("fileFps");
    QTest::addColumn<int>("loopMs");  // more work a frame than the camera's pace leaves
    QTest::newRow("a 25 fps camera on a setting of 30") << 25.0 << 25.0 << 0;
    QTest::newRow("a 15 fps camera (a dark room)") << 15.0 << 15.0 << 0;
    QTest::newRow("30 fps as set") << 30.0 << 30.0 << 0;
    QTest::newRow("29 fps: within 5 %, the setting's") << 29.0 << 30.0 << 0;
    QTest::newRow("no pace of its own: the setting's") << 0.0 << 30.0 << 0;
    // Its pictures queue up (a network camera): the loop measures itself, not the camera.
    QTest::newRow("a loop slower than a 30 fps camera: the setting's") << 30.0 << 30.0 << 50;
}

// The rate the camera delivers over the warm-up is the file's: a 25 fps camera on a setting of
// 30 gives a 25 fps file that lasts as long as the recording did, and a warning naming both.
void TestVideoCore::recordingTakesTheCamerasRate() {
    QFETCH(double, cameraFps);
    QFETCH(double, fileFps);
    QFETCH(int, loopMs);
    TestFolder folder;
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    NumberedSource source(320, 240);
    source.m_fps = cameraFps;
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    RecordingParams params = Params(path, 320, 240);
    params.frameLimit = kUnwrittenFrames + 30;
    ScriptedMessages messages;
    RecordingHooks hooks;
    if (loopMs > 0)
        hooks.show = [loopMs](const cv::Mat&, const FrameStamp&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(loopMs));
        };
    const RecordingReport report = RunRecording(source, params, recording, elapsed, hooks);
    QCOMPARE(report.end, RecordingEnd::FrameLimit);
    QCOMPARE(report.fileFps, fileFps);
    if (loopMs > 0)
        QVERIFY2(report.measuredFps < 25, qPrintable(QString::number(report.measuredFps)));
    else if (cameraFps > 0)
        QVERIFY2(std::abs(report.measuredFps - cameraFps) < 0.05 * cameraFps,
                 qPrintable(QString::number(report.measuredFps)));
    else
        QCOMPARE(report.measuredFps, 0.0);
    const std::vector<std::string> statuses = messages.Statuses();
    if (fileFps != params.fps) {
        QCOMPARE(report.rateWarning, CameraRateWarningText(30, fileFps));
        QVERIFY2(report.rateWarning.find(RateText(fileFps) + " frames a second, not the 30") !=
                     std::string::npos,
                 report.rateWarning.c_str());
        QCOMPARE(statuses, std::vector<std::string>{report.rateWarning});
    } else {
        QVERIFY(report.rateWarning.empty());
        QVERIFY(statuses.empty());
    }
    const FileFacts facts = InspectVideo(path);
    QCOMPARE(facts.fps, fileFps);
    QCOMPARE(facts.framesRead, report.framesWritten);
    QCOMPARE(facts.countProperty, report.framesWritten);
    QCOMPARE(VideoFileSeconds(path), static_cast<float>(report.framesWritten / fileFps));
}

void TestVideoCore::fileRates_data() {
    QTest::addColumn<double>("setting");
    QTest::addColumn<double>("measured");
    QTest::addColumn<double>("recorded");  // RecordingFileRate
    QTest::addColumn<double>("stored");    // StoredVideoRate of a file telling the measured rate
    QTest::newRow("unknown") << 30.0 << 0.0 << 30.0 << 30.0;
    QTest::newRow("29.97 on 30") << 30.0 << 29.97 << 30.0 << 30.0;
    QTest::newRow("4.9 % under") << 30.0 << 28.53 << 30.0 << 28.53;
    QTest::newRow("24.7 on 30: whole frames") << 30.0 << 24.7 << 25.0 << 24.7;
    QTest::newRow("7.4 on 30: half frames below 20") << 30.0 << 7.4 << 7.5 << 7.4;
    QTest::newRow("61 on 30") << 30.0 << 61.2 << 61.0 << 61.2;
    QTest::newRow("beyond any camera") << 30.0 << 900.0 << 240.0 << 30.0;
    QTest::newRow("not a number") << 30.0 << std::nan("") << 30.0 << 30.0;
}

void TestVideoCore::fileRates() {
    QFETCH(double, setting);
    QFETCH(double, measured);
    QFETCH(double, recorded);
    QFETCH(double, stored);
    QCOMPARE(RecordingFileRate(setting, measured), recorded);
    QCOMPARE(StoredVideoRate(measured, setting), stored);
}

void TestVideoCore::cameraRateMeter_data() {
    // Milliseconds between the pictures a warm-up measures (after the two it leaves out), of a
    // 60 fps camera on a setting of 60, and the rate it tells (0: none, the setting's).
    QTest::addColumn<std::vector<double>>("intervals");
    QTest::addColumn<double>("rate");
    const double t = 1000.0 / 60;
    const std::vector<double> steady(13, t);
    QTest::newRow("steady") << steady << 60.0;
    std::vector<double> burst(5, 4.0);  // its buffer, read as fast as it decodes
    burst.insert(burst.end(), 9, t);
    QTest::newRow("a burst first") << burst << 60.0;
    std::vector<double> slowFirst = steady;
    slowFirst[0] = 400;
    QTest::newRow("a slow first picture") << slowFirst << 60.0;
    std::vector<double> loaded = steady;
    for (std::size_t k = 2; k + 1 < loaded.size(); k += 4) {
        // A read held up by the machine, and the picture that waited meanwhile at once.
        loaded[k] = t + 12;
        loaded[k + 1] = t - 12;
    }
    // Too few pictures after the last quick one: the setting's, until the check at the end.
    QTest::newRow("a loaded machine") << loaded << 0.0;
    std::vector<double> jitter;
    for (int k = 0; k < 13; ++k)
        jitter.push_back(t + (k % 3 - 1) * 5.0);
    QTest::newRow("jitter") << jitter << 60.0;
    // A burst the warm-up does not see the end of tells nothing: the setting's, until the check
    // at the end.
    QTest::newRow("a burst as long as the warm-up") << std::vector<double>(13, 4.0) << 0.0;
    std::vector<double> late(8, 4.0);
    late.insert(late.end(), 5, t);
    QTest::newRow("too few after the burst") << late << 0.0;
}

void TestVideoCore::cameraRateMeter() {
    QFETCH(std::vector<double>, intervals);
    QFETCH(double, rate);
    CameraRateMeter meter(60);
    auto at = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    meter.Add(at, {});
    for (const double ms : intervals) {
        const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(ms));
        at += step;
        meter.Add(at, step);
    }
    if (rate == 0)
        QCOMPARE(meter.Rate(), 0.0);
    else
        QVERIFY2(std::abs(meter.Rate() - rate) < 0.01 * rate,
                 qPrintable(QString::number(meter.Rate())));
}

namespace {
// A camera whose picture n is read at due(n) seconds after its first, and taken at taken(n): a
// camera with its own clock (a local camera's driver) tells that time when stamps is set.
class TimedSource : public NumberedSource {
public:
    TimedSource(std::function<double(int)> due, std::function<double(int)> taken, bool stamps)
        : NumberedSource(320, 240),
          m_due(std::move(due)),
          m_taken(std::move(taken)),
          m_stamps(stamps) {}
    void Read(cv::Mat& frame) override {
        const int n = m_next;
        if (n == 0)
            m_begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(
            m_begin + std::chrono::microseconds(static_cast<long long>(1e6 * m_due(n))));
        m_takenAt = m_taken(n);
        NumberedSource::Read(frame);
    }
    bool Paced() const override { return true; }
    double StreamSeconds() const override { return m_stamps ? 1000 + m_takenAt : -1; }

private:
    std::function<double(int)> m_due, m_taken;
    bool m_stamps;
    double m_takenAt = 0;
    std::chrono::steady_clock::time_point m_begin{};
};

std::vector<int> FrameNumbersOf(const std::string& path) {
    std::vector<int> numbers;
    cv::VideoCapture video(path);
    cv::Mat frame;
    while (video.read(frame))
        numbers.push_back(NumberedSource::FrameNumber(frame));
    return numbers;
}
}  // namespace

void TestVideoCore::warmUpTakesTheSourcesOwnTimes_data() {
    QTest::addColumn<double>("readFps");  // the pace its pictures are read at
    QTest::addColumn<int>("slowFirst");   // ms the first picture kept the read waiting
    // A backlog the camera buffered while it opened, drained a little faster than it fills.
    QTest::newRow("a backlog drained at 66 fps") << 66.0 << 0;
    QTest::newRow("a slow first picture, the rest at once") << 120.0 << 400;
}

// A 60 fps camera that stamps its pictures (a local camera's driver, the demo camera) is measured
// by its stamps: however its pictures are read, the file is written at 60.
void TestVideoCore::warmUpTakesTheSourcesOwnTimes() {
    QFETCH(double, readFps);
    QFETCH(int, slowFirst);
    TestFolder folder;
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    TimedSource source([=](int n) { return slowFirst / 1000.0 + n / readFps; },
                       [](int n) { return n / 60.0; }, true);
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    RecordingParams params = Params(path, 320, 240);
    params.fps = 60;
    params.frameLimit = kUnwrittenFrames + 40;
    ScriptedMessages messages;
    const RecordingReport report = RunRecording(source, params, recording, elapsed, {});
    QCOMPARE(report.end, RecordingEnd::FrameLimit);
    QVERIFY2(std::abs(report.measuredFps - 60) < 0.5,
             qPrintable(QString::number(report.measuredFps)));
    QCOMPARE(report.fileFps, 60.0);
    QVERIFY(report.rateWarning.empty());
    QVERIFY(messages.Statuses().empty());
    QCOMPARE(InspectVideo(path).fps, 60.0);
}

void TestVideoCore::deliveredRate_data() {
    // Milliseconds between the pictures of a recording, and the rate they were delivered at.
    QTest::addColumn<std::vector<double>>("intervals");
    QTest::addColumn<double>("rate");
    const double t = 1000.0 / 60;
    QTest::newRow("steady 60 for 10 s") << std::vector<double>(600, t) << 60.0;
    std::vector<double> backlog(200, 1000.0 / 66);  // 3 s of a backlog drained at 66
    backlog.insert(backlog.end(), 600, t);
    QTest::newRow("a backlog drained for 3 s of 13") << backlog << 60.0;
    std::vector<double> loaded(600, t);
    for (std::size_t k = 0; k + 2 < loaded.size(); k += 5) {
        // A read held up by the machine, and the two pictures that waited read at once.
        loaded[k] = 3 * t - 2;
        loaded[k + 1] = 1;
        loaded[k + 2] = 1;
    }
    QTest::newRow("a loaded machine") << loaded << 60.0;
    QTest::newRow("under a second") << std::vector<double>(50, t) << 0.0;
}

void TestVideoCore::deliveredRate() {
    QFETCH(std::vector<double>, intervals);
    QFETCH(double, rate);
    std::vector<double> seconds{5.0};
    for (const double ms : intervals)
        seconds.push_back(seconds.back() + ms / 1000);
    const double delivered = DeliveredRate(seconds);
    if (rate == 0)
        QCOMPARE(delivered, 0.0);
    else
        QVERIFY2(std::abs(delivered - rate) < 0.02 * rate, qPrintable(QString::number(delivered)));
}

void TestVideoCore::frameSlots_data() {
    // Milliseconds between the pictures of a 30 fps file's source, and how often the last picture
    // is written again before each.
    QTest::addColumn<std::vector<double>>("intervals");
    QTest::addColumn<bool>("stamped");
    QTest::addColumn<std::vector<int>>("repeats");
    // The arrival after which the capture had waited for the writer (-1: none), and the slots
    // then left empty.
    QTest::addColumn<int>("heldUpAt");
    QTest::addColumn<int>("leftEmpty");
    const double t = 1000.0 / 30;
    QTest::newRow("steady") << std::vector<double>{t, t, t} << true << std::vector<int>{0, 0, 0, 0}
                            << -1 << 0;
    QTest::newRow("jitter") << std::vector<double>{t + 15, t - 15, t + 10} << false
                            << std::vector<int>{0, 0, 0, 0} << -1 << 0;
    QTest::newRow("a 0.3 s gap, stamped: filled before the picture after it")
        << std::vector<double>{t, t + 300, t} << true << std::vector<int>{0, 0, 9, 0} << -1 << 0;
    QTest::newRow("a 0.3 s gap, by the reads: filled once the pace is back")
        << std::vector<double>{t, t + 300, t} << false << std::vector<int>{0, 0, 0, 9} << -1 << 0;
    QTest::newRow("one picture missed, stamped")
        << std::vector<double>{t, 2 * t, t} << true << std::vector<int>{0, 0, 1, 0} << -1 << 0;
    QTest::newRow("one read late: a read held up as likely as a picture missed")
        << std::vector<double>{t, 2 * t, t} << false << std::vector<int>{0, 0, 0, 0} << -1 << 0;
    QTest::newRow("a read held up, and the pictures that waited read at once")
        << std::vector<double>{t, 3 * t, 1, 1, t} << false << std::vector<int>{0, 0, 0, 0, 0, 0}
        << -1 << 0;
    QTest::newRow("a camera a little slower than the file")
        << std::vector<double>(6, 1.4 * t) << true << std::vector<int>(7, 0) << -1 << 0;
    QTest::newRow("a second at most")
        << std::vector<double>{t, 2000, t} << true << std::vector<int>{0, 0, 30, 0} << -1 << 0;
    QTest::newRow("a 0.3 s gap the capture's wait for the writer opened, stamped")
        << std::vector<double>{t, t + 300, t} << true << std::vector<int>{0, 0, 0, 0} << 2 << 9;
    QTest::newRow("a 0.3 s gap the capture's wait for the writer opened, by the reads")
        << std::vector<double>{t, t + 300, t} << false << std::vector<int>{0, 0, 0, 0} << 2 << 9;
    QTest::newRow("a wait without a gap")
        << std::vector<double>{t, t, t} << true << std::vector<int>{0, 0, 0, 0} << 2 << 0;
}

void TestVideoCore::frameSlots() {
    QFETCH(std::vector<double>, intervals);
    QFETCH(bool, stamped);
    QFETCH(std::vector<int>, repeats);
    QFETCH(int, heldUpAt);
    QFETCH(int, leftEmpty);
    FrameSlots fill(30, stamped);
    double at = 50;
    std::vector<int> got{fill.Arrive(at)};
    for (const double ms : intervals) {
        const bool heldUp = int(got.size()) == heldUpAt;
        got.push_back(fill.Arrive(at += ms / 1000, heldUp));
    }
    QCOMPARE(got, repeats);
    QCOMPARE(fill.LeftEmpty(), static_cast<long long>(leftEmpty));
    long long total = 0;
    for (const int k : repeats)
        total += k;
    QCOMPARE(fill.Repeated(), total);
}

void TestVideoCore::aShortGapKeepsTheFilesTime_data() {
    QTest::addColumn<bool>("stamped");
    QTest::newRow("a camera that stamps its pictures") << true;
    QTest::newRow("a camera timed by its reads") << false;
}

// A camera that skips 0.3 s of pictures mid-recording: the file's time stays true across the gap
// (the last picture before it, or the first after it, written in the slots it left), and the
// status says so.
void TestVideoCore::aShortGapKeepsTheFilesTime() {
    QFETCH(bool, stamped);
    TestFolder folder;
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    constexpr int kGapAt = 40;  // the first picture after the gap
    const auto due = [](int n) { return n / 30.0 + (n >= kGapAt ? 0.3 : 0.0); };
    TimedSource source(due, due, stamped);
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    RecordingParams params = Params(path, 320, 240);
    params.frameLimit = kUnwrittenFrames + 60;
    ScriptedMessages messages;
    const RecordingReport report = RunRecording(source, params, recording, elapsed, {});
    QCOMPARE(report.end, RecordingEnd::FrameLimit);
    QCOMPARE(report.fileFps, 30.0);
    QCOMPARE(report.framesRepeated, 9);
    QCOMPARE(report.framesWritten, report.framesQueued);
    QCOMPARE(report.status, RepeatedFramesText(9));
    // The file lasts as long as its pictures took to come.
    const std::vector<int> numbers = FrameNumbersOf(path);
    QCOMPARE(int(numbers.size()), report.framesWritten);
    QVERIFY2(std::abs((report.framesWritten - 1) / 30.0 - report.fileSeconds) < 1.5 / 30,
             qPrintable(
                 QString("%1 frames over %2 s").arg(report.framesWritten).arg(report.fileSeconds)));
    // Picture 39 (stamped) or 40 (by the reads) stands in the gap's slots; the rest in order.
    const int held = stamped ? kGapAt - 1 : kGapAt;
    const int from = kGapAt - 1 - kUnwrittenFrames;
    for (int k = 0; k < int(numbers.size()); ++k) {
        const int n = kUnwrittenFrames + k - (k > from + 9 ? 9 : k > from ? k - from : 0);
        const int expected = k > from && k <= from + 9 ? held : n;
        QCOMPARE(numbers[k], expected % 64);
    }
}

namespace {
// A file writer that keeps nothing, and stops at the first picture it is given again (a gap's
// repeat) until it is let go: a writer fallen behind, which the capture has to wait for.
class HeldWriter : public VideoFileWriter {
public:
    struct Hold {
        std::mutex mutex;
        std::condition_variable letGoChanged;
        bool letGo = false;             // guarded by mutex
        std::atomic<bool> held{false};  // the writer stopped at the repeat
        std::function<void()> atRepeat;
    };
    explicit HeldWriter(Hold& hold) : m_hold(hold) {}
    bool Open(const std::string& path, const char*, double, cv::Size) override {
        // The writer's room check looks at the file.
        return std::ofstream(path).good();
    }
    void Write(const cv::Mat& frame) override {
        const int n = NumberedSource::FrameNumber(frame);
        if (n == m_last && !m_repeated) {
            m_repeated = true;
            if (m_hold.atRepeat)
                m_hold.atRepeat();
            m_hold.held = true;
            std::unique_lock lock(m_hold.mutex);
            m_hold.letGoChanged.wait(lock, [this] { return m_hold.letGo; });
        }
        m_last = n;
    }
    void Release() override {}
    int Error() const override { return 0; }

private:
    Hold& m_hold;
    int m_last = -1;
    bool m_repeated = false;
};
}  // namespace

void TestVideoCore::aWriterBehindIsNotFedRepeats_data() {
    QTest::addColumn<bool>("stopAtRepeat");
    QTest::newRow("stopped while a fill waits for the writer") << true;
    QTest::newRow("the gaps its waits opened are left empty") << false;
}

// From picture 20 on, every picture a camera stamps comes a second after the one before, as when
// a capture waits for a writer that fell behind; the writer is held at the first repeat. A stop
// ends the fill that waits, and a gap after such a wait is not filled: its repeats would hold the
// capture up longer still, and the recording would never catch up.
void TestVideoCore::aWriterBehindIsNotFedRepeats() {
    QFETCH(bool, stopAtRepeat);
    TestFolder folder;
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    constexpr int kGapsFrom = 20;
    const auto taken = [](int n) {
        return n < kGapsFrom ? n / 30.0 : (kGapsFrom - 1) / 30.0 + (n - kGapsFrom + 1);
    };
    TimedSource source([](int) { return 0.0; }, taken, true);
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    HeldWriter::Hold hold;
    if (stopAtRepeat)
        hold.atRepeat = [&recording] { recording = false; };
    RecordingParams params = Params(path, 320, 240);
    // Three gaps of a second: pictures 20, 21 and 22.
    params.frameLimit = stopAtRepeat ? kRecordingFrameLimit : kGapsFrom + 2;
    params.newWriter = [&hold] { return std::make_unique<HeldWriter>(hold); };
    ScriptedMessages messages;
    RecordingReport report;
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        report = RunRecording(source, params, recording, elapsed, {});
        done = true;
    });
    QTRY_VERIFY(hold.held);
    {
        std::lock_guard lock(hold.mutex);
        hold.letGo = true;
    }
    hold.letGoChanged.notify_all();
    QTRY_VERIFY(done);
    recorder.join();
    QCOMPARE(report.fileFps, 30.0);
    QCOMPARE(report.framesWritten, report.framesQueued);
    // A second's gap owes 29 repeats.
    if (stopAtRepeat) {
        QCOMPARE(report.end, RecordingEnd::Stopped);
        QVERIFY2(report.framesRepeated < 29, qPrintable(QString::number(report.framesRepeated)));
    } else {
        QCOMPARE(report.end, RecordingEnd::FrameLimit);
        QVERIFY2(report.slotsLeftEmpty >= 29, qPrintable(QString::number(report.slotsLeftEmpty)));
        QCOMPARE(report.framesRepeated + report.slotsLeftEmpty, 3 * 29);
    }
}

void TestVideoCore::burstingCameraKeepsItsRate_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("burst");  // frames the camera has buffered when it opens
    QTest::addColumn<bool>("loaded");
    QTest::newRow("720p60, a burst first") << 1280 << 720 << 60 << 30 << false;
    QTest::newRow("720p60, a burst first, a loaded machine") << 1280 << 720 << 60 << 30 << true;
    QTest::newRow("480p30, a burst first") << 640 << 480 << 30 << 15 << false;
}

// A camera's buffered pictures come first, as fast as they are decoded, and a loaded machine
// delays reads: the camera's rate is still the setting's, and the file plays in real time.
void TestVideoCore::burstingCameraKeepsItsRate() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, fps);
    QFETCH(int, burst);
    QFETCH(bool, loaded);
    TestFolder folder;
    MjpegServer::Options options;
    options.width = width;
    options.height = height;
    options.fps = fps;
    options.burstFirst = burst;
    options.encodeFirst = true;
    MjpegServer server(options);
    QVERIFY(server.Start());
    g_settings.SetText(kSlotCameraNumber, "9");
    g_settings.SetText(kSlotIpCameraAddress, server.Url());
    // A busy thread beside the recording for as long as it runs.
    std::atomic<bool> busy{loaded};
    std::thread load([&busy] {
        volatile unsigned spin = 0;
        while (busy)
            spin = spin + 1;
    });
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    RecordingParams params = Params(path, width, height);
    params.fps = fps;
    CameraSource source(nullptr, false);
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    ScriptedMessages messages;
    RecordingReport report;
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        report = RunRecording(source, params, recording, elapsed, {});
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(elapsed >= 1000 * (kRateRecheckSeconds + 3) || done, 60000);
    recording = false;
    recorder.join();
    busy = false;
    load.join();
    QCOMPARE(report.end, RecordingEnd::Stopped);
    qInfo("warm-up %.2f fps, file begun at %.2f, frames came at %.2f, timed anew at %.2f",
          report.measuredFps, report.fileFps, report.deliveredFps, report.retimeFps);
    // As the window does once the recording is listed.
    bool told = false;
    RetimeRecordingFile(path, report, told);
    // The burst is never taken for a faster camera, nor told as one.
    QVERIFY2(report.fileFps <= fps, qPrintable(QString::number(report.fileFps)));
    for (const std::string& status : messages.Statuses())
        QVERIFY2(status.find("not the " + std::to_string(fps)) == std::string::npos ||
                     report.fileFps < fps,
                 status.c_str());
    // The file tells every reader its rate and its frames.
    const FileFacts facts = InspectVideo(path);
    QCOMPARE(facts.fps, report.fileFps);
    QCOMPARE(facts.framesRead, report.framesWritten);
    QCOMPARE(facts.countProperty, report.framesWritten);
    if (report.rateWarning.empty())
        QCOMPARE(report.fileFps, double(fps));
}

namespace {
// A camera that changes its pace after its first pictures (its exposure lengthened as the room
// was darkened).
class SlowingSource : public NumberedSource {
public:
    SlowingSource(double first, double then, int changeAt)
        : NumberedSource(320, 240), m_first(first), m_then(then), m_changeAt(changeAt) {}
    void Read(cv::Mat& frame) override {
        const int n = m_next;
        if (n == 0)
            m_begin = std::chrono::steady_clock::now();
        const double due =
            n < m_changeAt ? n / m_first : m_changeAt / m_first + (n - m_changeAt) / m_then;
        std::this_thread::sleep_until(m_begin +
                                      std::chrono::microseconds(static_cast<long long>(1e6 * due)));
        NumberedSource::Read(frame);
    }
    bool Paced() const override { return true; }

private:
    double m_first, m_then;
    int m_changeAt;
    std::chrono::steady_clock::time_point m_begin{};
};
}  // namespace

void TestVideoCore::recordingIsTimedAnewAtTheRateItsFramesCame_data() {
    QTest::addColumn<double>("then");  // the camera's rate after its first 20 pictures
    QTest::newRow("slowed from 30 to 20 after the warm-up") << 20.0;
    QTest::newRow("a steady 30: left as written") << 30.0;
}

// The warm-up tells the rate the file is begun at; the whole recording is checked against the
// rate its frames came at, and a file that would not play in real time is timed anew: as a job
// of its own after the recording has ended, not on the way out of "stop".
void TestVideoCore::recordingIsTimedAnewAtTheRateItsFramesCame() {
    QFETCH(double, then);
    TestFolder folder;
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    SlowingSource source(30, then, 20);
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    RecordingParams params = Params(path, 320, 240);
    params.frameLimit = 200;
    ScriptedMessages messages;
    RecordingReport report = RunRecording(source, params, recording, elapsed, {});
    QCOMPARE(report.end, RecordingEnd::FrameLimit);
    QVERIFY(report.fileSeconds >= kRateRecheckSeconds);
    QCOMPARE(InspectVideo(path).fps, 30.0);
    QVERIFY(messages.Statuses().empty());
    QCOMPARE(report.retimeFps > 0, then != 30);
    bool told = false;
    const std::string status = RetimeRecordingFile(path, report, told);
    QCOMPARE(told, then != 30);
    QCOMPARE(status, report.rateWarning);
    QCOMPARE(report.retimeFps, 0.0);
    const FileFacts facts = InspectVideo(path);
    QCOMPARE(facts.fps, report.fileFps);
    QCOMPARE(facts.framesRead, report.framesWritten);
    QCOMPARE(facts.countProperty, report.framesWritten);
    const double plays = (report.framesWritten - 1) / facts.fps;
    QVERIFY2(std::abs(plays - report.fileSeconds) < 0.05 * report.fileSeconds,
             qPrintable(QString("plays %1 s of %2 s at %3 (%4)")
                            .arg(plays)
                            .arg(report.fileSeconds)
                            .arg(report.fileFps)
                            .arg(QString::fromStdString(report.rateWarning))));
    // The frames are all there, in their order.
    cv::Mat first;
    InspectVideo(path, &first);
    QCOMPARE(NumberedSource::FrameNumber(first), (200 + 1 - report.framesWritten) % 64);
    if (then == 30) {
        QCOMPARE(report.fileFps, 30.0);
        QVERIFY(report.rateWarning.empty());
        QVERIFY(messages.Statuses().empty());
    } else {
        QVERIFY(report.fileFps < 25);
        QCOMPARE(report.rateWarning, CameraRateWarningText(30, report.fileFps));
    }
}

void TestVideoCore::recordingEndsWhenTheCameraGivesNoPicture_data() {
    QTest::addColumn<int>("garbageFrom");  // the camera's first part that does not decode
    QTest::addColumn<bool>("stopCamera");  // the camera goes away after its first pictures
    QTest::newRow("stopped mid-recording") << -1 << true;
    QTest::newRow("garbage mid-recording") << 60 << false;
    QTest::newRow("garbage only") << 0 << false;
}

// A camera that gives no picture any more (gone, or sending what does not decode) is told while
// it is silent, and ends the recording a few seconds on, its file kept and named; pictures never
// resume into the same file after a gap.
void TestVideoCore::recordingEndsWhenTheCameraGivesNoPicture() {
    QFETCH(int, garbageFrom);
    QFETCH(bool, stopCamera);
    TestFolder folder;
    MjpegServer::Options options;
    options.width = 320;
    options.height = 240;
    options.fps = 30;
    options.garbageFrom = garbageFrom;
    MjpegServer server(options);
    QVERIFY(server.Start());
    g_settings.SetText(kSlotCameraNumber, "9");
    g_settings.SetText(kSlotIpCameraAddress, server.Url());
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    const RecordingParams params = Params(path, 320, 240);
    CameraSource source(nullptr, false);
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    std::atomic<int> shown{0};
    RecordingHooks hooks;
    hooks.show = [&](const cv::Mat&, const FrameStamp&) { ++shown; };
    ScriptedMessages messages;
    RecordingReport report;
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        report = RunRecording(source, params, recording, elapsed, hooks);
        done = true;
    });
    if (stopCamera) {
        QTRY_VERIFY_WITH_TIMEOUT(shown >= 60, 20000);
        server.Stop();
    }
    // It ends by itself; a recording that would run on is stopped here, and fails below.
    QTRY_VERIFY_WITH_TIMEOUT(done, params.cameraLostMs + 15000);
    recording = false;
    recorder.join();
    QCOMPARE(report.end, RecordingEnd::CameraLost);
    QVERIFY(report.EndedItself());
    QVERIFY(!recording);
    const bool kept = garbageFrom != 0;
    QCOMPARE(report.FileWritten(), kept);
    QCOMPARE(fs::exists(path), kept);
    QCOMPARE(report.message, CameraLostText(path, params.cameraLostMs, kept));
    QVERIFY2(report.status.find("the camera gave no picture for 5 seconds") != std::string::npos,
             report.status.c_str());
    const std::vector<std::string> statuses = messages.Statuses();
    QCOMPARE(std::count(statuses.begin(), statuses.end(), NoPictureText(params.cameraLostMs)),
             std::ptrdiff_t(1));
    if (kept) {
        const FileFacts facts = InspectVideo(path);
        QCOMPARE(facts.framesRead, report.framesWritten);
        QCOMPARE(facts.countProperty, report.framesWritten);
    }
}

void TestVideoCore::frameLimitEndsRecording() {
    TestFolder folder;
    const std::string path = folder.File("limit.wmv").string();
    NumberedSource source(320, 240);
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    RecordingParams params = Params(path, 320, 240);
    params.frameLimit = 40;
    const RecordingReport report = RunRecording(source, params, recording, elapsed, {});
    QCOMPARE(report.end, RecordingEnd::FrameLimit);
    QVERIFY(!recording);
    QCOMPARE(report.passes, 41);
    QCOMPARE(report.framesWritten, 40 - 15);
    QCOMPARE(InspectVideo(path).framesRead, 25);
}

void TestVideoCore::emptyFramesAreNotWritten() {
    TestFolder folder;
    const std::string path = folder.File("gaps.wmv").string();
    NumberedSource source(320, 240);
    source.m_emptyEvery = 4;  // reads 3, 7, 11, ... bring nothing
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    RecordingParams params = Params(path, 320, 240);
    params.frameLimit = 47;  // passes 0..47
    int shown = 0;
    RecordingHooks hooks;
    hooks.show = [&](const cv::Mat& frame, const FrameStamp&) {
        QVERIFY(!frame.empty());
        ++shown;
    };
    const RecordingReport report = RunRecording(source, params, recording, elapsed, hooks);
    QCOMPARE(report.passes, 48);
    QCOMPARE(report.emptyFrames, 12);
    QCOMPARE(shown, 36);
    // Passes 16..47 hold 32 reads, 8 of them empty.
    QCOMPARE(report.framesWritten, 24);
    QCOMPARE(InspectVideo(path).framesRead, 24);
}

void TestVideoCore::wrongHeightFramesAreWritten() {
    TestFolder folder;
    const std::string path = folder.File("wide.wmv").string();
    NumberedSource source(400, 240);  // the height matches, so the frame is shown unscaled
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    RecordingParams params = Params(path, 320, 240);
    params.frameLimit = 20;
    QSize shownSize;
    RecordingHooks hooks;
    hooks.show = [&](const cv::Mat& frame, const FrameStamp&) {
        shownSize = QSize(frame.cols, frame.rows);
    };
    const RecordingReport report = RunRecording(source, params, recording, elapsed, hooks);
    QCOMPARE(shownSize, QSize(400, 240));
    const FileFacts facts = InspectVideo(path);
    QCOMPARE(facts.width, 320);
    QCOMPARE(facts.framesRead, report.framesWritten);
    QCOMPARE(facts.framesRead, 5);
}

void TestVideoCore::liveViewThenRecordingFromNetworkCamera() {
    TestFolder folder;
    MjpegServer server({640, 480, 30});
    QVERIFY(server.Start());
    g_settings.SetText(kSlotCameraNumber, "9");
    g_settings.SetText(kSlotIpCameraAddress, server.Url());
    g_settings.SetText(kSlotSensorMode, "3");
    QVERIFY(IsAcceptableCameraAddress(server.Url()));

    // Live view: a few frames, then stopped by clearing the flag as the UI does.
    CameraSource liveSource;
    std::atomic<bool> liveRunning{true};
    std::atomic<int> liveShown{0};
    std::thread live([&] {
        RunLiveView(liveSource, liveRunning, [&](const cv::Mat& frame, const FrameStamp& stamp) {
            if (frame.cols == 640 && frame.rows == 480 && stamp.smooth && !stamp.grid)
                ++liveShown;
        });
        liveSource.Release();
    });
    QTRY_VERIFY_WITH_TIMEOUT(liveShown >= 5, 10000);
    liveRunning = false;
    live.join();

    // The recording opens the camera again.
    const std::string path =
        UnusedRecordingPath(folder.Path().string(), "", 123, std::time(nullptr));
    CameraSource source;
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    int shown = 0;
    const RecordingReport report =
        RunRecording(source, Params(path), recording, elapsed, StopAtShown(recording, 40, &shown));
    QCOMPARE(report.end, RecordingEnd::Stopped);
    QCOMPARE(server.Connections(), 2);
    QCOMPARE(report.framesWritten, 40 - 1 - 16);
    QVERIFY(elapsed > 0);

    cv::Mat first;
    const FileFacts facts = InspectVideo(path, &first);
    QVERIFY(facts.opened);
    QCOMPARE(facts.fourcc, std::string("WMV2"));
    QCOMPARE(facts.width, 640);
    QCOMPARE(facts.height, 480);
    // The camera's 30, unless the loop ran slower than it (a sanitizer's build on a busy
    // machine): then the rate it kept up.
    QCOMPARE(facts.fps, report.fileFps);
    if (report.rateWarning.empty())
        QCOMPARE(facts.fps, 30.0);
    QCOMPARE(facts.framesRead, 23);
    QCOMPARE(facts.countProperty, 23);
    // Caption boxes with text, and the head figure, burned into the written frame.
    QVERIFY(MeanLevel(first, cv::Rect(4, 461, 130, 1)) > 220);     // ID box above the text
    QVERIFY(DarkPixels(first, cv::Rect(2, 461, 110, 17)) > 40);    // "ID:00000123"
    QVERIFY(DarkPixels(first, cv::Rect(387, 461, 245, 17)) > 80);  // the date
    QVERIFY(MeanLevel(first, cv::Rect(0, 0, 4, 4)) > 230);         // figure background
    QVERIFY(std::fabs(MeanLevel(first, cv::Rect(56, 48, 6, 6)) - 200) < 20);  // the disc
    QVERIFY(DarkPixels(first, cv::Rect(10, 41, 64, 3), 120) > 40);            // the equator
    // The camera's picture outside the figure and the captions.
    const cv::Rect band(100, 50, 500, 40);
    const cv::Mat sent = MjpegServer::MakeFrame(0, 640, 480);
    QVERIFY(cv::norm(cv::mean(first(band)), cv::mean(sent(band))) < 10);
}

void TestVideoCore::liveViewShowsEveryPassWithoutPictures_data() {
    QTest::addColumn<QString>("sensorMode");
    QTest::newRow("by hand: the grid") << "0";
    QTest::newRow("phone: no grid") << "3";
}

void TestVideoCore::liveViewShowsEveryPassWithoutPictures() {
    QFETCH(QString, sensorMode);
    g_settings.SetText(kSlotSensorMode, sensorMode.toStdString());
    NumberedSource source(320, 240);
    source.m_opens = false;
    source.m_emptyEvery = 1;  // a camera that gives nothing
    std::atomic<bool> running{true};
    int passes = 0;
    int gridded = 0;
    RunLiveView(source, running, [&](const cv::Mat& frame, const FrameStamp& stamp) {
        QVERIFY(frame.empty());
        ++passes;
        gridded += stamp.grid;
        if (passes == 5)
            running = false;
    });
    QCOMPARE(passes, 5);
    QCOMPARE(gridded, sensorMode == "0" ? 5 : 0);
}

namespace {
// A writer's queue fed frames it cannot encode (16 bits a sample): the encoder throws on its
// thread.
void PushUnencodable(FrameWriterQueue& writer, int count) {
    for (int n = 0; n < count; ++n)
        writer.Push(cv::Mat(240, 320, CV_16UC3, cv::Scalar::all(n)));
}
}  // namespace

void TestVideoCore::writerQueueSurvivesAnEncoderError() {
    TestFolder folder;
    const std::string path = folder.File("broken.wmv").string();
    FrameWriterQueue writer;
    std::string reason;
    QVERIFY(writer.Open(path, 30, cv::Size(320, 240), reason));
    // More than the queue holds: a push that waits for room must not wait for ever.
    PushUnencodable(writer, static_cast<int>(writer.Capacity()) * 3);
    QTRY_VERIFY(writer.Failed());
    QVERIFY2(writer.Failure().find("the video encoder failed") != std::string::npos,
             writer.Failure().c_str());
    writer.Close();
    QCOMPARE(writer.Written(), 0);
}

void TestVideoCore::errorsEndTheLoopsNotTheProgram() {
    TestFolder folder;
    ScriptedMessages messages;
    // The recording: what was written before the error is kept and closed.
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    NumberedSource source(320, 240);
    source.m_throwAt = 40;
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    bool loopEnded = false;
    RecordingHooks hooks;
    hooks.loopEnded = [&] { loopEnded = true; };
    const RecordingReport report =
        RunRecording(source, Params(path, 320, 240), recording, elapsed, hooks);
    QCOMPARE(report.end, RecordingEnd::Failed);
    QVERIFY(report.EndedItself());
    QVERIFY(!recording);
    QVERIFY(loopEnded);
    QCOMPARE(report.framesWritten, 40 - 16);
    QVERIFY(report.FileWritten());
    QCOMPARE(InspectVideo(path).framesRead, 40 - 16);
    const QString status = QString::fromStdString(report.status);
    QVERIFY2(status.contains(QString::fromStdString(path)), qPrintable(status));
    QVERIFY2(status.contains("the camera's buffer is gone"), qPrintable(status));

    // Before the first picture was written: no file.
    const std::string early = folder.File("0000012320250303090508.wmv").string();
    NumberedSource earlySource(320, 240);
    earlySource.m_throwAt = 3;
    recording = true;
    const RecordingReport none =
        RunRecording(earlySource, Params(early, 320, 240), recording, elapsed, {});
    QCOMPARE(none.end, RecordingEnd::Failed);
    QVERIFY(!none.FileWritten());
    QVERIFY(!fs::exists(early));
    QVERIFY(QString::fromStdString(none.status).contains("Nothing was recorded"));

    // The live view: the error is told, the loop ends and asks not to be started again.
    NumberedSource liveSource(320, 240);
    liveSource.m_throwAt = 7;
    std::atomic<bool> running{true};
    int liveShown = 0;
    RunLiveView(liveSource, running, [&](const cv::Mat&, const FrameStamp&) { ++liveShown; });
    QCOMPARE(liveShown, 7);
    QVERIFY(!running);
    QVERIFY(messages.Texts().empty());
    const std::vector<std::string> statuses = messages.Statuses();
    QCOMPARE(statuses.size(), std::size_t(1));
    QVERIFY2(QString::fromStdString(statuses[0]).contains("the camera's buffer is gone"),
             statuses[0].c_str());
}

void TestVideoCore::stalledCameraIsToldOnceAndOpenedAgain() {
    ScriptedMessages messages;
    MjpegServer server({320, 240, 30});
    QVERIFY(server.Start());
    g_settings.SetText(kSlotCameraNumber, "9");
    g_settings.SetText(kSlotIpCameraAddress, server.Url());
    std::atomic<bool> wanted{true};
    CameraSource source(&wanted);
    QVERIFY(source.Open());
    cv::Mat frame;
    for (int i = 0; i < 10; ++i) {
        source.Read(frame);
        QVERIFY(!frame.empty());
    }
    server.StallStreams(true);
    // The frames on their way are read, then a read waits no longer than the camera's time-out
    // and the stall is told once, however many reads follow.
    QElapsedTimer timer;
    timer.start();
    qint64 longestRead = 0;
    int emptyReads = 0;
    while (timer.elapsed() < 4000) {
        QElapsedTimer read;
        read.start();
        source.Read(frame);
        longestRead = std::max(longestRead, read.elapsed());
        if (frame.empty()) {
            ++emptyReads;
            QTest::qWait(10);
        }
    }
    QVERIFY(emptyReads > 10);
    QVERIFY2(longestRead < kCameraReadTimeoutMs + 500, qPrintable(QString::number(longestRead)));
    QCOMPARE(messages.Statuses(), std::vector<std::string>{kCameraStalledText});
    // Opened again while stalled (each attempt given up in time), and pictures come back.
    QVERIFY(server.Connections() >= 2);
    server.StallStreams(false);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            source.Read(frame);
            return !frame.empty();
        }(),
        10000);
    // Once the camera is no longer wanted it is not opened again.
    server.StallStreams(true);
    wanted = false;
    const int connections = server.Connections();
    timer.restart();
    while (timer.elapsed() < 2500) {
        source.Read(frame);
        QTest::qWait(10);
    }
    QCOMPARE(server.Connections(), connections);
    source.Release();
    server.StallStreams(false);
    QCOMPARE(messages.Statuses().size(), std::size_t(2));  // a second stall, told again
}

void TestVideoCore::cameraThatDoesNotOpen() {
    TestFolder folder;
    g_settings.SetText(kSlotCameraNumber, "9");
    g_settings.SetText(kSlotIpCameraAddress, "http://127.0.0.1:1/camera.mjpg");
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    CameraSource source;
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    bool started = false;
    RecordingHooks hooks;
    hooks.started = [&] { started = true; };
    const RecordingReport report = RunRecording(source, Params(path), recording, elapsed, hooks);
    QCOMPARE(report.end, RecordingEnd::CameraNotOpened);
    QCOMPARE(QString::fromStdString(report.message), QString("Camera Open-error!"));
    QVERIFY(!report.FileWritten());
    QVERIFY(started);  // the area turned white as the recording began
    QVERIFY(!fs::exists(path));
}

void TestVideoCore::unwritableSaveFolder_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << "missing/deeper"
                                    << "No such file or directory";
    QTest::newRow("a file, not a folder") << "plainfile"
                                          << "Not a directory";
    QTest::newRow("read-only folder") << "readonly"
                                      << "Permission denied";
}

void TestVideoCore::unwritableSaveFolder() {
    QFETCH(QString, folder);
    QFETCH(QString, reason);
    TestFolder base;
    base.Write("plainfile", "x");
    fs::create_directory(base.File("readonly"));
    fs::permissions(base.File("readonly"), fs::perms::owner_read | fs::perms::owner_exec);
    if (folder == "readonly" && ::geteuid() == 0)
        QSKIP("the superuser writes into read-only folders");
    const std::string path = (base.Path() / folder.toStdString() / "x.wmv").string();
    NumberedSource source(320, 240);
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    int shown = 0;
    const RecordingReport report = RunRecording(source, Params(path, 320, 240), recording, elapsed,
                                                StopAtShown(recording, 30, &shown));
    fs::permissions(base.File("readonly"), fs::perms::owner_all);
    QCOMPARE(report.end, RecordingEnd::FileNotWritable);
    QVERIFY(!report.FileWritten());
    QCOMPARE(shown, 0);
    const QString message = QString::fromStdString(report.message);
    QVERIFY2(message.contains(QString::fromStdString(path)), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY(!fs::exists(path));
}

void TestVideoCore::fullDiskIsReported() {
    TestFolder base;
    const fs::path disk = base.File("smalldisk");
    fs::create_directory(disk);
    // A real full disk: a 64 KiB memory file system, filled up.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("mounting a small file system needs the superuser");
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler; ++i)
            filler << block;
    }
    const std::string path = (disk / "0000012320250303090507.wmv").string();
    NumberedSource source(320, 240);
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    int shown = 0;
    const RecordingReport report = RunRecording(source, Params(path, 320, 240), recording, elapsed,
                                                StopAtShown(recording, 30, &shown));
    const bool leftover = fs::exists(path);
    ::umount(disk.c_str());
    QCOMPARE(report.end, RecordingEnd::FileNotWritable);
    const QString message = QString::fromStdString(report.message);
    QVERIFY2(message.contains("No space left on device"), qPrintable(message));
    QVERIFY2(message.contains(QString::fromStdString(path)), qPrintable(message));
    QVERIFY(!leftover);
}

void TestVideoCore::diskFillingUpEndsTheRecordingWithItsFile() {
    TestFolder base;
    SmallDisk disk(base.File("smalldisk"), "2m");
    if (!disk.Mounted())
        QSKIP("mounting a small file system needs the superuser");
    const std::string path = (base.File("smalldisk") / "0000012320250303090507.wmv").string();
    NumberedSource source(320, 240);
    source.m_fps = 30;
    source.m_noise = true;
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    RecordingParams params = Params(path, 320, 240);
    params.frameLimit = 30 * 60;  // a minute would need many times the room
    QElapsedTimer timer;
    timer.start();
    const RecordingReport report = RunRecording(source, params, recording, elapsed, {});
    QCOMPARE(report.end, RecordingEnd::WriteFailed);
    QVERIFY(report.EndedItself());
    QVERIFY(!recording);
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    const QString status = QString::fromStdString(report.status);
    QVERIFY2(status.contains(QString::fromStdString(path)), qPrintable(status));
    QVERIFY2(status.contains("No space left on device"), qPrintable(status));
    QVERIFY2(status.contains("kept"), qPrintable(status));
    // Ended while there was room to finish the file: every frame written plays back.
    QVERIFY(report.FileWritten());
    QVERIFY(report.framesWritten > 0);
    const FileFacts facts = InspectVideo(path);
    QCOMPARE(facts.framesRead, report.framesWritten);
    QCOMPARE(facts.countProperty, report.framesWritten);
}

void TestVideoCore::diskAtTheReserveEndsTheRecording_data() {
    QTest::addColumn<bool>("whileRecording");
    QTest::newRow("below the reserve at the start") << false;
    QTest::newRow("coming down to it while recording") << true;
}

// A recording leaves the reserve free: it does not begin below it, and a disk that comes down to
// it (another program writing) ends the recording with its file whole, and says so.
void TestVideoCore::diskAtTheReserveEndsTheRecording() {
    QFETCH(bool, whileRecording);
    TestFolder base;
    SmallDisk disk(base.File("smalldisk"), "16m");
    if (!disk.Mounted())
        QSKIP("mounting a small file system needs the superuser");
    const std::string path = (base.File("smalldisk") / "0000012320250303090507.wmv").string();
    NumberedSource source(320, 240);
    source.m_fps = 30;
    source.m_noise = true;
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    RecordingParams params = Params(path, 320, 240);
    params.frameLimit = 30 * 60;
    params.reserveBytes = 8 * kMegabyte;
    RecordingHooks hooks;
    int shown = 0;
    if (whileRecording)
        hooks.show = [&](const cv::Mat&, const FrameStamp&) {
            if (++shown == 40)
                disk.FillTo(6 * kMegabyte);
        };
    else
        disk.FillTo(6 * kMegabyte);
    QElapsedTimer timer;
    timer.start();
    const RecordingReport report = RunRecording(source, params, recording, elapsed, hooks);
    const QString message = QString::fromStdString(report.message);
    QVERIFY2(message.contains(QString::fromStdString(path)), qPrintable(message));
    if (!whileRecording) {
        QCOMPARE(report.end, RecordingEnd::FileNotWritable);
        QVERIFY2(message.contains("only 6.0 MB left free on the disk, and 8.0 MB are kept free"),
                 qPrintable(message));
        QVERIFY(!fs::exists(path));
        return;
    }
    QCOMPARE(report.end, RecordingEnd::DiskLow);
    QVERIFY(report.EndedItself());
    QVERIFY(!recording);
    QVERIFY2(message.contains("MB left free on the disk, and 8.0 MB are kept free"),
             qPrintable(message));
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(message.contains("nearly full"), qPrintable(message));
    QVERIFY2(message.contains("kept and listed"), qPrintable(message));
    const QString status = QString::fromStdString(report.status);
    QVERIFY2(status.contains(QString::fromStdString(path)), qPrintable(status));
    QVERIFY2(status.contains("8.0 MB are kept free"), qPrintable(status));
    // The file is closed with room to spare: it plays to its last frame.
    QVERIFY(report.FileWritten());
    const FileFacts facts = InspectVideo(path);
    QCOMPARE(facts.framesRead, report.framesWritten);
    QCOMPARE(facts.countProperty, report.framesWritten);
}

void TestVideoCore::recordingNeed_data() {
    QTest::addColumn<QList<qulonglong>>("sampleBytes");
    QTest::addColumn<QList<double>>("sampleSeconds");
    QTest::addColumn<QList<double>>("samplePixelRates");  // none: as the next recording's
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("frameLimit");
    QTest::addColumn<qulonglong>("bytesPerSecond");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qulonglong>("bytes");
    const qulonglong reserve = 200ull * 1024 * 1024;
    // An hour's frames less the 15 not written, at one bit per pixel, a quarter more, the reserve.
    QTest::newRow("no recording yet: the encoder's rate, 640x480 at 30")
        << QList<qulonglong>{} << QList<double>{} << QList<double>{} << 640 << 480 << 30 << 108000
        << 1152000ull << false << 3599.5 << 5183280000ull + reserve;
    QTest::newRow("no recording yet: 1280x720 at 60")
        << QList<qulonglong>{} << QList<double>{} << QList<double>{} << 1280 << 720 << 60 << 108000
        << 6912000ull << false << 1799.75 << 15549840000ull + reserve;
    QTest::newRow("the last recordings: their bytes over their seconds")
        << QList<qulonglong>{3000000, 1000000, 600000} << QList<double>{60, 20, 20}
        << QList<double>{} << 640 << 480 << 30 << 108000 << 46000ull << true << 3599.5
        << 206971250ull + reserve;
    QTest::newRow("one without a length is left out")
        << QList<qulonglong>{5000000, 2000000} << QList<double>{0, 40} << QList<double>{} << 640
        << 480 << 30 << 108000 << 50000ull << true << 3599.5 << 224968750ull + reserve;
    QTest::newRow("a short frame limit")
        << QList<qulonglong>{} << QList<double>{} << QList<double>{} << 320 << 240 << 30 << 315
        << 288000ull << false << 10.0 << 3600000ull + reserve;
    // A quarter of the pixels: fifty seconds there count as twelve and a half here.
    QTest::newRow("recordings at 320x240, scaled to 640x480")
        << QList<qulonglong>{1000000} << QList<double>{50} << QList<double>{320 * 240 * 30.0} << 640
        << 480 << 30 << 108000 << 80000ull << true << 3599.5 << 359950000ull + reserve;
    QTest::newRow("no frame written within the limit: the reserve alone")
        << QList<qulonglong>{} << QList<double>{} << QList<double>{} << 640 << 480 << 30 << 15
        << 1152000ull << false << 0.0 << reserve;
}

void TestVideoCore::recordingNeed() {
    QFETCH(QList<qulonglong>, sampleBytes);
    QFETCH(QList<double>, sampleSeconds);
    QFETCH(QList<double>, samplePixelRates);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, fps);
    QFETCH(int, frameLimit);
    std::vector<RecordingSample> samples;
    for (int i = 0; i < sampleBytes.size(); ++i)
        samples.push_back({sampleBytes[i], sampleSeconds[i], samplePixelRates.value(i, 0.0)});
    const RecordingNeed need = EstimateRecordingNeed(samples, width, height, fps, frameLimit);
    QTEST(static_cast<qulonglong>(need.bytesPerSecond), "bytesPerSecond");
    QTEST(need.measured, "measured");
    QTEST(need.seconds, "seconds");
    QTEST(static_cast<qulonglong>(need.bytes), "bytes");
}

// The rate comes from the newest recordings by the time in their names, whatever else the folder
// holds; a file that does not read as a video is passed over.
void TestVideoCore::newestRecordingsGiveTheRate() {
    TestFolder folder;
    const std::vector<std::string> names = {
        "0000000320250404090000.wmv", "0000000120250101090000.wmv", "0000000220250303090000.wmv",
        "0000000120250202090000.wmv"};
    for (const std::string& name : names)
        QVERIFY(IndexedFrames::Write(folder.File(name).string(), cv::Size(320, 240), 60));
    std::ofstream(folder.File("0000000520990101000000.wmv")) << "not a video";
    std::ofstream(folder.File("notes.txt")) << "x";
    std::ofstream(folder.File(".0000000620990101000000.wmv.tmp-abcdef")) << "x";

    const std::vector<fs::path> newest = NewestRecordings(folder.Path(), 3);
    QCOMPARE(newest, (std::vector<fs::path>{folder.File("0000000520990101000000.wmv"),
                                            folder.File(names[0]), folder.File(names[2])}));
    const std::vector<RecordingSample> samples = MeasureRecordings(newest);
    QCOMPARE(samples.size(), std::size_t(2));
    QCOMPARE(samples[0].bytes, static_cast<std::uint64_t>(fs::file_size(folder.File(names[0]))));
    QCOMPARE(samples[0].seconds, 2.0);
    QCOMPARE(samples[0].pixelRate, 320 * 240 * 30.0);
    QCOMPARE(samples[1].bytes, static_cast<std::uint64_t>(fs::file_size(folder.File(names[2]))));
    QCOMPARE(NewestRecordings(folder.File("missing"), 3).size(), std::size_t(0));
}

// Before a recording: the longest one allowed must fit beside the reserve, at the rate of the
// recordings made when there are some.
void TestVideoCore::roomForTheLongestRecording() {
    TestFolder base;
    const fs::path folder = base.File("smalldisk");
    SmallDisk disk(folder, "1g");
    if (!disk.Mounted())
        QSKIP("mounting a small file system needs the superuser");
    // An hour at 640x480 and 30 fps takes some 5 GB at the encoder's rate.
    const QString refused =
        QString::fromStdString(RecordingRoomProblem(folder, 640, 480, 30, kRecordingFrameLimit));
    for (const char* part :
         {"Not enough free space for a recording", "up to 60 minutes (640x480, 30 fps)",
          "needs about 5.0 GB", "about 66 MB a minute (estimated", "200 MB kept free",
          "has only 1.0 GB free"})
        QVERIFY2(refused.contains(part), qPrintable(refused + " lacks " + part));
    QVERIFY2(refused.contains(QString::fromStdString(folder.string())), qPrintable(refused));
    // Five minutes fit.
    QCOMPARE(RecordingRoomProblem(folder, 640, 480, 30, 30 * 300), std::string());

    // Recordings of a still picture take far less: then the hour fits too.
    for (const char* name : {"0000000120250101090000.wmv", "0000000120250101091000.wmv"}) {
        cv::VideoWriter writer((folder / name).string(),
                               cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 30, cv::Size(640, 480),
                               true);
        const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(80));
        for (int i = 0; i < 90; ++i)
            writer << frame;
    }
    const RecordingNeed need =
        EstimateRecordingNeed(MeasureRecordings(NewestRecordings(folder, kMeasuredRecordings)), 640,
                              480, 30, kRecordingFrameLimit);
    QVERIFY(need.measured);
    QVERIFY2(need.bytes < FreeBytes(folder).bytes, qPrintable(QString::number(need.bytes)));
    QCOMPARE(RecordingRoomProblem(folder, 640, 480, 30, kRecordingFrameLimit), std::string());
}

void TestVideoCore::twoRecordingsInOneSecondKeepBothFiles() {
    TestFolder folder;
    const std::time_t start = std::time(nullptr);
    std::set<std::string> paths;
    for (int k = 0; k < 2; ++k) {
        const std::string path = UnusedRecordingPath(folder.Path().string(), "", 123, start);
        paths.insert(path);
        NumberedSource source(320, 240);
        std::atomic<bool> recording{true};
        std::atomic<int> elapsed{0};
        int shown = 0;
        const RecordingReport report =
            RunRecording(source, Params(path, 320, 240), recording, elapsed,
                         StopAtShown(recording, 20 + k, &shown));
        QCOMPARE(report.framesWritten, 3 + k);
    }
    QCOMPARE(paths.size(), std::size_t(2));
    int k = 0;
    for (const std::string& path : paths)
        QCOMPARE(InspectVideo(path).framesRead, 3 + k++);
}

QTEST_GUILESS_MAIN(TestVideoCore)
#include "tst_videocore.moc"
