// SPDX-License-Identifier: GPL-3.0-or-later
// The memo inside the video files: written and read through the tag module, checked with TagLib
// and ffprobe, the video intact afterwards, and the messages of every failure.
#include <QProcess>
#include <QTest>

#include <dlfcn.h>

#include <taglib/asffile.h>
#include <taglib/asftag.h>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "library/memotags.h"
#include "platform/atomicfile.h"
#include "platform/tagmodule.h"
#include "support/scriptedmessages.h"
#include "support/testfolder.h"
#include "video/videotestsupport.h"

Q_DECLARE_METATYPE(std::string)

namespace {
constexpr int kFrames = 15;
const std::string kCannotLoadModule = "mp3infpをロードできませんでした";
const std::string kCannotLoadFile = "ロード失敗";

// Encodes kFrames frames of 320x240 at 30 fps with the given four-character codec, painting each
// frame with its own index so that FrameNumbers can later show that no frame was lost or
// reordered. It returns false only when the writer can't open, for example when the codec is
// unavailable or the path can't be written.
bool WriteVideo(const std::string& path, const char (&fourcc)[5]) {
    cv::VideoWriter writer(path,
                           cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]),
                           30.0, cv::Size(320, 240));
    if (!writer.isOpened())
        return false;
    cv::Mat frame(240, 320, CV_8UC3);
    for (int n = 0; n < kFrames; ++n) {
        NumberedSource::Paint(frame, n);
        writer.write(frame);
    }
    // Releasing the writer closes the file, so the tag code works on a complete video.
    writer.release();
    return true;
}

// The frame numbers read back in order, or what went wrong.
std::vector<int> FrameNumbers(const std::string& path) {
    std::vector<int> numbers;
    // A file that can't be opened gives no frames, so the result is empty and never equals
    // AllFrames.
    cv::VideoCapture cap(path, cv::CAP_ANY);
    cv::Mat frame;
    while (cap.read(frame))
        numbers.push_back(NumberedSource::FrameNumber(frame));
    return numbers;
}

// The expected sequence for a clean file: 0 to kFrames - 1, that is {0, 1, ..., 14}.
std::vector<int> AllFrames() {
    std::vector<int> numbers(kFrames);
    for (int n = 0; n < kFrames; ++n)
        numbers[n] = n;
    return numbers;
}

// An independent reader of the title. The false argument skips the audio properties. to8Bit(true)
// gives UTF-8, so Japanese memos compare byte for byte. A file TagLib can't read as ASF gives a
// sentinel text instead of touching a null tag, and that text fails the comparison with a readable
// value.
std::string TagLibTitle(const std::string& path) {
    TagLib::ASF::File file(path.c_str(), false);
    return file.isValid() ? file.tag()->title().to8Bit(true) : std::string("(not ASF)");
}

// A second independent reader. ffprobe prints only the format-level title, without section wrapper
// or key (nw=1:nk=1), so its output is the value plus a line end. A timeout of 30 s or a nonzero
// exit gives a sentinel that no memo in these tests equals.
std::string FfprobeTitle(const std::string& path) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format_tags=title", "-of",
                            "default=nw=1:nk=1", QString::fromStdString(path)});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return "(ffprobe failed)";
    std::string out = probe.readAllStandardOutput().toStdString();
    // Strips trailing CR and LF. A missing or empty title then becomes the empty string, which
    // matches the "empty clears it" row.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Sorted, so comparisons don't depend on directory order. The tests use it to show that no
