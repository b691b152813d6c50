// SPDX-License-Identifier: GPL-3.0-or-later
// The re-encoding behind the trim and the ID change: exact ranges, the redrawn ID caption, and
// no original ever lost to a copy that failed, was cancelled or was killed half-way.
#include <QtTest>

#include <QProcess>

#include <opencv2/core.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "library/listfile.h"
#include "library/recordinglibrary.h"
#include "platform/diskspace.h"
#include "settings/settings.h"
#include "support/indexedframes.h"
#include "support/smalldisk.h"
#include "support/testfolder.h"
#include "video/recordingreader.h"
#include "video/reencodejob.h"
#include "video/videoio.h"

namespace fs = std::filesystem;

namespace {
constexpr char kSource[] = "0000012320250303090507.wmv";

std::string Run(const ReencodeRequest& request, bool cancelled = false) {
    std::atomic<bool> cancel{cancelled};
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    return ReencodeJob::Copy(request, cancel, done, total);
}

// The files of a folder, hidden ones included.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The mean brightness of the ID caption's box of a frame.
double CaptionBrightness(const cv::Mat& frame) {
    const cv::Scalar mean = cv::mean(frame(cv::Rect(2, frame.rows - 18, 138, 16)));
    return (mean[0] + mean[1] + mean[2]) / 3;
}
}  // namespace

class TestReencode : public QObject {
    Q_OBJECT

private slots:
    void init();
    void rangeIsCopiedExactly_data();
    void rangeIsCopiedExactly();
    void recordingsAreCopiedWithoutBgrPictures();
    void idCaptionIsRedrawn_data();
    void idCaptionIsRedrawn();
    void failuresLeaveNothing_data();
    void failuresLeaveNothing();
    void killedHalfWayCostsNothing_data();
    void killedHalfWayCostsNothing();
    void trimmedNames_data();
    void trimmedNames();
    void copyNeedsRoomForItsShare_data();
    void copyNeedsRoomForItsShare();
    void diskThatFillsDuringTheCopyIsNamed();
};

void TestReencode::init() {
    g_settings.ResetToDefaults();
    g_settings.SetText(kSlotCaptureFps, "30");
}

void TestReencode::rangeIsCopiedExactly_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::newRow("from the start") << 0 << 7;
    QTest::newRow("between key frames") << 30 << 20;
    QTest::newRow("from a key frame") << 36 << 12;
    QTest::newRow("to the end") << 83 << 7;
}

void TestReencode::rangeIsCopiedExactly() {
    QFETCH(int, first);
    QFETCH(int, count);
    TestFolder folder;
    const std::string source = folder.File(kSource).string();
    QVERIFY(IndexedFrames::Write(source, cv::Size(320, 240), 90));
    ReencodeRequest request{source, folder.File("0000012320250303090508.wmv").string(), first,
                            count, 0};
    QCOMPARE(Run(request), std::string());
    RecordingReader reader;
    QVERIFY(reader.Open(request.target));
    QCOMPARE(reader.FrameCount(), count);
    cv::Mat frame;
    for (int k = 0; k < count; ++k) {
        QVERIFY(reader.ReadNext(frame));
        QCOMPARE(IndexedFrames::Decode(frame), first + k);
    }
    // The source is as it was, and nothing else is left.
    QVERIFY(reader.Open(source));
    QCOMPARE(reader.FrameCount(), 90);
    QCOMPARE(Names(folder.Path()),
             (std::vector<std::string>{kSource, "0000012320250303090508.wmv"}));
}

