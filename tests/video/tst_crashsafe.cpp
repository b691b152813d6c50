// SPDX-License-Identifier: GPL-3.0-or-later
// A recording killed at any moment keeps all but its last second, and is mended at the next
// start: its header then tells its true length, and it plays and seeks like any other.
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

std::uint64_t Little(const std::string& bytes, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

void PutLittle64(std::string& bytes, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
}

// Where a recording's packets start (after the header and the data object's own header) and
// how long each is (from the file properties, the header's first object in the writer's files).
std::size_t PacketsStart(const std::string& file) {
    return Little(file, 16, 8) + 50;
}
std::size_t PacketSize(const std::string& file) {
    return Little(file, 30 + 96, 4);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

ino_t Inode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// The recording says how long it is, every frame is there, in order, from the first, and it
// seeks.
void CheckMended(const std::string& path, long long kept, int fps) {
    QVERIFY(!IsUnfinishedRecording(path));
    RecordingReader reader;
    QVERIFY(reader.Open(path));
    QCOMPARE(reader.FrameCount(), static_cast<int>(kept));
    QCOMPARE(VideoFileSeconds(path), static_cast<float>(kept) / fps);
    cv::Mat frame;
    for (int n = 0; n < kept; ++n) {
        QVERIFY(reader.ReadNext(frame));
        QCOMPARE(IndexedFrames::Decode(frame), n);
    }
    if (kept > 10) {
        QVERIFY(reader.ReadFrame(static_cast<int>(kept) - 5, frame));
        QCOMPARE(IndexedFrames::Decode(frame), static_cast<int>(kept) - 5);
    }
}

constexpr int kFps = 30;
}  // namespace

Q_DECLARE_METATYPE(RepairStep)

class TestCrashSafe : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void killedRecordingKeepsAllButTheLastSecond_data();
    void killedRecordingKeepsAllButTheLastSecond();
    void closedRecordingNeedsNoRepair();
    void crashedRecordingIsMendedAndListedAtStart();
    void mendedHeaderIsTheWritersOwn_data();
    void mendedHeaderIsTheWritersOwn();
    void partOfAPacketAtTheEndIsCutOff_data();
    void partOfAPacketAtTheEndIsCutOff();
    void interruptedRepairIsUndoneAndDoneAgain_data();
    void interruptedRepairIsUndoneAndDoneAgain();
    void undoRecordThatDoesNotFitIsNotApplied_data();
    void undoRecordThatDoesNotFitIsNotApplied();
    void repairInterruptedAtStartIsFinishedAtTheNextStart();
    void leftoversOfInterruptedWorkAreRemovedAtStart();
    void layoutNotForThePatchIsWrittenAnew_data();
    void layoutNotForThePatchIsWrittenAnew();

private:
    // A recording killed 4 s in, ending with whole packets only, and the frames it wrote.
    std::string m_killed;
    int m_killedWritten = 0;
    std::unique_ptr<WindowTestSession> m_session;
};

void TestCrashSafe::initTestCase() {
    // The trash of the recordings written anew is the session's own.
    m_session = std::make_unique<WindowTestSession>();
    TestFolder folder;
    const std::string path = folder.File("0000123420250303090507.wmv").string();
    m_killedWritten = RecordAndKill(path, kFps, 4000);
    QVERIFY(IsUnfinishedRecording(path));
    m_killed = ReadFile(path);
    // Up to its last whole packet: each case cuts what it needs.
    const std::size_t start = PacketsStart(m_killed);
    const std::size_t packet = PacketSize(m_killed);
    QVERIFY(packet > 0 && m_killed.size() >= start + 4 * packet);
    m_killed.resize(start + (m_killed.size() - start) / packet * packet);
}

void TestCrashSafe::killedRecordingKeepsAllButTheLastSecond_data() {
    QTest::addColumn<int>("killAfterMs");
    QTest::newRow("in the first second") << 600;
    QTest::newRow("after 1.5 s") << 1500;
    QTest::newRow("after 3.2 s") << 3200;
}

void TestCrashSafe::killedRecordingKeepsAllButTheLastSecond() {
    QFETCH(int, killAfterMs);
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
    // Its header now tells its length, and every frame is there, in order, from the first.
    CheckMended(path, kept, kFps);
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
    // And it is what the status line keeps, after the list's notice of the recording it took.
    QVERIFY2(statuses.back().find("mended") != std::string::npos, statuses.back().c_str());
    QVERIFY(!IsUnfinishedRecording(path));
}

void TestCrashSafe::mendedHeaderIsTheWritersOwn_data() {
    QTest::addColumn<double>("fps");
    QTest::newRow("25 fps") << 25.0;
    QTest::newRow("29.97 fps") << 29.97;
    QTest::newRow("60 fps") << 60.0;
}

