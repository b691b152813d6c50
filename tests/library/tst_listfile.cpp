// SPDX-License-Identifier: GPL-3.0-or-later
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>

#include "library/idhistory.h"
#include "library/listfile.h"
#include "library/recordinglistmodel.h"
#include "platform/atomicfile.h"
#include "platform/textcodec.h"
#include "settings/settings.h"
#include "support/testfolder.h"

// Unit tests for the recording list file and its helpers: parsing and serializing list text,
// reading and writing the file on disk, decoding UTF-8 and code page 932 lines, parsing and
// renaming recording file names, finding unlisted recordings, the ID history setting, and sorting
// in the list model. Each data-driven slot gets its rows from the matching _data slot through
// QFETCH and compares the helper's result with the expected column. File tests work inside a
// TestFolder. The history test changes the global settings and resets them to defaults afterwards.
// The macro lets std::string serve as a QTest column type.
Q_DECLARE_METATYPE(std::string)

namespace {
// Sample lines of five fields joined by "<tmo>" (ID, time, duration, memo, path); kB has an empty
// memo, and kC is the line parseFields expects IsReference to accept.
const std::string kA = "00001234<tmo>2024-05-06 12:34<tmo> 45s<tmo>right ear<tmo>/v/a.wmv";
const std::string kB = "00005678<tmo>2024-05-07 08:00<tmo>2m05s<tmo><tmo>/v/b.wmv";
const std::string kC = "99000000<tmo>2024-05-08 09:10<tmo>0<tmo>reference<tmo>/v/c.wmv";

// Collects each entry's path in order, so the order after a sort can be compared as a plain list.
std::vector<std::string> Paths(const std::vector<RecordingEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& e : entries)
        paths.push_back(e.path);
    return paths;
}

// Builds an entry with an empty memo and a duration of "0"; tests that need a memo set it
// afterwards.
RecordingEntry Entry(std::string id, std::string time, std::string path) {
    RecordingEntry e;
    e.id = std::move(id);
    e.time = std::move(time);
    e.duration.push_back('0');  // a literal's assignment trips GCC 12's -Wrestrict at -O3
    e.path = std::move(path);
    return e;
}
}  // namespace

// QTest runs each private slot in declaration order, and a slot ending in _data supplies the rows
// for the slot of the same name.
class TestListFile : public QObject {
    Q_OBJECT

private slots:
    void parseLines_data();
    void parseLines();
    void parseFields();
    void wholeLinesOfAnyLength();
    void lineEncodings_data();
    void lineEncodings();
    void readMissingAndLegacyFile();
    void loadSaveRoundTrip();
    void fieldsThatWouldBreakTheirLine();
    void failedWriteKeepsOldFile();
    void parseVideoName_data();
    void parseVideoName();
    void recordingFileNames_data();
    void recordingFileNames();
    void pathWithNewId_data();
    void pathWithNewId();
    void unlistedRecordings();
    void newRecordingEntry();
    void historyUpdate_data();
    void historyUpdate();
    void historyEntries();
    void modelSort();
    void sortOrderTable_data();
    void sortOrderTable();
};