// temporary or leftover file remains beside the video.
std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool ModuleResident() {
    // RTLD_NOLOAD only asks whether the tag module is already mapped; it never loads it. A
    // successful check raises the reference count, so the handle is closed again to leave the
    // count as it was found.
    void* handle = ::dlopen(MP3INFP_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

// Builds memos of exact byte lengths: each of these Japanese characters is 3 bytes in UTF-8, so
// Repeat("眼", 99) is 297 bytes.
std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Points the loader at another folder for the lifetime of the object.
class ModuleFolder {
public:
    // SetTagModuleFolder returns the folder it replaces. It is kept here and put back by the
    // destructor, so a test that returns early on a failed check still restores the loader.
    explicit ModuleFolder(const std::filesystem::path& folder)
        : m_previous(SetTagModuleFolder(folder)) {}
    ~ModuleFolder() { SetTagModuleFolder(m_previous); }

private:
    std::filesystem::path m_previous;
};
}  // namespace

// QtTest runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// of the same name.
class TestMemoTags : public QObject {
    Q_OBJECT
private slots:
    void wmvRoundTrip_data();
    void wmvRoundTrip();
    void longTagFromAnotherProgramIsCut();
    void aviRoundTrip_data();
    void aviRoundTrip();
    void filesThatCannotBeLoaded_data();
    void filesThatCannotBeLoaded();
    void fullDiskKeepsTheRecording();
    void moduleMissing();
    void callsAndMessagesByModuleAnswer_data();
    void callsAndMessagesByModuleAnswer();
};

void TestMemoTags::wmvRoundTrip_data() {
    QTest::addColumn<std::string>("folder");
    QTest::addColumn<std::string>("memo");
    QTest::newRow("ascii") << std::string(".") << std::string("left beating nystagmus");
    QTest::newRow("japanese") << std::string(".") << std::string("右向き眼振 10秒");
    QTest::newRow("japanese folder") << std::string("検査") << std::string("頭位変換 right");
    QTest::newRow("empty clears it") << std::string(".") << std::string();
    // The longest memo the list keeps (299 bytes), and the longest a read gives back (300).
    QTest::newRow("299 bytes") << std::string(".") << "ab" + Repeat("眼", 99);
    // The row above is 2 + 99 × 3 = 299 bytes and this one is 100 × 3 = 300. Both end on a whole
    // character, so neither can be cut inside one.
    QTest::newRow("300 bytes") << std::string(".") << Repeat("振", 100);
}

void TestMemoTags::wmvRoundTrip() {
    QFETCH(std::string, folder);
    QFETCH(std::string, memo);
    TestFolder tmp;
    ScriptedMessages messages;
    const std::filesystem::path dir = tmp.Path() / folder;
    std::filesystem::create_directories(dir);
    // A file name in the recording form, so the memo is written to a name like those the program
    // makes.
    const std::string path = (dir / "00001234_20240506123456_1.wmv").string();
    QVERIFY(WriteVideo(path, "WMV2"));

    // A memo there already is replaced, not added to.
    QVERIFY(WriteMemoTag(path, "first memo"));
    // The module must not stay loaded after a write or a read; each call loads it and lets it go
    // again.
    QVERIFY(!ModuleResident());
    QVERIFY(WriteMemoTag(path, memo));
    QVERIFY(!ModuleResident());
    // Preset to a value no row uses, so the comparison shows that ReadMemoTag overwrote it.
    std::string read = "stale";
    ReadMemoTag(path, read);
    QVERIFY(!ModuleResident());
    // An empty list means neither call may show a message.
    QCOMPARE(messages.Texts(), std::vector<std::string>());

    // Our reader, TagLib and ffprobe must all agree, and every frame must survive the rewrite.
    QCOMPARE(read, memo);
    QCOMPARE(TagLibTitle(path), memo);
    QCOMPARE(FfprobeTitle(path), memo);
    QCOMPARE(FrameNumbers(path), AllFrames());
    // The temporary copy is gone.
    QCOMPARE(FolderNames(dir).size(), std::size_t(1));
}

void TestMemoTags::longTagFromAnotherProgramIsCut() {
    TestFolder tmp;
    ScriptedMessages messages;
    const std::string path = tmp.File("long.wmv").string();
    QVERIFY(WriteVideo(path, "WMV2"));
    const std::string title = "a" + Repeat("眼", 133);  // 400 bytes, cut inside a character
    {
        // Written with TagLib directly, bypassing WriteMemoTag, so the title exceeds the length
        // our writer allows.
        TagLib::ASF::File file(path.c_str(), false);
        file.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
        QVERIFY(file.save());
    }
    std::string read;
    ReadMemoTag(path, read);
    // 'a' plus 133 three-byte characters is 400 bytes. A cut at 300 bytes would fall two bytes
    // into the 100th character, so the read keeps only whole characters: 1 + 99 × 3 = 298 bytes.
    QCOMPARE(read, title.substr(0, 1 + 99 * 3));
    QCOMPARE(messages.Count(), std::size_t(0));
}

void TestMemoTags::aviRoundTrip_data() {
    QTest::addColumn<bool>("byFfmpeg");
    QTest::newRow("OpenCV's writer") << false;
    // Its own INFO list (the writing software) before the frames, ours goes after them.
    QTest::newRow("FFmpeg's writer") << true;
}

void TestMemoTags::aviRoundTrip() {
    QFETCH(bool, byFfmpeg);
    TestFolder tmp;
    ScriptedMessages messages;
    const std::string path = tmp.File("clip.avi").string();
    // The FFmpeg route transcodes a WMV to an MJPEG AVI, so the file carries FFmpeg's own layout
    // rather than OpenCV's.
    if (byFfmpeg) {
        QVERIFY(WriteVideo(tmp.File("source.wmv").string(), "WMV2"));
        QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-i", "source.wmv", "-c:v", "mjpeg",
                                              "-q:v", "2", "clip.avi"}),
                 0);
        // Removed so the folder listing at the end may hold only clip.avi.
        std::filesystem::remove(tmp.File("source.wmv"));
    } else {
        QVERIFY(WriteVideo(path, "MJPG"));
    }
    // A subject left by an earlier tagging is cleared along with the memo.
    {
        // The module is used directly here to plant a subject field, as an earlier tagging would
        // leave it. The block ends before WriteMemoTag, so this instance is gone by then.
        TagModule module;
        QVERIFY(module.IsLoaded() && module.Complete());
        // While a TagModule object lives, the library is mapped; compare the checks after
        // WriteMemoTag, where it must not be.
        QVERIFY(ModuleResident());
        QCOMPARE(module.load(nullptr, path.c_str()), kMp3infpOk);
        QCOMPARE(module.getType(), kMp3infpTypeAvi);
        QCOMPARE(module.setValue("ISBJ", "old subject"), kMp3infpOk);
        QCOMPARE(module.save(path.c_str()), kMp3infpOk);
    }
    const std::string memo = "右向き眼振 10秒";
    QVERIFY(WriteMemoTag(path, memo));
    std::string read;
    ReadMemoTag(path, read);
    QCOMPARE(read, memo);
    QCOMPARE(messages.Texts(), std::vector<std::string>());
    {
        // Reopened after the write to check that the subject was emptied, not left as "old
        // subject".
        TagModule module;
        QCOMPARE(module.load(nullptr, path.c_str()), kMp3infpOk);
        char* subject = nullptr;
        QCOMPARE(module.getValue("ISBJ", &subject), 0);
        QCOMPARE(std::string(subject), std::string());
    }
    QCOMPARE(FfprobeTitle(path), memo);
    QCOMPARE(FrameNumbers(path), AllFrames());
    // Only the video remains: no temporary copy and no source file.
    QCOMPARE(FolderNames(tmp.Path()), std::vector<std::string>{"clip.avi"});
}