// A file the writer closed, with its header put back as the writer first wrote it and without
// what its close added after the packets (the index), is a recording killed just before its
// close: mended, its header is byte for byte the one the writer's close wrote, but for the
// file's length (there is no index after the packets).
void TestCrashSafe::mendedHeaderIsTheWritersOwn() {
    QFETCH(double, fps);
    constexpr int kFrames = 100;
    TestFolder folder;
    const std::string path = folder.File("0000123420250303090507.wmv").string();
    QVERIFY(IndexedFrames::Write(path, cv::Size(320, 240), kFrames, fps));
    const std::string closed = ReadFile(path);
    const std::size_t properties = 30;
    const std::size_t data = PacketsStart(closed) - 50;
    const std::size_t packetsEnd = data + Little(closed, data + 16, 8);
    QVERIFY(packetsEnd < closed.size());
    std::string killed = closed.substr(0, packetsEnd);
    PutLittle64(killed, properties + 40, 0);  // the file's size
    PutLittle64(killed, properties + 56, 0);  // its packets
    // The play duration is the preroll alone, the send duration 0.
    PutLittle64(killed, properties + 64, Little(closed, properties + 80, 8) * 10000);
    PutLittle64(killed, properties + 72, 0);
    PutLittle64(killed, data + 16, 50);  // the data object's size and packets
    PutLittle64(killed, data + 40, 0);
    WriteFile(path, killed);
    QVERIFY(IsUnfinishedRecording(path));
    const ino_t inode = Inode(path);

    long long kept = 0;
    const std::string error = RepairRecording(path, kept);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(Inode(path), inode);
    QCOMPARE(kept, static_cast<long long>(kFrames));
    std::string expected = closed.substr(0, packetsEnd);
    PutLittle64(expected, properties + 40, packetsEnd);
    QVERIFY(ReadFile(path) == expected);
    RecordingReader reader;
    QVERIFY(reader.Open(path));
    QCOMPARE(reader.FrameCount(), kFrames);
}

void TestCrashSafe::partOfAPacketAtTheEndIsCutOff_data() {
    QTest::addColumn<int>("leftOfLastPacket");
    QTest::newRow("whole packets only") << 0;
    QTest::newRow("a packet's first byte") << 1;
    QTest::newRow("all of a packet but its last byte") << -1;
}

// The writer's buffer goes to the system in pieces of its own size, so a killed recording can
// end in the middle of a packet: that part goes, every whole packet stays as it was.
void TestCrashSafe::partOfAPacketAtTheEndIsCutOff() {
    QFETCH(int, leftOfLastPacket);
    TestFolder folder;
    const std::string path = folder.File("0000123420250303090507.wmv").string();
    const std::size_t packet = PacketSize(m_killed);
    std::string file = m_killed;
    if (leftOfLastPacket != 0)
        file.resize(file.size() - packet + (leftOfLastPacket > 0 ? 1 : packet - 1));
    WriteFile(path, file);
    const ino_t inode = Inode(path);

    long long kept = 0;
    const std::string error = RepairRecording(path, kept);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(Inode(path), inode);
    const std::string mended = ReadFile(path);
    const std::size_t whole = leftOfLastPacket == 0 ? m_killed.size() : m_killed.size() - packet;
    QCOMPARE(mended.size(), whole);
    const std::size_t start = PacketsStart(m_killed);
    QVERIFY(mended.compare(start, std::string::npos, m_killed, start, whole - start) == 0);
    QVERIFY(!fs::exists(RepairUndoPath(path)));
    QVERIFY(kept > 10);
    CheckMended(path, kept, kFps);
}

void TestCrashSafe::interruptedRepairIsUndoneAndDoneAgain_data() {
    QTest::addColumn<RepairStep>("step");
    QTest::addColumn<bool>("partPacket");
    QTest::newRow("undo record saved") << RepairStep::UndoSaved << true;
    QTest::newRow("header written, part of a packet still there")
        << RepairStep::HeaderWritten << true;
    QTest::newRow("header written, whole packets") << RepairStep::HeaderWritten << false;
    QTest::newRow("all done but the undo record deleted") << RepairStep::Patched << true;
}

