// SPDX-License-Identifier: GPL-3.0-or-later
#include <QHeaderView>
#include <QProcess>
#include <QTableView>
#include <QTest>

#include <opencv2/videoio.hpp>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "library/listfile.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "platform/atomicfile.h"
#include "settings/settings.h"
#include "support/scriptedmessages.h"
#include "support/testfolder.h"
#include "support/windowfixture.h"

namespace {
// Three list-file lines with the fields ID, date, length, memo and path, joined by "<tmo>". kB has
// an empty memo, and kC is the one line that loadsBottomUpAndSavesBack expects to see in the
// reference list as well.
const char kA[] =
    "00001234<tmo>2024-05-06 12:34<tmo> 45s<tmo>first<tmo>/v/0000123420240506123456.wmv";
const char kB[] = "00005678<tmo>2024-05-07 08:00<tmo>2m05s<tmo><tmo>/v/0000567820240507080000.wmv";
const char kC[] =
    "99000000<tmo>2024-05-08 09:10<tmo>0<tmo>nystagmus<tmo>/v/9900000020240508091000.wmv";

// Returns the plain names of the folder's direct entries, sorted so a comparison with a fixed
// vector does not depend on the directory iteration order. The tests use it to show that no
// temporary or extra file was left behind.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A real recording of the given seconds at 10 frames a second.
void WriteRecording(const std::filesystem::path& path, int seconds) {
    // Uses the WMV2 fourcc at 10 fps with colour 160x120 frames. The loop writes seconds*10
    // identical grey frames, so 3 gives 30 frames, which the length checks expect to read as "
    // 03s". The writer releases its file when it goes out of scope at the end of the function.
    cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 10,
                           cv::Size(160, 120), true);
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
    for (int i = 0; i < seconds * 10; ++i)
        writer << frame;
}

// Collects one column's display text from the top row down, so a QCOMPARE checks both the content
// and the order the model shows.
QStringList Column(const RecordingListModel* model, int column) {
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->data(model->index(row, column), Qt::DisplayRole).toString();
    return texts;
}
}  // namespace

// Each private slot is a Qt Test case and runs in declaration order; init() runs before each one.
class TestListViews : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loadsBottomUpAndSavesBack();
    void skippedLinesAreCounted();
    void prefetchedListFollowsTheFile();
    void emptyAndMissingFile();
    void legacyCodePage();
    void newRecordingGoesOnTop();
    void newRecordingFromWorkerThread();
    void idListOfOneId();
    void columnClicksToggleTheSort();
    void failedSaveKeepsOldFile();
    void videoFilesInSaveFolder();
    void listFileFollowsEveryChange();
    void failedWritesAreReportedOncePerFailure();
    void unreadableLinesAreKeptAside_data();
    void unreadableLinesAreKeptAside();
    void encodingDecidedPerLine();
    void unlistedRecordingsAreAddedBack_data();
    void unlistedRecordingsAreAddedBack();
    void unreadableLengthIsMeasuredLater();
    void startClearsLeftoverTemporaries();
    void unreadableListFileIsNeverReplaced();
    // Last: once QProcess has started a child, the thread sanitizer refuses new threads here.
    void killedRunKeepsItsRecordings();

private:
    // Stays alive for the whole run and serves as XDG_DATA_HOME, so whatever lands in its trash is
    // removed together with it.
    QTemporaryDir m_dataHome;
};

void TestListViews::initTestCase() {
    // Leftovers of earlier versions go to a trash of the test's own.
    qputenv("XDG_DATA_HOME", m_dataHome.path().toLocal8Bit());
}

// The settings object is global, so each case starts from the defaults; otherwise a save folder
// set by one case would carry over into the next.
void TestListViews::init() {
    g_settings.ResetToDefaults();
}

