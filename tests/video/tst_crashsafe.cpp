// A recording killed at any moment keeps all but its last second, and is mended at the next
// start: its header then tells its true length, and it plays and seeks like any other.
#include <QProcess>
#include <QtTest>

#include <filesystem>

#include "app/kiravo2dlg.h"
#include "library/listfile.h"
#include "library/recordinglistmodel.h"
#include "support/indexedframes.h"
#include "support/testfolder.h"
#include "support/windowfixture.h"
#include "video/camera.h"
#include "video/recordingreader.h"
#include "video/recordingrepair.h"

namespace fs = std::filesystem;

namespace {
// Records in a child process from its first frame until killed ms later; the frames it wrote.
int RecordAndKill(const std::string& path, int fps, int ms) {
    QProcess child;
    child.start(RECORDCHILD_BINARY, {QString::fromStdString(path), QString::number(fps)});
    if (!child.waitForStarted())
        return -1;
    // From its first frame on (the video libraries take a moment to load).
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (!output.contains("frames 1\n") && timer.elapsed() < 20000) {
        child.waitForReadyRead(50);
        output += child.readAllStandardOutput();
    }
    QTest::qWait(ms);
    child.kill();
    child.waitForFinished();
    output += child.readAllStandardOutput();
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return lines.last().startsWith("frames ") ? lines.last().mid(7).toInt() : -1;
}
}  // namespace

class TestCrashSafe : public QObject {
    Q_OBJECT

private slots:
    void killedRecordingKeepsAllButTheLastSecond_data();
    void killedRecordingKeepsAllButTheLastSecond();
    void closedRecordingNeedsNoRepair();
    void crashedRecordingIsMendedAndListedAtStart();

private:
    std::unique_ptr<WindowTestSession> m_session;
};

void TestCrashSafe::killedRecordingKeepsAllButTheLastSecond_data() {
    QTest::addColumn<int>("killAfterMs");
    QTest::newRow("in the first second") << 600;
    QTest::newRow("after 1.5 s") << 1500;
    QTest::newRow("after 3.2 s") << 3200;
}

void TestCrashSafe::killedRecordingKeepsAllButTheLastSecond() {
    QFETCH(int, killAfterMs);
    constexpr int kFps = 30;
    TestFolder folder;
    const std::string path = folder.File("0000123420250303090507.wmv").string();
    const int written = RecordAndKill(path, kFps, killAfterMs);
    QVERIFY(written > 0);

    if (!IsUnfinishedRecording(path)) {
        // Killed before its first second was handed to the disk: the header alone.
        QVERIFY2(written <= kFps + 1, qPrintable(QString("%1 frames lost").arg(written)));
        QVERIFY(fs::file_size(path) < 16384);
        return;
    }
    long long kept = 0;
    const std::string error = RepairRecording(path, kept);
    QVERIFY2(error.empty(), error.c_str());
    // At most a second lost (the frames written since the last flush).
    QVERIFY2(kept >= written - kFps - 1, qPrintable(QString("%1 of %2").arg(kept).arg(written)));
    QVERIFY(kept <= written);
    QVERIFY(!IsUnfinishedRecording(path));

    // Its header now tells its length, and every frame is there, in order, from the first.
    RecordingReader reader;
    QVERIFY(reader.Open(path));
    QCOMPARE(reader.FrameCount(), static_cast<int>(kept));
    QCOMPARE(VideoFileSeconds(path), static_cast<float>(kept) / kFps);
    cv::Mat frame;
    for (int n = 0; n < kept; ++n) {
        QVERIFY(reader.ReadNext(frame));
        QCOMPARE(IndexedFrames::Decode(frame), n);
    }
    // And it seeks.
    if (kept > 10) {
        QVERIFY(reader.ReadFrame(static_cast<int>(kept) - 5, frame));
        QCOMPARE(IndexedFrames::Decode(frame), static_cast<int>(kept) - 5);
    }
}

void TestCrashSafe::closedRecordingNeedsNoRepair() {
    TestFolder folder;
    const std::string path = folder.File("0000123420250303090507.wmv").string();
    QVERIFY(IndexedFrames::Write(path, cv::Size(320, 240), 40));
    QVERIFY(!IsUnfinishedRecording(path));
    folder.Write("0000123420250303090508.wmv", "not a video");
    QVERIFY(!IsUnfinishedRecording(folder.File("0000123420250303090508.wmv").string()));
}

void TestCrashSafe::crashedRecordingIsMendedAndListedAtStart() {
    m_session = std::make_unique<WindowTestSession>();
    WindowFixture fixture;
    const fs::path gazou = fixture.Folder().Path() / "gazou";
    fs::create_directories(gazou);
    const std::string path = (gazou / "0000123420250303090507.wmv").string();
    const int written = RecordAndKill(path, 30, 2500);
    QVERIFY(written > 30);
    fixture.Folder().Write(kListFileName, "");
    QVERIFY(fixture.Start());
    CKiravo2Dlg& dlg = fixture.Window();
    QCOMPARE(dlg.AllListModel()->Count(), 1);
    const RecordingEntry& entry = dlg.AllListModel()->Entry(0);
    QCOMPARE(entry.path, path);
    // Listed with the length of what was kept: all but the last second at most.
    QVERIFY(VideoFileSeconds(path) >= (written - 31) / 30.0f);
    QCOMPARE(entry.duration, DurationText(VideoFileSeconds(path)));
    const std::vector<std::string> statuses = fixture.Messages().Statuses();
    QCOMPARE(
        std::count_if(statuses.begin(), statuses.end(),
                      [](const std::string& s) { return s.find("mended") != std::string::npos; }),
        1);
    QVERIFY(!IsUnfinishedRecording(path));
}

QTEST_MAIN(TestCrashSafe)
#include "tst_crashsafe.moc"