// The program's own recordings go from the decoder to the encoder in the codec's format, the
// caption drawn on the foot of each picture only.
void TestReencode::recordingsAreCopiedWithoutBgrPictures() {
    TestFolder folder;
    const std::string source = folder.File(kSource).string();
    QVERIFY(IndexedFrames::Write(source, cv::Size(320, 240), 30));
    int drawn = 0;
    FrameCopyRequest request{source, folder.File("copy.wmv").string(), 5, 20, 30, 30, {}, nullptr,
                             nullptr};
    request.draw = [&drawn](cv::Mat& strip) {
        QCOMPARE(strip.size(), cv::Size(320, kCaptionRows));
        strip.setTo(cv::Scalar::all(255));
        ++drawn;
    };
    const FrameCopyResult result = CopyVideoFrames(request);
    QVERIFY(result.taken);
    QCOMPARE(result.written, 20);
    QCOMPARE(drawn, 20);
    RecordingReader reader;
    QVERIFY(reader.Open(request.target));
    cv::Mat frame;
    QVERIFY(reader.ReadFrame(3, frame));
    QCOMPARE(IndexedFrames::Decode(frame), 8);
    QVERIFY(CaptionBrightness(frame) > 240);
}

void TestReencode::idCaptionIsRedrawn_data() {
    QTest::addColumn<QString>("writeId");
    QTest::addColumn<bool>("redrawn");
    QTest::newRow("ID captions on") << "1" << true;
    QTest::newRow("ID captions off") << "0" << false;
}

// The whole file is copied; the new ID's caption covers the old one when captions are on.
void TestReencode::idCaptionIsRedrawn() {
    QFETCH(QString, writeId);
    QFETCH(bool, redrawn);
    g_settings.SetText(kSlotWriteId, writeId.toStdString());
    TestFolder folder;
    const std::string source = folder.File(kSource).string();
    QVERIFY(IndexedFrames::Write(source, cv::Size(320, 240), 30));
    ReencodeRequest request{source, folder.File("0000567820250303090507.wmv").string(), 0, -1,
                            5678};
    QCOMPARE(Run(request), std::string());
    RecordingReader reader;
    QVERIFY(reader.Open(request.target));
    QCOMPARE(reader.FrameCount(), 30);
    cv::Mat frame;
    QVERIFY(reader.ReadFrame(17, frame));
    QCOMPARE(IndexedFrames::Decode(frame), 17);
    // A white box with dark text against the frames' brown ground.
    QCOMPARE(CaptionBrightness(frame) > 180, redrawn);
}

void TestReencode::failuresLeaveNothing_data() {
    QTest::addColumn<QString>("failure");
    QTest::newRow("cancelled") << "cancel";
    QTest::newRow("the source is not a video") << "not a video";
    QTest::newRow("the source is gone") << "gone";
    QTest::newRow("the target exists") << "exists";
    QTest::newRow("the range is past the end") << "past the end";
    QTest::newRow("the folder is not there") << "no folder";
}

// A copy that cannot be finished removes what it wrote; the source and a file at the target
// are left as they were, and the reason is given.
void TestReencode::failuresLeaveNothing() {
    QFETCH(QString, failure);
    TestFolder folder;
    const std::string source = folder.File(kSource).string();
    if (failure == "not a video")
        std::ofstream(source) << "not a video";
    else if (failure != "gone")
        QVERIFY(IndexedFrames::Write(source, cv::Size(320, 240), 30));
    ReencodeRequest request{source, folder.File("0000012320250303090508.wmv").string(), 0, -1, 0};
    if (failure == "exists")
        std::ofstream(request.target) << "someone's file";
    if (failure == "past the end")
        request.firstFrame = 30;
    if (failure == "no folder")
        request.target = folder.File("missing/0000012320250303090508.wmv").string();
    const std::vector<std::string> before = Names(folder.Path());
    const std::string error = Run(request, failure == "cancel");
    QVERIFY(!error.empty());
    QCOMPARE(Names(folder.Path()), before);
    if (failure == "exists") {
        std::ifstream in(request.target);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        QCOMPARE(text, std::string("someone's file"));
    }
}

void TestReencode::killedHalfWayCostsNothing_data() {
    QTest::addColumn<int>("newId");
    QTest::newRow("a trim") << 0;
    QTest::newRow("an ID change") << 5678;
}