// Rows show the file in reverse, so the last line, kC, becomes row 0. Saving writes the bottom row
// first, which puts the lines back in file order, and the CRLF line ends come back as LF.
void TestListViews::loadsBottomUpAndSavesBack() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kA) + "\r\n" + kB + "\r\n" + kC + "\r\n");
    RecordingLibrary lists(folder.Path());
    // The return value counts the lines read: 3 here, one per line.
    QCOMPARE(lists.LoadListFile(), 3);
    RecordingListModel* all = lists.AllList();
    QCOMPARE(Column(all, 0), (QStringList{"99000000", "00005678", "00001234"}));
    QCOMPARE(Column(all, 1),
             (QStringList{"2024-05-08 09:10", "2024-05-07 08:00", "2024-05-06 12:34"}));
    // Lengths keep their stored text, including the leading space of " 45s".
    QCOMPARE(Column(all, 2), (QStringList{"0", "2m05s", " 45s"}));
    QCOMPARE(Column(all, 3), (QStringList{"nystagmus", "", "first"}));
    // The all-list header text is fixed, not taken from the file.
    QCOMPARE(all->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("撮影日時"));
    // The reference is in both lists; its own list shows the memo.
    RecordingListModel* refs = lists.RefList();
    QCOMPARE(refs->rowCount(), 1);
    QCOMPARE(Column(refs, 0), QStringList{"nystagmus"});
    QCOMPARE(Column(refs, 1), QStringList{"/v/9900000020240508091000.wmv"});
    QCOMPARE(refs->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("参照眼振"));

    // The save emits the same three lines but each ends in "\n", where the loaded file used
    // "\r\n".
    QVERIFY(lists.SaveListFile());
    QCOMPARE(folder.Read(kListFileName), std::string(kA) + "\n" + kB + "\n" + kC + "\n");
}

// The "x" line still counts toward the 3 that is returned, but it produces no row, so only kA and
// kB are shown. Neither of those reaches the reference list.
void TestListViews::skippedLinesAreCounted() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kA) + "\nx\n" + kB + "\n");
    RecordingLibrary lists(folder.Path());
    QCOMPARE(lists.LoadListFile(), 3);
    QCOMPARE(lists.AllList()->rowCount(), 2);
    QCOMPARE(lists.RefList()->rowCount(), 0);
}

// The read begun while the window is built is taken only while it is still the list file: not
// after another start folder, nor after the file was replaced.
void TestListViews::prefetchedListFollowsTheFile() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kA) + "\r\n" + kB + "\r\n" + kC + "\r\n");
    {
        RecordingLibrary lists(folder.Path());
        // Nothing changes between the prefetch and the load, so the prefetched read is used and
        // all three rows appear.
        lists.PrefetchListFile();
        QCOMPARE(lists.LoadListFile(), 3);
        QCOMPARE(Column(lists.AllList(), 0), (QStringList{"99000000", "00005678", "00001234"}));
        QCOMPARE(Column(lists.RefList(), 0), QStringList{"nystagmus"});
    }
    {
        TestFolder other;
        other.Write(kListFileName, std::string(kB) + "\n");
        RecordingLibrary lists(folder.Path());
        lists.PrefetchListFile();
        // Moving the start folder after the prefetch makes the load read the other folder's
        // one-line file, so only kB's row appears instead of three.
        lists.SetStartFolder(other.Path());
        QCOMPARE(lists.LoadListFile(), 1);
        QCOMPARE(Column(lists.AllList(), 0), QStringList{"00005678"});
        QCOMPARE(lists.RefList()->rowCount(), 0);
    }
    {
        RecordingLibrary lists(folder.Path());
        lists.PrefetchListFile();
        // WriteListBytes returns an empty string on success. After the file is replaced, the load
        // sees only the new kC line, not the three lines prefetched earlier.
        QVERIFY(WriteListBytes(folder.Path() / kListFileName, std::string(kC) + "\n").empty());
        QCOMPARE(lists.LoadListFile(), 1);
        QCOMPARE(Column(lists.AllList(), 0), QStringList{"99000000"});
    }
}

void TestListViews::emptyAndMissingFile() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kA) + "\n" + kC + "\n");
    RecordingLibrary lists(folder.Path());
    QCOMPARE(lists.LoadListFile(), 2);
    // FillIdList matches the numeric 1234 against kA's ID "00001234".
    lists.FillIdList(1234);
    QCOMPARE(lists.IdList()->rowCount(), 1);

    // A load replaces both lists, also with nothing; the ID list is left alone.
    folder.Write(kListFileName, "");
    QCOMPARE(lists.LoadListFile(), 0);
    QCOMPARE(lists.AllList()->rowCount(), 0);
    QCOMPARE(lists.RefList()->rowCount(), 0);
    QCOMPARE(lists.IdList()->rowCount(), 1);

    folder.Write(kListFileName, std::string(kC) + "\n");
    QCOMPARE(lists.LoadListFile(), 1);
    std::filesystem::remove(folder.File(kListFileName));
    // A missing file returns -1, unlike the 0 of an empty file, and it still clears both lists.
    QCOMPARE(lists.LoadListFile(), -1);
    QCOMPARE(lists.AllList()->rowCount(), 0);
    QCOMPARE(lists.RefList()->rowCount(), 0);

    // A run without a list file creates one at exit.
    QVERIFY(lists.SaveListFile());
    // Both lists are empty at this point, so the file created at exit is empty.
    QCOMPARE(folder.Read(kListFileName), std::string());
}