// Each row gives raw text, the line count ParseListText must report, the paths of the entries it
// keeps and how many lines it counts as altered; empty lines count toward lines but are neither
// kept nor altered.
void TestListFile::parseLines_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<int>("altered");
    QTest::newRow("three lines, CR LF")
        << kA + "\r\n" + kB + "\r\n" + kC + "\r\n"
        << 3 << QStringList{"/v/a.wmv", "/v/b.wmv", "/v/c.wmv"} << 0;
    QTest::newRow("bare LF") << kA + "\n" + kB + "\n"
                             << 2 << QStringList{"/v/a.wmv", "/v/b.wmv"} << 0;
    // The lone "x" has no separator, so it adds to both the line count and the altered count but
    // makes no entry.
    QTest::newRow("line without separator counted and kept aside")
        << kA + "\nx\n" + kB + "\n"
        << 3 << QStringList{"/v/a.wmv", "/v/b.wmv"} << 1;
    QTest::newRow("empty file") << std::string() << 0 << QStringList{} << 0;
    QTest::newRow("empty lines hold nothing to keep")
        << std::string("\n\r\n") << 2 << QStringList{} << 0;
    // One, two or three separators never make five fields, so only kC gives an entry and the three
    // short lines make altered 3.
    QTest::newRow("one to three separators kept aside")
        << "a<tmo>b\na<tmo>b<tmo>c\na<tmo>b<tmo>c<tmo>d\n" + kC + "\n"
        << 4 << QStringList{"/v/c.wmv"} << 3;
    QTest::newRow("whole last line without line feed read")
        << kA + "\n" + kB << 2 << QStringList{"/v/a.wmv", "/v/b.wmv"} << 0;
    QTest::newRow("last line with CR and no line feed read")
        << kA + "\r\n" + kB + "\r" << 2 << QStringList{"/v/a.wmv", "/v/b.wmv"} << 0;
    // Dropping three bytes leaves kB's path as "/v/b."; the row expects that line to count as
    // altered with no entry.
    QTest::newRow("cut last line kept aside")
        << kA + "\n" + kB.substr(0, kB.size() - 3) << 2 << QStringList{"/v/a.wmv"} << 1;
    // A sixth field is not split off: it stays inside the path, and the line still counts as
    // altered.
    QTest::newRow("more separators stay in the path, kept aside")
        << std::string("1<tmo>2<tmo>3<tmo>4<tmo>/p<tmo>q\n") << 1 << QStringList{"/p<tmo>q"} << 1;
    // The 300-byte memo is over the 299-byte field limit checked in fieldsThatWouldBreakTheirLine;
    // the path is still read, but the line counts as altered.
    QTest::newRow("field over the byte limit read whole, kept aside")
        << "1<tmo>2<tmo>3<tmo>" + std::string(300, 'm') + "<tmo>/v/m.wmv\n"
        << 1 << QStringList{"/v/m.wmv"} << 1;
    // A CR inside a field makes the line altered even though its entry is kept.
    QTest::newRow("CR inside a line kept aside")
        << std::string("1<tmo>2<tmo>3<tmo>a\rb<tmo>/v/r.wmv\n") << 1 << QStringList{"/v/r.wmv"}
        << 1;
}

// Paths are compared in the order of the text's lines.
void TestListFile::parseLines() {
    QFETCH(std::string, text);
    QFETCH(int, lines);
    QFETCH(QStringList, paths);
    QFETCH(int, altered);
    const ListFileContent content = ParseListText(text);
    QCOMPARE(content.lineCount, lines);
    QStringList got;
    for (const auto& e : content.entries)
        got << QString::fromStdString(e.path);
    QCOMPARE(got, paths);
    QCOMPARE(content.alteredLines, altered);
}

// Checks that each field lands in its member unchanged, including the leading space of kA's
// duration, and that IsReference tells kC apart from kA.
void TestListFile::parseFields() {
    const ListFileContent content = ParseListText(kA + "\r\n");
    QCOMPARE(content.entries.size(), std::size_t(1));
    const RecordingEntry& e = content.entries[0];
    QCOMPARE(e.id, std::string("00001234"));
    QCOMPARE(e.time, std::string("2024-05-06 12:34"));
    QCOMPARE(e.duration, std::string(" 45s"));
    QCOMPARE(e.memo, std::string("right ear"));
    QCOMPARE(e.path, std::string("/v/a.wmv"));
    QVERIFY(!e.IsReference());
    QVERIFY(ParseListText(kC + "\n").entries.at(0).IsReference());
}

void TestListFile::wholeLinesOfAnyLength() {
    // Five fields as long as the writer writes them: a line of 1516 bytes with its line feed.
    RecordingEntry big;
    big.id = std::string(299, '1');
    big.time = std::string(299, 't');
    big.duration = std::string(299, 'd');
    big.memo = std::string(296, 'm') + "あ";  // 299 bytes, ending in a character
    big.path = "/" + std::string(294, 'p') + ".wmv";
    // A line of 531 bytes with its line feed: once read as a piece of 499 bytes and lost.
    RecordingEntry mid =
        Entry("00000002", "2024-01-01 00:00", "/" + std::string(230, 'p') + ".wmv");
    mid.memo = std::string(250, 'x');
    // Pins the length as 8 + 16 + 1 + 250 + 235 field bytes, four 5-byte separators and a line
    // feed: 531. The big row likewise has 5 × 299 + 20 + 1 = 1516.
    QCOMPARE(SerializeListRows({mid}).size(), std::size_t(531));
    const std::vector<RecordingEntry> rows{big, mid, Entry("00000003", "t", "/v/3.wmv")};
    const std::string text = SerializeListRows(rows);
    const ListFileContent content = ParseListText(text);
    QCOMPARE(content.lineCount, 3);
    QCOMPARE(content.alteredLines, 0);
    // Rows are written from the bottom one up, so the parsed entries come back reversed. Reversing
    // them again must give the same rows and the same text.
    const std::vector<RecordingEntry> back(content.entries.rbegin(), content.entries.rend());
    QCOMPARE(back, rows);
    QCOMPARE(SerializeListRows(back), text);
}