void TestMemoTags::filesThatCannotBeLoaded_data() {
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("bytes");  // empty: nothing is made there
    QTest::newRow("missing") << std::string("gone.wmv") << std::string();
    QTest::newRow("text named wmv") << std::string("notes.wmv") << std::string("not a video\n");
    // The length is given explicitly because the bytes contain zeros, which would end a C string
    // early.
    QTest::newRow("cut ASF header")
        << std::string("cut.wmv")
        << std::string("\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c\x40", 17);
    // A RIFF file of WAVE form, given with its length for the same reason.
    QTest::newRow("RIFF but WAVE")
        << std::string("sound.avi") << std::string("RIFF\x04\x00\x00\x00WAVE", 12);
}

void TestMemoTags::filesThatCannotBeLoaded() {
    QFETCH(std::string, name);
    QFETCH(std::string, bytes);
    TestFolder tmp;
    ScriptedMessages messages;
    // For the "missing" row nothing is created, so the path does not exist.
    if (!bytes.empty())
        tmp.Write(name, bytes);
    const std::string path = tmp.File(name).string();
    // Each of the two calls shows one load-failure message. The read clears its output even from
    // "stale", and the file bytes stay as they were.
    QVERIFY(!WriteMemoTag(path, "memo"));
    std::string read = "stale";
    ReadMemoTag(path, read);
    QCOMPARE(read, std::string());
    QCOMPARE(messages.Texts(), (std::vector<std::string>{kCannotLoadFile, kCannotLoadFile}));
    if (!bytes.empty())
        QCOMPARE(tmp.Read(name), bytes);
    // Nothing may be left behind: no file at all for the missing row, and only the original file
    // otherwise.
    QCOMPARE(FolderNames(tmp.Path()).size(), std::size_t(bytes.empty() ? 0 : 1));
}