// The memo bytes here are not UTF-8. They are expected to load as the text compared below, while
// the Windows-style path is kept byte for byte.
void TestListViews::legacyCodePage() {
    TestFolder folder;
    folder.Write(kListFileName,
                 "00000042<tmo>2020-01-02 03:04<tmo> 07s<tmo>\x89\x45\x8e\xa8<tmo>C:\\gazou\\"
                 "0000004220200102030405.wmv\r\n");
    RecordingLibrary lists(folder.Path());
    QCOMPARE(lists.LoadListFile(), 1);
    QCOMPARE(Column(lists.AllList(), 3), QStringList{QStringLiteral("右耳")});
    // Written back as UTF-8.
    QVERIFY(lists.SaveListFile());
    QCOMPARE(folder.Read(kListFileName),
             std::string("00000042<tmo>2020-01-02 03:04<tmo> 07s<tmo>右耳<tmo>C:\\gazou\\"
                         "0000004220200102030405.wmv\n"));
}

// The new row takes its ID "00001234" and date "2024-05-06 12:34" from the file name
// "0000123420240506123456", with length "0" and the given empty memo. It lands at row 0, above the
// loaded kA.
void TestListViews::newRecordingGoesOnTop() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kA) + "\n");
    RecordingLibrary lists(folder.Path());
    lists.LoadListFile();
    const std::string path = (folder.Path() / "gazou" / "0000123420240506123456.wmv").string();
    lists.AddRecordingEntry(path, "");
    RecordingListModel* all = lists.AllList();
    QCOMPARE(all->rowCount(), 2);
    QCOMPARE(all->Entry(0), (RecordingEntry{"00001234", "2024-05-06 12:34", "0", "", path}));
}

void TestListViews::newRecordingFromWorkerThread() {
    TestFolder folder;
    RecordingLibrary lists(folder.Path());
    // The add is made from a thread other than the GUI one.
    std::thread worker([&] { lists.AddRecordingEntry("/v/0000000120240101000000.wmv", ""); });
    worker.join();
    // QTRY_COMPARE keeps processing events until the row count matches, which gives an add that
    // passes through the event loop the chance to reach the model.
    QTRY_COMPARE(lists.AllList()->rowCount(), 1);
    QCOMPARE(lists.AllList()->Entry(0).id, std::string("00000001"));
}

// Runs against the real window. Two of the three lines carry ID 1234, and the kB line between them
// must stay out of the ID list.
void TestListViews::idListOfOneId() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    folder.Write(kListFileName, "00001234<tmo>2024-01-01 00:00<tmo>0<tmo><tmo>/v/old.wmv\n" +
                                    std::string(kB) + "\n" +
                                    "00001234<tmo>2024-02-02 00:00<tmo>0<tmo><tmo>/v/new.wmv\n");
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    dlg.LoadListFile();
    dlg.FillIdList(1234);
    RecordingListModel* ids = dlg.IdListModel();
    // The header shows the ID zero-padded to eight digits.
    QCOMPARE(ids->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("ID : 00001234"));
    // The newest recording is the bottom row.
    QCOMPARE(Column(ids, 0), (QStringList{"2024-01-01 00:00", "2024-02-02 00:00"}));
    QCOMPARE(Column(ids, 1), (QStringList{"/v/old.wmv", "/v/new.wmv"}));
    // The first column of the ID list is expected at a width of 200.
    QCOMPARE(dlg.ListView(ctl::kIdList)->columnWidth(0), 200);

    // An ID with no rows still updates the header to "00000077" and leaves the list empty.
    dlg.FillIdList(77);
    QCOMPARE(ids->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("ID : 00000077"));
    QCOMPARE(ids->rowCount(), 0);
}