// Each row gives raw bytes, the memos expected after decoding, how many lines were taken as code
// page 932 and how many were damaged. The rows show the choice is made line by line: valid UTF-8
// stays, a line that fits code page 932 is converted, and bad bytes become U+FFFD.
void TestListFile::lineEncodings_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QStringList>("memos");
    QTest::addColumn<int>("cp932");
    QTest::addColumn<int>("altered");
    const std::string utf8 =
        "00000001<tmo>2024-01-01 09:00<tmo> 10s<tmo>右耳 回旋性眼振<tmo>/v/1.wmv\n"
        "00000002<tmo>2024-01-02 09:00<tmo> 20s<tmo>頭位変換後 左下<tmo>/v/2.wmv\n";
    // The Windows edition's "右耳" and "映像" in code page 932, with CR LF.
    const std::string cp932 =
        "00000042<tmo>2020-01-02 03:04<tmo> 07s<tmo>\x89\x45\x8e\xa8<tmo>D:\\\x89\x66\x91\x9c\\"
        "a.wmv\r\n";
    // Valid UTF-8 apart from one 0xFF byte, which UTF-8 never allows and which the expected counts
    // show is not taken as code page 932 either.
    const std::string stray =
        "00000003<tmo>2024-01-03 09:00<tmo> 30s<tmo>注視\xff眼振なし<tmo>/v/3.wmv\n";
    QTest::newRow("UTF-8 memos") << utf8 << QStringList{"右耳 回旋性眼振", "頭位変換後 左下"} << 0
                                 << 0;
    QTest::newRow("one stray byte spoils only its own line")
        << utf8 + stray << QStringList{"右耳 回旋性眼振", "頭位変換後 左下", "注視\uFFFD眼振なし"}
        << 0 << 1;
    QTest::newRow("code page 932 line among UTF-8")
        << utf8 + cp932 << QStringList{"右耳 回旋性眼振", "頭位変換後 左下", "右耳"} << 1 << 0;
    QTest::newRow("all three") << cp932 + stray + utf8
                               << QStringList{"右耳", "注視\uFFFD眼振なし", "右耳 回旋性眼振",
                                              "頭位変換後 左下"}
                               << 1 << 1;
    // "ﾐｷﾞ" in half-width katakana: D0 B7 is also a valid two-byte UTF-8 sequence.
    QTest::newRow("half-width katakana in code page 932")
        << std::string("00000005<tmo>2020-01-02 03:04<tmo> 07s<tmo>\xd0\xb7\xde<tmo>/v/5.wmv\r\n")
        << QStringList{"ﾐｷﾞ"} << 1 << 0;
    // Neither decoding accepts this pair, so the row expects two replacement characters and one
    // damaged line.
    QTest::newRow("bytes no code page explains")
        << std::string("1<tmo>2<tmo>3<tmo>\x81\xff<tmo>/v/x.wmv\n") << QStringList{"\uFFFD\uFFFD"}
        << 0 << 1;
}

// The same bytes go through ParseListText and DecodeTextLines, and the list's alteredLines must
// equal the decoder's damagedLines.
void TestListFile::lineEncodings() {
    QFETCH(std::string, bytes);
    QFETCH(QStringList, memos);
    QFETCH(int, cp932);
    QFETCH(int, altered);
    const ListFileContent content = ParseListText(bytes);
    QStringList got;
    for (const auto& e : content.entries)
        got << QString::fromStdString(e.memo);
    QCOMPARE(got, memos);
    QCOMPARE(content.cp932Lines, cp932);
    QCOMPARE(content.alteredLines, altered);
    // Where the code page 932 line is present, its path must also have been converted, with its
    // backslashes kept.
    if (memos.contains("右耳"))
        QCOMPARE(content.entries.at(memos.indexOf("右耳")).path, std::string("D:\\映像\\a.wmv"));
    // The settings file is read by the same rule.
    const DecodedText decoded = DecodeTextLines(bytes);
    QCOMPARE(decoded.cp932Lines, cp932);
    QCOMPARE(decoded.damagedLines, altered);
}