void TestMemoTags::fullDiskKeepsTheRecording() {
    TestFolder tmp;
    // A 1 MB memory file system, so the disk can be filled quickly; it can only be mounted with
    // the right to do so.
    SmallDisk disk(tmp.File("disk"), "1m");
    if (!disk.Mounted())
        QSKIP("a memory file system needs the superuser");
    ScriptedMessages messages;
    const std::string path = (tmp.File("disk") / "00001234_20240506123456_1.wmv").string();
    QVERIFY(WriteVideo(path, "WMV2"));
    std::string before;
    QVERIFY(ReadWholeFile(path, before));
    // Once the disk is full, the write must fail while the original file stays byte for byte as
    // before. The folder may hold only the video and the filler, with no partial copy.
    disk.Fill();
    QVERIFY(!WriteMemoTag(path, "memo"));
    QCOMPARE(messages.Texts(), std::vector<std::string>{"Fail code=0000001c"});  // ENOSPC
    std::string after;
    QVERIFY(ReadWholeFile(path, after));
    QVERIFY(after == before);
    QCOMPARE(FolderNames(tmp.File("disk")),
             (std::vector<std::string>{"00001234_20240506123456_1.wmv", "filler"}));
}

void TestMemoTags::moduleMissing() {
    TestFolder tmp;
    ScriptedMessages messages;
    const std::string path = tmp.File("00001234_20240506123456_1.wmv").string();
    QVERIFY(WriteVideo(path, "WMV2"));
    const std::string before = tmp.Read("00001234_20240506123456_1.wmv");
    std::filesystem::create_directory(tmp.File("empty"));
    // Points the loader at an empty folder for the rest of this test, so the module can't be
    // found. The destructor restores the folder when the test returns.
    ModuleFolder empty(tmp.File("empty"));
    QVERIFY(!WriteMemoTag(path, "memo"));
    std::string read = "stale";
    ReadMemoTag(path, read);
    QCOMPARE(read, std::string());
    QCOMPARE(messages.Texts(), (std::vector<std::string>{kCannotLoadModule, kCannotLoadModule}));
    // The video must be untouched when the module is missing.
    QCOMPARE(tmp.Read("00001234_20240506123456_1.wmv"), before);
}