// A repair cut short at any point (as by a crash) is undone from its undo record: the recording
// is again byte for byte as its writer left it, and is then mended as if nothing had happened.
void TestCrashSafe::interruptedRepairIsUndoneAndDoneAgain() {
    QFETCH(RepairStep, step);
    QFETCH(bool, partPacket);
    TestFolder folder;
    const std::string path = folder.File("0000123420250303090507.wmv").string();
    std::string killed = m_killed;
    if (partPacket)
        killed.resize(killed.size() - 1000);
    WriteFile(path, killed);
    const ino_t inode = Inode(path);

    long long kept = 0;
    RepairRecording(path, kept, [&](RepairStep reached) { return reached != step; });
    QVERIFY(fs::exists(RepairUndoPath(path)));
    QCOMPARE(IsUnfinishedRecording(path), step == RepairStep::UndoSaved);

    std::vector<std::string> errors;
    const std::vector<fs::path> restored = RestoreInterruptedRepairs(folder.Path(), errors);
    QCOMPARE(errors, std::vector<std::string>{});
    QCOMPARE(restored, std::vector<fs::path>{path});
    QVERIFY(!fs::exists(RepairUndoPath(path)));
    QVERIFY(ReadFile(path) == killed);
    QVERIFY(RestoreInterruptedRepairs(folder.Path(), errors).empty());

    const std::string error = RepairRecording(path, kept);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(Inode(path), inode);
    QVERIFY(!fs::exists(RepairUndoPath(path)));
    CheckMended(path, kept, kFps);
}

void TestCrashSafe::undoRecordThatDoesNotFitIsNotApplied_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("recording grown since") << "grow";
    QTest::newRow("recording's header changed since") << "header";
    QTest::newRow("undo record cut short") << "record";
}

// An undo record is only applied to the recording as the repair found or left it. One cut short
// was never acted on (the recording is touched only once it is whole on the disk): it goes.
void TestCrashSafe::undoRecordThatDoesNotFitIsNotApplied() {
    QFETCH(QString, change);
    TestFolder folder;
    const std::string path = folder.File("0000123420250303090507.wmv").string();
    WriteFile(path, m_killed);
    long long kept = 0;
    RepairRecording(path, kept,
                    [](RepairStep reached) { return reached != RepairStep::UndoSaved; });
    const std::string undo = RepairUndoPath(path).string();
    std::string recording = m_killed;
    if (change == "grow")
        recording += "more";
    else if (change == "header")
        recording[40] = static_cast<char>(recording[40] ^ 0x55);
    else
        WriteFile(undo, ReadFile(undo).substr(0, 100));
    WriteFile(path, recording);

    std::vector<std::string> errors;
    const std::vector<fs::path> restored = RestoreInterruptedRepairs(folder.Path(), errors);
    QVERIFY(ReadFile(path) == recording);
    if (change == "record") {
        QCOMPARE(errors, std::vector<std::string>{});
        QCOMPARE(restored, std::vector<fs::path>{path});
        QVERIFY(!fs::exists(undo));
        return;
    }
    QCOMPARE(errors.size(), std::size_t{1});
    QVERIFY2(errors[0].find("0000123420250303090507.wmv") != std::string::npos, errors[0].c_str());
    QVERIFY(restored.empty());
    QVERIFY(fs::exists(undo));
    // Nor is it repaired while the record is there.
    QVERIFY(!RepairRecording(path, kept).empty());
    QVERIFY(ReadFile(path) == recording);
}

void TestCrashSafe::repairInterruptedAtStartIsFinishedAtTheNextStart() {
    WindowFixture fixture;
    const fs::path gazou = fixture.Folder().Path() / "gazou";
    fs::create_directories(gazou);
    const std::string path = (gazou / "0000123420250303090507.wmv").string();
    WriteFile(path, m_killed.substr(0, m_killed.size() - 1000));
    long long kept = 0;
    RepairRecording(path, kept,
                    [](RepairStep reached) { return reached != RepairStep::HeaderWritten; });
    QVERIFY(fs::exists(RepairUndoPath(path)));
    kept = 0;

    fixture.Folder().Write(kListFileName, "");
    QVERIFY(fixture.Start());
    CKiravo2Dlg& dlg = fixture.Window();
    QCOMPARE(dlg.AllListModel()->Count(), 1);
    QCOMPARE(dlg.AllListModel()->Entry(0).path, path);
    QVERIFY(!fs::exists(RepairUndoPath(path)));
    QCOMPARE(dlg.AllListModel()->Entry(0).duration, DurationText(VideoFileSeconds(path)));
    // Mended once, with as many frames as the status line says.
    const std::vector<std::string> statuses = fixture.Messages().Statuses();
    const auto mended = [](const std::string& s) { return s.find("mended") != std::string::npos; };
    QCOMPARE(std::count_if(statuses.begin(), statuses.end(), mended), 1);
    const std::string status = *std::find_if(statuses.begin(), statuses.end(), mended);
    const std::size_t number = status.rfind(", ") + 2;
    kept = std::stoll(status.substr(number));
    QVERIFY2(status.compare(status.size() - 13, 13, " frames kept.") == 0, status.c_str());
    QVERIFY(kept > 10);
    CheckMended(path, kept, kFps);
}