void TestListFile::readMissingAndLegacyFile() {
    TestFolder folder;
    ListFileContent content;
    // A missing file makes ReadListFile return false and leaves the content with no lines.
    QVERIFY(!ReadListFile(folder.File(kListFileName), content));
    QCOMPARE(content.lineCount, 0);

    // The Windows edition wrote code page 932 with CR LF.
    folder.Write(kListFileName,
                 "00001234<tmo>2024-05-06 12:34<tmo>0<tmo>\x83\x81\x83\x82<tmo>D:\\v\\a.wmv\r\n");
    QVERIFY(ReadListFile(folder.File(kListFileName), content));
    QCOMPARE(content.lineCount, 1);
    QCOMPARE(content.entries.at(0).memo, std::string("メモ"));
    // The Windows path's backslashes come through unchanged.
    QCOMPARE(content.entries.at(0).path, std::string("D:\\v\\a.wmv"));

    // An empty file is read successfully with no lines, unlike a missing one.
    folder.Write(kListFileName, "");
    QVERIFY(ReadListFile(folder.File(kListFileName), content));
    QCOMPARE(content.lineCount, 0);
    QVERIFY(content.entries.empty());
}

void TestListFile::loadSaveRoundTrip() {
    TestFolder folder;
    const ListFileContent content = ParseListText(kA + "\r\nx\r\n" + kB + "\r\n" + kC + "\r\n");
    // The view holds the file bottom-up; writing goes from the bottom row to the top one.
    std::vector<RecordingEntry> rows(content.entries.rbegin(), content.entries.rend());
    QCOMPARE(rows.front().path, std::string("/v/c.wmv"));
    // The altered "x" line is not written back, and the three good lines are written with LF
    // although they were read with CR LF.
    QCOMPARE(SerializeListRows(rows), kA + "\n" + kB + "\n" + kC + "\n");
    // Patient IDs and memos are its owner's alone, whatever the umask lets through.
    const mode_t umaskBefore = ::umask(0);
    const std::string error = WriteListFile(folder.File(kListFileName), rows);
    ::umask(umaskBefore);
    QCOMPARE(error, std::string());
    QCOMPARE(folder.Read(kListFileName), kA + "\n" + kB + "\n" + kC + "\n");
    // Masking with perms::all keeps only the nine read, write and execute bits for the comparison.
    QCOMPARE(std::filesystem::status(folder.File(kListFileName)).permissions() &
                 std::filesystem::perms::all,
             std::filesystem::perms(0600));
}

void TestListFile::fieldsThatWouldBreakTheirLine() {
    RecordingEntry e = Entry("00000001", "2024-01-01 00:00", "/v/a.wmv");
    e.memo = "two\nlines<tmo>and\r more";
    const std::string text = SerializeListRows({e, Entry("00000002", "t", "/v/b.wmv")});
    const ListFileContent back = ParseListText(text);
    QCOMPARE(back.lineCount, 2);
    QCOMPARE(back.entries.size(), std::size_t(2));
    // The first row is written last, so it comes back second. Its LF and CR became spaces and its
    // "<tmo>" became "<tmo)", keeping the line whole.
    QCOMPARE(back.entries[1].memo, std::string("two lines<tmo)and  more"));
    QCOMPARE(back.entries[1].path, std::string("/v/a.wmv"));

    // A field keeps at most 299 bytes, cut between characters.
    e.memo = std::string(298, 'a') + "あ";
    // 298 ASCII bytes plus the three-byte UTF-8 "あ" make 301 bytes; a cut at 299 would split the
    // character, so only the 298 whole bytes remain.
    const ListFileContent cut = ParseListText(SerializeListRows({e}));
    QCOMPARE(cut.entries.at(0).memo, std::string(298, 'a'));
}