void TestListViews::columnClicksToggleTheSort() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    folder.Write(kListFileName, std::string(kB) + "\n" + kA + "\n" + kC + "\n");
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    dlg.LoadListFile();
    QTableView* view = dlg.ListView(ctl::kAllListView);
    QHeaderView* header = view->horizontalHeader();
    // The window is given a mode and size and then shown, so the header is laid out before any
    // click; the isVisible check confirms the view can be clicked.
    dlg.SetMode(3);
    dlg.resize(1400, 700);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY(view->isVisible());
    // Clicks 5 pixels inside the left edge of the section and 5 pixels down, in header viewport
    // coordinates.
    auto click = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, 5));
    };
    RecordingListModel* all = dlg.AllListModel();
    click(0);  // first click: descending
    QCOMPARE(Column(all, 0), (QStringList{"99000000", "00005678", "00001234"}));
    QCOMPARE(dlg.Library().SortColumn(), 0);
    click(0);  // then ascending
    QCOMPARE(Column(all, 0), (QStringList{"00001234", "00005678", "99000000"}));
    click(2);  // another column starts descending: "2m05s" > "0" > " 45s"
    QCOMPARE(Column(all, 2), (QStringList{"2m05s", "0", " 45s"}));
    QCOMPARE(dlg.Library().SortColumn(), 2);
    click(0);  // column 0 keeps its own toggle: descending again
    QCOMPARE(Column(all, 0), (QStringList{"99000000", "00005678", "00001234"}));

    // The order of the list is the order of the file at exit (bottom row first).
    QVERIFY(dlg.SaveListFile());
    QCOMPARE(folder.Read(kListFileName), std::string(kA) + "\n" + kB + "\n" + kC + "\n");
}

void TestListViews::failedSaveKeepsOldFile() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kA) + "\n");
    RecordingLibrary lists(folder.Path());
    lists.LoadListFile();
    // Forty added entries plus kA make 41 lines, far more than 300 bytes, so the save under the
    // limit set below cannot complete.
    for (int i = 0; i < 40; ++i)
        lists.AddRecordingEntry("/v/0000000120240101000000.wmv", "");
    lists.FlushListWrites();
    const std::string before = folder.Read(kListFileName);
    QCOMPARE(ParseListText(before).entries.size(), std::size_t(41));
    ScriptedMessages messages;
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default. With the signal
    // ignored, the write fails with EFBIG instead, which shows up as "File too large".
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 300;  // like a full disk, also for root
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = lists.SaveListFile();
    // Restores the limit before any check, because a failing QVERIFY returns at once and would
    // otherwise leave the process limited.
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(!saved);
    // The old text first, then the file and the reason.
    QCOMPARE(messages.Texts(),
             std::vector<std::string>{"list_text open err\n" + folder.File(kListFileName).string() +
                                      "\nFile too large"});
    // The earlier file is still there unchanged, and the folder holds only the list file, with no
    // temporary left from the failed save.
    QCOMPARE(folder.Read(kListFileName), before);
    QCOMPARE(FilesIn(folder.Path()), std::vector<std::string>{kListFileName});
}

// HasVideoFile is checked against several entries in the save folder. A file in a subfolder, a
// folder named "folder.wmv" and "notes.WMV" do not count, while the recording-style name ending in
// .avi does.
void TestListViews::videoFilesInSaveFolder() {
    TestFolder folder;
    const auto save = folder.Path() / "videos";
    std::filesystem::create_directories(save / "sub");
    g_settings.SetText(kSlotSaveFolder, save.string());
    RecordingLibrary lists(folder.Path());
    QVERIFY(!lists.HasVideoFile());
    std::ofstream(save / "sub" / "0000000120240101000000.wmv") << "x";  // subfolders don't count
    std::filesystem::create_directory(save / "folder.wmv");
    std::ofstream(save / "notes.WMV") << "x";
    QVERIFY(!lists.HasVideoFile());
    std::ofstream(save / "0000000120240101000000.avi") << "x";
    QVERIFY(lists.HasVideoFile());

    // A save folder that does not exist simply gives false.
    g_settings.SetText(kSlotSaveFolder, (folder.Path() / "missing").string());
    QVERIFY(!lists.HasVideoFile());
}

// Each change rewrites the file with no save call. QTRY_COMPARE waits because the write lands some
// time after the add.
void TestListViews::listFileFollowsEveryChange() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kA) + "\n");
    RecordingLibrary lists(folder.Path());
    lists.LoadListFile();
    const std::string one = "/v/0000000120240101000000.wmv";
    const std::string two = "/v/0000000220240102000000.wmv";
    lists.AddRecordingEntry(one, "");
    std::thread worker([&] { lists.AddRecordingEntry(two, ""); });
    worker.join();
    // Without any exit: the file follows the list on its own.
    const std::string expected = std::string(kA) +
                                 "\n00000001<tmo>2024-01-01 00:00<tmo>0<tmo><tmo>" + one +
                                 "\n00000002<tmo>2024-01-02 00:00<tmo>0<tmo><tmo>" + two + "\n";
    QTRY_COMPARE(folder.Read(kListFileName), expected);
    // A sort changes the order the file keeps.
    lists.SortAllList(0);
    // The file starts with the bottom row, so finding kA's path at the front shows that this sort
    // put kA's row last.
    QTRY_COMPARE(ParseListText(folder.Read(kListFileName)).entries.front().path,
                 std::string("/v/0000123420240506123456.wmv"));
    // A burst of changes ends with the file as the list is.
    for (int i = 0; i < 200; ++i)
        lists.AddRecordingEntry("/v/0000000320240103000000.wmv", std::to_string(i));
    lists.FlushListWrites();
    QCOMPARE(folder.Read(kListFileName), SerializeListRows(lists.AllList()->Entries()));
    QCOMPARE(FilesIn(folder.Path()), std::vector<std::string>{kListFileName});
}