// The hidden copies a killed trim, ID change, memo write or reference copy left in the save
// folder are removed at the next start, and only those: a user's files named alike stay, so does
// one that a live process still writes (another workstation on a shared folder), and a repair
// cut short is still put right from its undo record.
void TestCrashSafe::leftoversOfInterruptedWorkAreRemovedAtStart() {
    WindowFixture fixture;
    const fs::path gazou = fixture.Folder().Path() / "gazou";
    fs::create_directories(gazou);
    const std::string path = (gazou / "0000123420250303090507.wmv").string();
    WriteFile(path, m_killed.substr(0, m_killed.size() - 1000));
    long long kept = 0;
    RepairRecording(path, kept,
                    [](RepairStep reached) { return reached != RepairStep::HeaderWritten; });
    QVERIFY(fs::exists(RepairUndoPath(path)));
    const std::vector<std::string> ours{
        ".0000123420250303090507.wmv.tmp-Ab12Cd",      // a memo write
        ".0000567820250303090507.wmv.tmp-x9Y8z7.wmv",  // an ID change
        ".0000123420250303090508.wmv.tmp-000000.wmv",  // a trim
        ".9900000020250303090507.wmv.tmp-Qw3Er4",      // a reference copy
    };
    const std::vector<std::string> users{
        ".notes.wmv.tmp-Ab12Cd",
        "0000123420250303090507.wmv.tmp-Ab12Cd",
        ".0000123420250303090507.wmv.tmp-Ab12Cd.bak",
        ".0000123420250303090507.wmv.tmp-Ab12Cd.avi",
        ".0000123420250303090507.wmv.tmp-Ab12",
        ".000012342025030309050.wmv.tmp-Ab12Cd",
        ".0000123420250303090507.avi.tmp-Ab12Cd",
    };
    const std::string live = ".0000123420250303090509.wmv.tmp-Li7e00.wmv";
    for (const std::string& name : ours)
        WriteFile((gazou / name).string(), "half a copy");
    // A recording filed in a folder of its year gets its copies beside it.
    fs::create_directories(gazou / "2024");
    WriteFile((gazou / "2024" / ".0000123420240101090000.wmv.tmp-Zz9Yy8").string(), "half");
    for (const std::string& name : users)
        WriteFile((gazou / name).string(), "the user's");
    WriteFile((gazou / live).string(), "being written");
    const int held = ::open((gazou / live).c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);

    fixture.Folder().Write(kListFileName, "");
    QVERIFY(fixture.Start());
    ::close(held);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(gazou))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = users;
    expected.push_back(live);
    expected.push_back("0000123420250303090507.wmv");
    expected.push_back("2024");
    std::sort(expected.begin(), expected.end());
    QCOMPARE(left, expected);
    QVERIFY(fs::is_empty(gazou / "2024"));
    // The repair was undone and done again, once.
    QVERIFY(!IsUnfinishedRecording(path));
    const std::vector<std::string> statuses = fixture.Messages().Statuses();
    QCOMPARE(
        std::count_if(statuses.begin(), statuses.end(),
                      [](const std::string& s) { return s.find("mended") != std::string::npos; }),
        1);
    QCOMPARE(fixture.Window().AllListModel()->Count(), 1);
}

void TestCrashSafe::layoutNotForThePatchIsWrittenAnew_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("garbage in the last packet") << "garbage";
    QTest::newRow("a broadcast file") << "broadcast";
}

// A file the repair in place does not know how to read is written anew, as before: the new
// file takes the old one's place (which goes to the trash).
void TestCrashSafe::layoutNotForThePatchIsWrittenAnew() {
    QFETCH(QString, change);
    TestFolder folder;
    const std::string path = folder.File("0000123420250303090507.wmv").string();
    std::string file = m_killed;
    if (change == "garbage")
        std::fill(file.end() - static_cast<std::ptrdiff_t>(PacketSize(file)), file.end(), '\xFF');
    else
        file[30 + 88] = static_cast<char>(file[30 + 88] | 1);
    WriteFile(path, file);
    const ino_t inode = Inode(path);

    long long kept = 0;
    const std::string error = RepairRecording(path, kept);
    QVERIFY2(error.empty(), error.c_str());
    QVERIFY(Inode(path) != inode);
    QVERIFY(!fs::exists(RepairUndoPath(path)));
    QVERIFY(kept > 10);
    CheckMended(path, kept, kFps);
}

QTEST_MAIN(TestCrashSafe)
#include "tst_crashsafe.moc"