void TestListFile::failedWriteKeepsOldFile() {
    TestFolder folder;
    folder.Write(kListFileName, kA + "\n");
    std::vector<RecordingEntry> rows(50, Entry("00000001", "2024-01-01 00:00", "/v/a.wmv"));
    // A file size limit makes the write fail like a full disk, also for root.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Each row is 8 + 16 + 1 + 0 + 8 field bytes, 20 separator bytes and a line feed, 54 bytes, so
    // 50 rows (2700 bytes) pass the 200-byte limit.
    small.rlim_cur = 200;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string error = WriteListFile(folder.File(kListFileName), rows);
    // The old limit is restored before any check, so a failed check cannot leave later tests
    // limited.
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(!error.empty());
    QCOMPARE(folder.Read(kListFileName), kA + "\n");
    int files = 0;
    // directory_iterator also lists names starting with a dot, so any file left beside the list
    // file would raise the count.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        ++files;
    QCOMPARE(files, 1);
}

void TestListFile::parseVideoName_data() {
    QTest::addColumn<std::string>("name");
    QTest::addColumn<int>("id");
    QTest::addColumn<std::string>("text");
    // The first eight digits are the ID and the next fourteen a time to the second; the text keeps
    // minutes, so 20240506123456 becomes 2024-05-06 12:34.
    QTest::newRow("recording") << std::string("0000123420240506123456.wmv") << 1234
                               << std::string("00001234 2024-05-06 12:34");
    QTest::newRow("avi") << std::string("9900000020231231235959.avi") << 99000000
                         << std::string("99000000 2023-12-31 23:59");
    QTest::newRow("four bytes rejected") << std::string("1234") << -1 << std::string("unchanged");
    QTest::newRow("backslash rejected")
        << std::string("D:\\0000123420240506123456.wmv") << -1 << std::string("unchanged");
    // Five digits are all read as the ID, giving 12345, and the missing time is filled with zeros.
    QTest::newRow("five bytes scanned")
        << std::string("12345") << 12345 << std::string("00012345 0000-00-00 00:00");
    // The scan stops at the first letter after the ID, and the time is filled with zeros.
    QTest::newRow("letters stop the scan")
        << std::string("00001234abcd.wmv") << 1234 << std::string("00001234 0000-00-00 00:00");
    QTest::newRow("no digits at all")
        << std::string("movie.wmv") << 0 << std::string("00000000 0000-00-00 00:00");
    QTest::newRow("trimmed copy") << std::string("0000123420240506123456_T1.wmv") << 1234
                                  << std::string("00001234 2024-05-06 12:34");
}

void TestListFile::parseVideoName() {
    QFETCH(std::string, name);
    QFETCH(int, id);
    QFETCH(std::string, text);
    std::string out = "unchanged";
    QCOMPARE(ParseVideoName(name, out), id);
    QCOMPARE(out, text);
}

void TestListFile::recordingFileNames_data() {
    QTest::addColumn<std::string>("name");
    QTest::addColumn<bool>("recording");
    QTest::newRow("recording") << std::string("0000123420240506123456.wmv") << true;
    QTest::newRow("reference") << std::string("9900000020240506123456.wmv") << true;
    QTest::newRow("25 characters") << std::string("000012342024050612345.wmv") << false;
    QTest::newRow("27 characters") << std::string("00001234202405061234567.wmv") << false;
    QTest::newRow("capital extension") << std::string("0000123420240506123456.WMV") << false;
    QTest::newRow("avi") << std::string("0000123420240506123456.avi") << false;
    QTest::newRow("letter among digits") << std::string("0000123420240506x23456.wmv") << false;
    QTest::newRow("trimmed copy") << std::string("0000123420240506123456_T1.wmv") << false;
    // The temporary name is made from a valid recording path, and it must still be refused.
    const std::string temp = TemporaryPattern("/x/0000123420240506123456.wmv").filename().string();
    QTest::newRow("temporary file, even of a recording") << temp << false;
    QTest::newRow("temporary list file")
        << TemporaryPattern(kListFileName).filename().string() << false;
}

void TestListFile::recordingFileNames() {
    QFETCH(std::string, name);
    QFETCH(bool, recording);
    QCOMPARE(IsRecordingFileName(name), recording);
}