// The write fails on each of the three flushes, yet exactly one message is expected. QTRY_COMPARE
// waits for it to arrive.
void TestListViews::failedWritesAreReportedOncePerFailure() {
    TestFolder folder;
    ScriptedMessages messages;
    RecordingLibrary lists(folder.Path());
    // A folder where the file should be: the rename fails, also for root.
    std::filesystem::create_directory(folder.File(kListFileName));
    for (int i = 0; i < 3; ++i) {
        lists.AddRecordingEntry("/v/0000000120240101000000.wmv", "");
        lists.FlushListWrites();
    }
    QTRY_COMPARE(messages.Count(), std::size_t(1));
    const std::string text = messages.Texts().front();
    // The message gives the prefix, then the path, then the system's reason, on separate lines.
    QCOMPARE(text,
             "list_text open err\n" + folder.File(kListFileName).string() + "\nIs a directory");
    // Once it can be written again it is, and a new failure is reported anew.
    std::filesystem::remove(folder.File(kListFileName));
    // Once the folder is gone the next write succeeds and holds all four entries: the three
    // earlier adds plus this one.
    lists.AddRecordingEntry("/v/0000000220240101000000.wmv", "");
    lists.FlushListWrites();
    QCOMPARE(ParseListText(folder.Read(kListFileName)).entries.size(), std::size_t(4));
    std::filesystem::remove(folder.File(kListFileName));
    std::filesystem::create_directory(folder.File(kListFileName));
    // A failure that follows a success counts as a new one, which raises the message count to 2.
    lists.AddRecordingEntry("/v/0000000320240101000000.wmv", "");
    lists.FlushListWrites();
    QTRY_COMPARE(messages.Count(), std::size_t(2));
    std::filesystem::remove(folder.File(kListFileName));
}

// Each row gives a bad line and the rows expected. The first two bad lines give no row, while the
// long field and the stray byte still load as a row. In every case the load returns 3 and a copy
// is set aside.
void TestListViews::unreadableLinesAreKeptAside_data() {
    QTest::addColumn<std::string>("bad");
    QTest::addColumn<int>("rows");
    QTest::newRow("garbage") << std::string("garbage without fields\n") << 2;
    QTest::newRow("missing field") << std::string("00000009<tmo>2024<tmo>0<tmo>memo\n") << 2;
    QTest::newRow("field over the limit")
        << "00000009<tmo>2024-01-01 00:00<tmo>0<tmo>" + std::string(400, 'm') + "<tmo>/v/9.wmv\n"
        << 3;
    QTest::newRow("stray byte")
        << std::string("00000009<tmo>2024-01-01 00:00<tmo>0<tmo>右\xff耳<tmo>/v/9.wmv\n") << 3;
}

void TestListViews::unreadableLinesAreKeptAside() {
    QFETCH(std::string, bad);
    QFETCH(int, rows);
    TestFolder folder;
    ScriptedMessages messages;
    // The bad line sits between kA and kB, so the load counts three lines.
    const std::string original = std::string(kA) + "\n" + bad + kB + "\n";
    folder.Write(kListFileName, original);
    RecordingLibrary lists(folder.Path());
    QCOMPARE(lists.LoadListFile(), 3);
    QCOMPARE(lists.AllList()->rowCount(), rows);
    QCOMPARE(messages.Count(), std::size_t(1));
    std::vector<std::string> files = FilesIn(folder.Path());
    QCOMPARE(files.size(), std::size_t(2));
    // After sorting, the copy is expected as the second name. The prefix check below confirms it,
    // and IsRecordingFileName confirms it is not taken for a recording.
    const std::string copy = files[1];
    QVERIFY(copy.rfind("Kiravo_list.txt.unreadable-", 0) == 0);
    QVERIFY(!IsRecordingFileName(copy));
    QCOMPARE(folder.Read(copy), original);
    // The one message names the copy's full path.
    QVERIFY(messages.Texts().front().find(folder.File(copy).string()) != std::string::npos);
    // A second start before the list was rewritten keeps the one copy.
    QCOMPARE(lists.LoadListFile(), 3);
    QCOMPARE(FilesIn(folder.Path()).size(), std::size_t(2));
    // The repeated load reports again, naming the same copy rather than making a new one.
    QVERIFY(messages.Texts().back().find(folder.File(copy).string()) != std::string::npos);
    // Saving rewrites the list, but the copy keeps the original bytes.
    QVERIFY(lists.SaveListFile());
    QCOMPARE(folder.Read(copy), original);
}