void TestMemoTags::callsAndMessagesByModuleAnswer_data() {
    // The conf fields are the module version the fake reports, the file type it answers, and the
    // code its save returns. Version 243 is the lowest accepted; with 242 no call is made at all,
    // and both calls show the version message.
    QTest::addColumn<std::string>("fake");  // folder under FAKE_TAGS_DIR
    QTest::addColumn<std::string>("conf");  // version, type, save code
    QTest::addColumn<bool>("written");
    QTest::addColumn<std::string>("read");
    QTest::addColumn<std::vector<std::string>>("messages");
    QTest::addColumn<std::vector<std::string>>("calls");  // of the write, then of the read
    const std::string load = "load f.wmv";
    const std::string save = "save f.wmv";
    const std::string get = "get INAM";
    // In the calls list, the write's calls come first (load, any sets, save) and the read's after
    // them (load and, where the type allows, get INAM).
    QTest::newRow("asf") << std::string("versioned") << std::string("243 5 0") << true
                         << std::string("fake memo") << std::vector<std::string>{}
                         << std::vector<std::string>{load, "set INAM=memo", save, load, get};
    QTest::newRow("avi clears the subject")
        << std::string("versioned") << std::string("243 3 0") << true << std::string("fake memo")
        << std::vector<std::string>{}
        << std::vector<std::string>{load, "set ISBJ=", "set INAM=memo", save, load, get};
    QTest::newRow("type 6 saves without the memo")
        << std::string("versioned") << std::string("243 6 0") << true << std::string()
        << std::vector<std::string>{} << std::vector<std::string>{load, save, load};
    // The conf holds a for the row named type 10. Types 6 and 10 still load and save on a write
    // but set nothing, and the read doesn't ask for INAM.
    QTest::newRow("type 2 is read, not written")
        << std::string("versioned") << std::string("243 2 0") << true << std::string("fake memo")
        << std::vector<std::string>{} << std::vector<std::string>{load, save, load, get};
    QTest::newRow("type 10 is neither")
        << std::string("versioned") << std::string("243 a 0") << true << std::string()
        << std::vector<std::string>{} << std::vector<std::string>{load, save, load};
    QTest::newRow("too old") << std::string("versioned") << std::string("242 5 0") << false
                             << std::string()
                             << std::vector<std::string>{"mp3infp v2.43以上が必要です",
                                                         "mp3infp v2.43以上が必要です"}
                             << std::vector<std::string>{};
    // A module without a version function is accepted and used as a new one.
    QTest::newRow("no version function")
        << std::string("unversioned") << std::string("0 5 0") << true << std::string("fake memo")
        << std::vector<std::string>{}
        << std::vector<std::string>{load, "set INAM=memo", save, load, get};
    // A failing save makes the write return false and shows the code in the message, but the read
    // that follows still runs and returns the fake's memo.
    QTest::newRow("save fails") << std::string("versioned") << std::string("243 5 8000001c")
                                << false << std::string("fake memo")
                                << std::vector<std::string>{"Fail code=8000001c"}
                                << std::vector<std::string>{load, "set INAM=memo", save, load, get};
}

void TestMemoTags::callsAndMessagesByModuleAnswer() {
    QFETCH(std::string, fake);
    QFETCH(std::string, conf);
    QFETCH(bool, written);
    QFETCH(std::string, read);
    QFETCH(std::vector<std::string>, messages);
    QFETCH(std::vector<std::string>, calls);
    TestFolder tmp;
    ScriptedMessages shown;
    // The conf is written into the test folder, and calls.log is read from there afterwards. The
    // test expects the fake module to find the one and leave the other in that folder, where the
    // relative name f.wmv also points.
    tmp.Write("fake.conf", conf);
    ModuleFolder folder(std::filesystem::path(FAKE_TAGS_DIR) / fake);
    QCOMPARE(WriteMemoTag("f.wmv", "memo"), written);
    std::string out = "stale";
    ReadMemoTag("f.wmv", out);
    QCOMPARE(out, read);
    QCOMPARE(shown.Texts(), messages);
    std::vector<std::string> logged;
    std::istringstream log(tmp.Read("calls.log"));
    // One line per module call, in the order made.
    for (std::string line; std::getline(log, line);)
        logged.push_back(line);
    QCOMPARE(logged, calls);
}

QTEST_GUILESS_MAIN(TestMemoTags)
#include "tst_memotags.moc"