void TestListFile::pathWithNewId_data() {
    QTest::addColumn<std::string>("path");
    QTest::addColumn<int>("newId");
    QTest::addColumn<std::string>("target");
    QTest::newRow("folder kept, time kept")
        << std::string("/data/gazou/0000123420240506123456.wmv") << 42
        << std::string("/data/gazou/0000004220240506123456.wmv");
    QTest::newRow("a folder named like a recording stays")
        << std::string("/0000123420240506123456.wmv/0000123420240506123456.wmv") << 87654321
        << std::string("/0000123420240506123456.wmv/8765432120240506123456.wmv");
    QTest::newRow("no folder") << std::string("0000123420240506123456.wmv") << 7
                               << std::string("0000000720240506123456.wmv");
    QTest::newRow("largest ID") << std::string("/g/0000123420240506123456.wmv") << 99999999
                                << std::string("/g/9999999920240506123456.wmv");
    // 100000000 needs nine digits, one more than the name holds, so an empty string is expected,
    // as for a negative ID.
    QTest::newRow("nine digits") << std::string("/g/0000123420240506123456.wmv") << 100000000
                                 << std::string();
    QTest::newRow("negative") << std::string("/g/0000123420240506123456.wmv") << -1
                              << std::string();
    QTest::newRow("trimmed copy") << std::string("/g/0000123420240506123456_T1.wmv") << 42
                                  << std::string();
    QTest::newRow("avi") << std::string("/g/0000123420240506123456.avi") << 42 << std::string();
    QTest::newRow("short name") << std::string("/g/x.wmv") << 42 << std::string();
}

void TestListFile::pathWithNewId() {
    QFETCH(std::string, path);
    QFETCH(int, newId);
    QFETCH(std::string, target);
    QCOMPARE(PathWithNewId(path, newId), target);
}

void TestListFile::unlistedRecordings() {
    TestFolder folder;
    for (const char* name :
         {"0000000220240102000000.wmv", "0000000120240103000000.wmv", "0000000320240101000000.wmv",
          "0000000420240101000000.wmv", "notes.wmv", ".Kiravo_list.txt.tmp-Ab12Cd"})
        folder.Write(name, "x");
    // A directory with a recording's name and a recording inside a subfolder must both be left
    // out.
    std::filesystem::create_directory(folder.File("0000000520240101000000.wmv"));
    std::filesystem::create_directory(folder.File("sub"));
    folder.Write("sub/0000000620240101000000.wmv", "x");
    // Listed under another spelling of the folder, or by a Windows path.
    const std::vector<RecordingEntry> listed{
        Entry("00000004", "t", (folder.Path() / "." / "0000000420240101000000.wmv").string()),
        Entry("00000002", "t", "D:\\video\\0000000220240102000000.wmv")};
    std::vector<std::string> names;
    for (const auto& path : FindUnlistedRecordings(folder.Path(), listed))
        names.push_back(path.filename().string());
    QCOMPARE(names, (std::vector<std::string>{"0000000320240101000000.wmv",
                                              "0000000120240103000000.wmv"}));
    // A missing folder gives an empty result.
    QVERIFY(FindUnlistedRecordings(folder.File("missing"), {}).empty());
}

void TestListFile::newRecordingEntry() {
    const RecordingEntry e = MakeRecordingEntry("/data/gazou/0000123420240506123456.wmv", "");
    QCOMPARE(e, (RecordingEntry{"00001234", "2024-05-06 12:34", "0", "",
                                "/data/gazou/0000123420240506123456.wmv"}));
    QCOMPARE(VideoFileName("/a/b/c.wmv"), std::string("c.wmv"));
    QCOMPARE(VideoFileName("c.wmv"), std::string("c.wmv"));
    // IdKey pads an ID to eight digits with leading zeros.
    QCOMPARE(IdKey(1234), std::string("00001234"));
}

void TestListFile::historyUpdate_data() {
    const std::string defaults(kSettingDefaults[kSlotIdHistory]);
    QTest::addColumn<std::string>("history");
    QTest::addColumn<std::string>("id");
    QTest::addColumn<std::string>("expected");
    // A new ID goes in front, and the last one, 00000123, falls off to keep ten.
    QTest::newRow("new ID in front, ten kept")
        << defaults << std::string("12345678")
        << std::string(
               "12345678,00000111,00000222,00000333,00000444,00000555,00000666,00000777,"
               "00000888,00000999");
    QTest::newRow("known ID moves to the front")
        << defaults << std::string("00000555")
        << std::string(
               "00000555,00000111,00000222,00000333,00000444,00000666,00000777,00000888,"
               "00000999,00000123");
    QTest::newRow("last entry moves to the front")
        << defaults << std::string("00000123")
        << std::string(
               "00000123,00000111,00000222,00000333,00000444,00000555,00000666,00000777,"
               "00000888,00000999");
    QTest::newRow("front entry stays") << defaults << std::string("00000111") << defaults;
    // 00000000 leaves the history unchanged.
    QTest::newRow("00000000 never added") << defaults << std::string("00000000") << defaults;
    // Under ten entries nothing falls off.
    QTest::newRow("short history grows")
        << std::string("00000001") << std::string("00000002") << std::string("00000002,00000001");
}