// Each line is decoded on its own. The valid UTF-8 lines load as they are, the line with a stray
// 0xFF byte gets U+FFFD in that place, and the CRLF line loads as the legacy-encoded memo expected
// below.
void TestListViews::encodingDecidedPerLine() {
    TestFolder folder;
    ScriptedMessages messages;
    const std::string utf8 =
        "00000001<tmo>2024-01-01 09:00<tmo> 10s<tmo>右耳 "
        "回旋性眼振<tmo>/v/0000000120240101090000.wmv\n"
        "00000002<tmo>2024-01-02 09:00<tmo> 20s<tmo>頭位変換後 "
        "左下<tmo>/v/0000000220240102090000.wmv\n";
    const std::string stray =
        "00000003<tmo>2024-01-03 09:00<tmo> "
        "30s<tmo>注視\xff眼振なし<tmo>/v/0000000320240103090000.wmv\n";
    const std::string windows =
        "00000042<tmo>2020-01-02 03:04<tmo> "
        "07s<tmo>\x89\x45\x8e\xa8<tmo>/v/0000004220200102030405.wmv\r\n";
    folder.Write(kListFileName, utf8 + stray + windows);
    RecordingLibrary lists(folder.Path());
    QCOMPARE(lists.LoadListFile(), 4);
    // The rows run in reverse file order, so the CRLF line is on top and the first UTF-8 line is
    // at the bottom.
    QCOMPARE(Column(lists.AllList(), 3),
             (QStringList{"右耳", "注視\uFFFD眼振なし", "頭位変換後 左下", "右耳 回旋性眼振"}));
    QVERIFY(lists.SaveListFile());
    // The UTF-8 lines come back byte for byte; the broken one is never turned into mojibake, and
    // its original bytes stay in the copy.
    const std::string saved = folder.Read(kListFileName);
    QVERIFY(saved.rfind(utf8, 0) == 0);
    // The replacement character is saved as its three UTF-8 bytes, EF BF BD.
    QVERIFY(saved.find("注視\xEF\xBF\xBD眼振なし") != std::string::npos);
    QVERIFY(saved.find(" 07s<tmo>右耳<tmo>/v/0000004220200102030405.wmv\n") != std::string::npos);
    // The whole load gives one message and one copy, and that copy holds all of the original
    // bytes.
    QCOMPARE(messages.Count(), std::size_t(1));
    const std::vector<std::string> files = FilesIn(folder.Path());
    QCOMPARE(files.size(), std::size_t(2));
    QCOMPARE(folder.Read(files[1]), utf8 + stray + windows);
}

void TestListViews::unlistedRecordingsAreAddedBack_data() {
    QTest::addColumn<bool>("listFile");
    QTest::addColumn<QString>("saveFolder");
    QTest::addColumn<QStringList>("added");
    // The newest date comes first, since new rows are added on top. The listed 1234 file,
    // "note.wmv" and the temporary name are never added.
    const QStringList two{"0000000220240102000000.wmv", "0000000120240101000000.wmv"};
    QTest::newRow("gazou in the start folder") << true << QString() << two;
    QTest::newRow("the save folder setting") << true << QStringLiteral("videos") << two;
    QTest::newRow("no list file: left to the rebuild") << false << QString() << QStringList{};
}