// A process killed in the middle of a copy leaves the original whole; what it had written is a
// hidden file that no list takes for a recording.
void TestReencode::killedHalfWayCostsNothing() {
    QFETCH(int, newId);
    TestFolder folder;
    const std::string source = folder.File(kSource).string();
    QVERIFY(IndexedFrames::Write(source, cv::Size(1280, 720), 600));
    const auto size = fs::file_size(source);
    const std::string target =
        folder.File(newId ? "0000567820250303090507.wmv" : "0000012320250303090508.wmv").string();
    QProcess child;
    child.start(QCoreApplication::applicationDirPath() + "/reencodechild",
                {QString::fromStdString(source), QString::fromStdString(target), "0", "-1",
                 QString::number(newId)});
    QVERIFY(child.waitForStarted());
    QByteArray output;
    QTRY_VERIFY2_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("started"),
                              output + child.readAllStandardError(), 20000);
    child.kill();  // SIGKILL
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY(!fs::exists(target));
    QCOMPARE(fs::file_size(source), size);
    RecordingReader reader;
    QVERIFY(reader.Open(source));
    QCOMPARE(reader.FrameCount(), 600);
    // A start lists only the original among the files there.
    const std::vector<fs::path> unlisted = FindUnlistedRecordings(folder.Path(), {});
    QCOMPARE(unlisted.size(), std::size_t(1));
    QCOMPARE(unlisted[0].filename().string(), std::string(kSource));
    // And removes what the killed copy left, a full-size hidden file by now: only that.
    QCOMPARE(Names(folder.Path()).size(), std::size_t(2));
    g_settings.SetText(kSlotSaveFolder, folder.Path().string());
    const RecordingLibrary lists(folder.Path());
    QCOMPARE(lists.RemoveAbandonedWork(), 1);
    QCOMPARE(Names(folder.Path()), std::vector<std::string>{kSource});
}

void TestReencode::trimmedNames_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("firstFrame");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("name");
    QTest::newRow("20 s in") << kSource << 600 << QStringList{} << "0000012320250303090527.wmv";
    QTest::newRow("from the start: a second later")
        << kSource << 0 << QStringList{} << "0000012320250303090508.wmv";
    QTest::newRow("a name taken: the next second")
        << kSource << 600 << QStringList{"0000012320250303090527.wmv"}
        << "0000012320250303090528.wmv";
    QTest::newRow("over midnight")
        << "0000012320251231235959.wmv" << 30 << QStringList{} << "0000012320260101000000.wmv";
    QTest::newRow("not a recording's name") << "holiday.wmv" << 0 << QStringList{} << "";
    QTest::newRow("no such date") << "0000012320251332090507.wmv" << 0 << QStringList{} << "";
    QTest::newRow("a sign among the digits")
        << "+000012320250303090507.wmv" << 0 << QStringList{} << "";
}

void TestReencode::trimmedNames() {
    QFETCH(QString, source);
    QFETCH(int, firstFrame);
    QFETCH(QStringList, taken);
    QFETCH(QString, name);
    TestFolder folder;
    for (const QString& t : taken)
        std::ofstream(folder.File(t.toStdString())) << "x";
    const std::string made =
        MakeTrimmedName(folder.File(source.toStdString()).string(), firstFrame, 30);
    QCOMPARE(QString::fromStdString(made.empty() ? "" : fs::path(made).filename().string()), name);
    if (!made.empty())
        QCOMPARE(fs::path(made).parent_path(), folder.Path());
}

void TestReencode::copyNeedsRoomForItsShare_data() {
    QTest::addColumn<int>("firstFrame");
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<int>("newId");
    QTest::addColumn<QString>("refusal");  // empty: the copy is made
    QTest::newRow("the whole file under a new ID")
        << 0 << -1 << 5678 << "the copy under the new ID";
    QTest::newRow("all but the first frame") << 1 << 299 << 0 << "the trimmed copy";
    QTest::newRow("a fifth") << 60 << 60 << 0 << "";
}