void TestListFile::historyUpdate() {
    QFETCH(std::string, history);
    QFETCH(std::string, id);
    QFETCH(std::string, expected);
    QCOMPARE(UpdateIdHistory(history, id), expected);
}

void TestListFile::historyEntries() {
    const std::string history(kSettingDefaults[kSlotIdHistory]);
    QCOMPARE(IdHistoryEntry(history, 0), 111);
    QCOMPARE(IdHistoryEntry(history, 9), 123);
    // An index past the ten entries, or text that is not an ID list, gives 0.
    QCOMPARE(IdHistoryEntry(history, 10), 0);
    QCOMPARE(IdHistoryEntry("abc", 0), 0);

    // Settings are reset before and after, so the expected texts start from the defaults and later
    // tests see the defaults again.
    g_settings.ResetToDefaults();
    SettingsFile notLoaded;  // nothing is written
    // AddToIdHistory takes a number: 0 leaves the history as it was, and 222 goes in front written
    // as 00000222.
    AddToIdHistory(0, notLoaded);
    QCOMPARE(g_settings.Text(kSlotIdHistory), history);
    AddToIdHistory(12345678, notLoaded);
    AddToIdHistory(222, notLoaded);
    // 27 bytes cover the first three IDs and their commas: 3 × 8 + 3.
    QCOMPARE(g_settings.Text(kSlotIdHistory).substr(0, 27),
             std::string("00000222,12345678,00000111,"));
    g_settings.ResetToDefaults();
}