void TestListViews::unlistedRecordingsAreAddedBack() {
    QFETCH(bool, listFile);
    QFETCH(QString, saveFolder);
    QFETCH(QStringList, added);
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    // An empty saveFolder means the "gazou" folder under the start folder.
    const auto save =
        saveFolder.isEmpty() ? folder.File("gazou") : folder.File(saveFolder.toStdString());
    std::filesystem::create_directories(save);
    const std::string listed = "00001234<tmo>2024-05-06 12:34<tmo> 45s<tmo>first<tmo>" +
                               (save / "0000123420240506123456.wmv").string();
    if (listFile)
        folder.Write(kListFileName, listed + "\n");
    for (const char* name :
         {"0000123420240506123456.wmv", "0000000120240101000000.wmv", "0000000220240102000000.wmv",
          "note.wmv", ".Kiravo_list.txt.tmp-Ab12Cd"})
        std::ofstream(save / name) << "x";
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    // The setting is applied after Create and before LoadListFile.
    if (!saveFolder.isEmpty())
        g_settings.SetText(kSlotSaveFolder, save.string());
    const int loaded = dlg.LoadListFile();
    QCOMPARE(loaded, listFile ? 1 : -1);
    // AddUnlistedRecordings runs only after a load that found a file; with -1 it is not called
    // here.
    if (loaded >= 0)
        dlg.Library().AddUnlistedRecordings(
            [](const std::string& path) { return "len " + VideoFileName(path); });
    QStringList names;
    // With a list file, the bottom row is the listed entry, which is left out of the check.
    for (int row = 0; row < dlg.AllListModel()->rowCount() - (listFile ? 1 : 0); ++row) {
        const RecordingEntry& e = dlg.AllListModel()->Entry(row);
        names << QString::fromStdString(VideoFileName(e.path));
        QCOMPARE(e.duration, "len " + VideoFileName(e.path));
        QCOMPARE(std::filesystem::path(e.path).parent_path(), save);
    }
    QCOMPARE(names, added);
    // A single status covers the whole batch and mentions "2 recordings".
    QCOMPARE(messages.Statuses().size(), std::size_t(added.isEmpty() ? 0 : 1));
    if (!added.isEmpty()) {
        QVERIFY(messages.Statuses().front().find("2 recordings") != std::string::npos);
        // The file has them at once, and a second start adds nothing.
        dlg.Library().FlushListWrites();
        QCOMPARE(ParseListText(folder.Read(kListFileName)).entries.size(), std::size_t(3));
        QCOMPARE(dlg.LoadListFile(), 3);
        // Nothing is left unlisted, so the empty callback is never needed and 0 comes back.
        QCOMPARE(dlg.Library().AddUnlistedRecordings({}), 0);
    }
    // None of the cases shows an error message.
    QCOMPARE(messages.Count(), std::size_t(0));
}

// A length that can't be read (a share offline, a file still being copied in) is left at "0", not
// measured: the row is measured again when the list of all recordings opens, once the file reads.
void TestListViews::unreadableLengthIsMeasuredLater() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    std::filesystem::create_directories(folder.File("gazou"));
    folder.Write(kListFileName, std::string(kA) + "\n");
    const auto late = folder.File("gazou") / "0000000120240101000000.wmv";
    const auto listed = folder.File("gazou") / "0000000220240102000000.wmv";
    std::ofstream(late) << "not readable yet";
    std::ofstream(listed) << "not readable yet";
    // Start runs the window's start-up, which here loads the file and adds the unlisted late file
    // back.
    QVERIFY(fixture.Start());
    CKiravo2Dlg& dlg = fixture.Window();
    RecordingListModel* all = dlg.AllListModel();
    // Added back at start, and listed as a recording stops.
    QVERIFY(all->FindPath(late.string()) >= 0);
    dlg.AddRecordingEntry(listed.string(), "");
    const auto duration = [&](const std::filesystem::path& path) {
        const int row = all->FindPath(path.string());
        return row < 0 ? std::string("missing") : all->Entry(row).duration;
    };
    // Neither file can be read yet, so both lengths stay at "0", also after the all list is
    // opened.
    QCOMPARE(duration(late), std::string("0"));
    dlg.OnCommand(ctl::kAllList);
    QCOMPARE(duration(late), std::string("0"));
    QCOMPARE(duration(listed), std::string("0"));

    // Both files become real recordings of 3 s and 2 s.
    WriteRecording(late, 3);
    WriteRecording(listed, 2);
    // The all list is left for the ID list and opened again. That measures the rows still at "0",
    // while kA keeps its listed " 45s".
    dlg.OnCommand(ctl::kIdListButton);
    dlg.OnCommand(ctl::kAllList);
    QCOMPARE(duration(late), std::string(" 03s"));
    QCOMPARE(duration(listed), std::string(" 02s"));
    QCOMPARE(duration("/v/0000123420240506123456.wmv"), std::string(" 45s"));
}

// A list file that exists but can't be read (here a folder in its place) is never replaced by
// the short list of this run, neither after a change nor at exit.
void TestListViews::unreadableListFileIsNeverReplaced() {
    TestFolder folder;
    ScriptedMessages messages;
    // A folder named like the list file, with a file inside it, cannot be read as the list.
    std::filesystem::create_directory(folder.File(kListFileName));
    folder.Write(std::string(kListFileName) + "/inside", "x");
    RecordingLibrary lists(folder.Path());
    QCOMPARE(lists.LoadListFile(), -1);
    // The load fails with -1, writes are held back, and one message reports it.
    QVERIFY(lists.WritesHeld());
    QCOMPARE(messages.Count(), std::size_t(1));
    lists.AddRecordingEntry((folder.Path() / "gazou" / "0000000120240101000000.wmv").string(), "");
    // Even after a change and a flush, the save returns false and the folder and its content
    // remain.
    lists.FlushListWrites();
    QVERIFY(!lists.SaveListFile());
    QVERIFY(std::filesystem::is_directory(folder.File(kListFileName)));
    QCOMPARE(folder.Read(std::string(kListFileName) + "/inside"), std::string("x"));
}