// The copy is asked for its share of the source's size, with a margin, before anything is
// written: one that does not fit leaves the disk as it was.
void TestReencode::copyNeedsRoomForItsShare() {
    QFETCH(int, firstFrame);
    QFETCH(int, frameCount);
    QFETCH(int, newId);
    QFETCH(QString, refusal);
    TestFolder folder;
    const std::string source = folder.File(kSource).string();
    QVERIFY(IndexedFrames::Write(source, cv::Size(640, 480), 300));
    const std::uint64_t size = fs::file_size(source);
    QCOMPARE(ReencodeBytesNeeded(size, 300, -1), ReencodeBytesNeeded(size, 300, 300));
    // Room for 60 % of the source beside the slack: a fifth fits, the whole does not.
    const std::uint64_t room = (size * 6 / 10 + kSlackBytes) / 4096 * 4096;
    QVERIFY(ReencodeBytesNeeded(size, 300, 60) <= room);
    QVERIFY(ReencodeBytesNeeded(size, 300, 299) > room);
    const fs::path disk = folder.File("disk");
    SmallDisk small(disk, std::to_string(room / 1024) + "k");
    if (!small.Mounted())
        QSKIP("mounting a small file system needs the superuser");
    const std::string target =
        (disk / (newId ? "0000567820250303090507.wmv" : "0000012320250303090508.wmv")).string();
    const std::string error = Run({source, target, firstFrame, frameCount, newId});
    if (refusal.isEmpty()) {
        QCOMPARE(error, std::string());
        RecordingReader reader;
        QVERIFY(reader.Open(target));
        QCOMPARE(reader.FrameCount(), frameCount);
        return;
    }
    const QString text = QString::fromStdString(error);
    QVERIFY2(text.startsWith(refusal + " needs about "), qPrintable(text));
    QVERIFY2(text.contains("the disk of " + QString::fromStdString(disk.string()) + " has only"),
             qPrintable(text));
    QVERIFY(Names(disk).empty());
    QCOMPARE(fs::file_size(source), size);
}

// A disk that fills while the copy is written (here the copy is far larger than its share of
// the frames, which the room check goes by) is named as the reason, the way a recording names
// it; the original stays as it was and nothing is left on the disk.
void TestReencode::diskThatFillsDuringTheCopyIsNamed() {
    TestFolder folder;
    const std::string source = folder.File(kSource).string();
    constexpr int kNoisy = 30;
    constexpr int kAll = 600;
    {
        // Noise first, which takes most of the file, then a still picture.
        auto writer = NewVideoWriter();
        QVERIFY(writer->Open(source, "WMV2", 30, cv::Size(1280, 720)));
        cv::Mat frame(720, 1280, CV_8UC3);
        cv::RNG rng(7);
        for (int i = 0; i < kAll; ++i) {
            if (i < kNoisy)
                rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
            else
                frame.setTo(cv::Scalar(60, 90, 120));
            writer->Write(frame);
        }
        writer->Release();
        QCOMPARE(writer->Error(), 0);
    }
    const std::uint64_t size = fs::file_size(source);
    // The noisy part copied where there is room: what the copy really takes.
    const std::string roomy = folder.File("0000012320250303090600.wmv").string();
    QCOMPARE(Run({source, roomy, 0, kNoisy, 0}), std::string());
    const std::uint64_t copySize = fs::file_size(roomy);
    const std::uint64_t asked = ReencodeBytesNeeded(size, kAll, kNoisy);
    QVERIFY2(asked + kMegabyte < copySize, qPrintable(QString("%1 %2").arg(asked).arg(copySize)));

    const fs::path disk = folder.File("disk");
    SmallDisk small(disk, "64m");
    if (!small.Mounted())
        QSKIP("mounting a small file system needs the superuser");
    small.FillTo((asked + copySize) / 2);
    const std::string target = (disk / "0000012320250303090508.wmv").string();
    const std::string error = Run({source, target, 0, kNoisy, 0});
    const QString text = QString::fromStdString(error);
    QVERIFY2(text.startsWith("the disk of " + QString::fromStdString(disk.string()) +
                             " is full (No space left on device)"),
             qPrintable(text));
    QCOMPARE(Names(disk), std::vector<std::string>{"filler"});
    QCOMPARE(fs::file_size(source), size);
}

QTEST_GUILESS_MAIN(TestReencode)
#include "tst_reencode.moc"