void TestListFile::modelSort() {
    RecordingListModel* model = RecordingListModel::CreateAllList(this);
    model->SetEntries(
        {Entry("00000002", "2024-01-02 00:00", "/b"), Entry("00000010", "2023-12-31 00:00", "/c"),
         Entry("00000001", "2024-01-03 00:00", "/a"), Entry("00000002", "2024-01-01 00:00", "/d")});
    // A persistent index on the "/c" row, in column 4, the path column.
    const QPersistentModelIndex held = model->index(1, 4);  // "/c"
    // true sorts descending, giving IDs 10, 2, 2, 1 with the two 2s ("/b", then "/d") kept in
    // their order, and the held index follows "/c" to row 0.
    model->SortByColumn(0, true);
    QCOMPARE(Paths(model->Entries()), (std::vector<std::string>{"/c", "/b", "/d", "/a"}));
    QCOMPARE(held.row(), 0);
    model->SortByColumn(1, false);
    QCOMPARE(Paths(model->Entries()), (std::vector<std::string>{"/c", "/d", "/b", "/a"}));
    // Bytes, not characters of a locale: a high byte sorts after ASCII.
    model->SetField(0, RecordingEntry::kMemo, "é");
    model->SetField(1, RecordingEntry::kMemo, "z");
    model->SortByColumn(3, false);
    QCOMPARE(model->Entries().back().memo, std::string("é"));
    // The duration column is expected to be right-aligned.
    QVERIFY(model->data(model->index(0, 2), Qt::TextAlignmentRole)
                .value<Qt::Alignment>()
                .testFlag(Qt::AlignRight));

    // The ID list model has two columns, time and path.
    RecordingListModel* ids = RecordingListModel::CreateIdList(this);
    ids->SetEntries({Entry("00000002", "2024-01-02 00:00", "/b")});
    QCOMPARE(ids->columnCount(), 2);
    QCOMPARE(ids->data(ids->index(0, 0), Qt::DisplayRole).toString(),
             QStringLiteral("2024-01-02 00:00"));
    QCOMPARE(ids->data(ids->index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("/b"));
}

// The sort keys (sixteen bytes past the bytes all rows share, then the rest, then the length)
// order the rows as their texts' bytes do, equal texts in their order either way.
void TestListFile::sortOrderTable_data() {
    QTest::addColumn<std::vector<std::string>>("texts");
    using namespace std::string_literals;
    // Repeated texts check that equal memos keep their input order in both directions, as
    // std::stable_sort keeps them in the expected list.
    QTest::newRow("ties") << std::vector<std::string>{"b", "a", "b", "", "a", "b", ""};
    QTest::newRow("japanese") << std::vector<std::string>{"右耳 回旋性眼振",
                                                          "注視眼振なし",
                                                          "頭位変換後 左下",
                                                          "右耳 回旋性眼振",
                                                          "BPPV 後半規管",
                                                          "あ",
                                                          "ア",
                                                          "a",
                                                          "é",
                                                          "右耳 回旋性眼振 強",
                                                          "右耳",
                                                          "注視眼振なし"};
    // All rows share only the 19-byte folder, and the first two differ at the twentieth byte after
    // it, beyond the sixteen-byte part of the key; the short rows are told apart by length.
    QTest::newRow("shared folder, past sixteen bytes")
        << std::vector<std::string>{"/home/clinic/gazou/00001234202401020304.wmv",
                                    "/home/clinic/gazou/00001234202401020303.wmv",
                                    "/home/clinic/gazou/00001234202401020304.avi",
                                    "/home/clinic/gazou/00001234202401020304.wmv",
                                    "/home/clinic/gazou/0000123420240102030",
                                    "/home/clinic/gazou/"};
    // Embedded zero bytes must sort as bytes and not end a text, each text must sort after its own
    // prefix, and the sixteen-byte rows sit right at the key part's length.
    QTest::newRow("prefixes and zero bytes") << std::vector<std::string>{"a"s,
                                                                         "a\0"s,
                                                                         "a\0\0"s,
                                                                         ""s,
                                                                         "\0"s,
                                                                         "a"s,
                                                                         "a\0b"s,
                                                                         "ab"s,
                                                                         "0123456789abcdef"s,
                                                                         "0123456789abcdef\0"s,
                                                                         "0123456789abcdefg"s,
                                                                         "0123456789abcdef"s};
    // The rows the shared bytes are guessed from (first, last, every seventh of the way) agree on
    // more than the others: the keys are made again with fewer.
    std::vector<std::string> guessMisled(15, "/data/x/1");
    guessMisled[3] = "/data/y/2";
    guessMisled[5] = "/data/x";
    guessMisled[7] = "/data/x/0";
    guessMisled[9] = "/dat";
    QTest::newRow("guess misled") << guessMisled;
    // A fixed seed makes the random row the same on every run.
    std::mt19937 rng(42);
    // The pieces mix a shared folder, multi-byte characters, a zero byte and digits, so texts
    // share long prefixes and can differ inside a character.
    const std::vector<std::string> pieces{"",  "a",  "b", "右", "耳", "\0"s, "/home/clinic/",
                                          "0", "12", "é"};
    std::vector<std::string> random;
    for (int i = 0; i < 600; ++i) {
        // Three texts in four start with the folder, and each text gets 0 to 11 pieces.
        std::string text = rng() % 4 ? "/home/clinic/" : "";
        for (unsigned n = rng() % 12; n > 0; --n)
            text += pieces[rng() % pieces.size()];
        random.push_back(text);
    }
    QTest::newRow("random") << random;
}

// One entry per text, with its index as the path, is sorted by memo in the model and compared with
// std::stable_sort of the same entries, in both directions.
void TestListFile::sortOrderTable() {
    QFETCH(std::vector<std::string>, texts);
    for (const bool descending : {false, true}) {
        RecordingListModel* model = RecordingListModel::CreateAllList(this);
        std::vector<RecordingEntry> entries;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            RecordingEntry e = Entry("00000001", "2024-01-01 00:00", "/" + std::to_string(i));
            e.memo = texts[i];
            entries.push_back(e);
        }
        std::vector<RecordingEntry> expected = entries;
        std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
            // std::string's operator< compares through char_traits<char>, which orders bytes as
            // unsigned char; this is the byte order the model must match.
            return descending ? b.memo < a.memo : a.memo < b.memo;
        });
        model->SetEntries(entries);
        model->SortByColumn(RecordingEntry::kMemo, descending);
        QCOMPARE(Paths(model->Entries()), Paths(expected));
        // Deleting the model, although it has a parent, gives each direction a fresh model.
        delete model;
    }
}

// Runs the slots under a QCoreApplication, since no widget is created.
QTEST_GUILESS_MAIN(TestListFile)
#include "tst_listfile.moc"