void TestListViews::startClearsLeftoverTemporaries() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    // The first group has names of temporaries for the list and settings files, which Create is
    // expected to remove. The second group must survive.
    const std::vector<std::string> leftovers{
        ".Kiravo_list.txt.tmp-a1B2c3", "Kiravo_list.txt.Xy12Z9", ".Kiravo_config.ini.tmp-000000",
        "Kiravo_config.ini.q1w2e3"};
    const std::vector<std::string> kept{"Kiravo_list.txt.unreadable-20240101-000000",
                                        "Kiravo_list.txt.bak", "Kiravo_list.txt.Xy12Z9.old"};
    for (const auto& name : leftovers)
        folder.Write(name, "half");
    for (const auto& name : kept)
        folder.Write(name, "mine");
    folder.Write(kListFileName, std::string(kA) + "\n");
    QVERIFY(fixture.Create());
    std::vector<std::string> expected = kept;
    expected.push_back(kListFileName);
    // The settings file is expected to exist after Create, next to the kept files and the list
    // file.
    expected.push_back(kSettingsFileName);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(FilesIn(folder.Path()), expected);
}

void TestListViews::killedRunKeepsItsRecordings() {
    TestFolder folder;
    std::filesystem::create_directory(folder.File("gazou"));
    // Listed only by the killed run: no such files exist, so only the list can bring them back.
    const std::string one = (folder.Path() / "gazou" / "0000000120240101000000.wmv").string();
    const std::string two = (folder.Path() / "gazou" / "0000000220240102000000.wmv").string();
    folder.Write(kListFileName, std::string(kA) + "\n");
    QProcess run;
    // The helper is a separate process so it can be killed outright; the offscreen platform lets
    // it run without a display.
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(LISTHELPER_BINARY),
              {"record", QString::fromStdString(folder.Path().string()),
               QString::fromStdString(one), QString::fromStdString(two)});
    QVERIFY(run.waitForStarted());
    // Waits up to 15 s until the helper's file holds kA plus both new entries, so the kill comes
    // only after they were written.
    QTRY_COMPARE_WITH_TIMEOUT(ParseListText(folder.Read(kListFileName)).entries.size(),
                              std::size_t(3), 15000);
    run.kill();  // SIGKILL: no exit sequence runs
    QVERIFY(run.waitForFinished());
    // CrashExit shows the process ended by the kill rather than by its own exit.
    QCOMPARE(run.exitStatus(), QProcess::CrashExit);

    // Left behind by the crash: a recording the list never got.
    const auto lost = folder.File("gazou") / "0000000320240103000000.wmv";
    // This 3 s file exists only on disk, with no line in the list.
    WriteRecording(lost, 3);
    QProcess start;
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.setProcessEnvironment(env);
    start.start(QStringLiteral(LISTHELPER_BINARY),
                {"start", QString::fromStdString(folder.Path().string())});
    // The "start" run prints rows as "row: path|length" and statuses as "status: text" on standard
    // output; the loop below sorts them by prefix.
    QVERIFY(start.waitForFinished(60000));
    const QStringList out = QString::fromUtf8(start.readAllStandardOutput()).split('\n');
    QStringList rows;
    QStringList statuses;
    for (const QString& line : out) {
        if (line.startsWith("row: "))
            rows << line.mid(5);
        else if (line.startsWith("status: "))
            statuses << line.mid(8);
    }
    // From the top: the recovered file measured at " 03s", then two and one, still "0" because
    // their files do not exist, then kA with its listed length.
    QCOMPARE(rows,
             (QStringList{QString::fromStdString(lost.string()) + "| 03s",
                          QString::fromStdString(two) + "|0", QString::fromStdString(one) + "|0",
                          "/v/0000123420240506123456.wmv| 45s"}));
    // One status, naming the recovered file.
    QCOMPARE(statuses.size(), 1);
    QVERIFY(statuses.front().contains("0000000320240103000000.wmv"));
}

QTEST_MAIN(TestListViews)
#include "tst_listviews.moc"
