// SPDX-License-Identifier: GPL-3.0-or-later
// The lists and the keys through the window: moving through the list of all recordings and
// playing from it, memos, erase, save-as, the ID list's rows, frame steps, and the keys while
// recording. The window is the active one, as on the desk.
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/commandids.h"
#include "app/keyfilter.h"
#include "app/kiravo2dlg.h"
#include "headpose/headposehub.h"
#include "keypads/getid.h"
#include "keypads/setmemo.h"
#include "library/listactions.h"
#include "library/listfile.h"
#include "library/memotags.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/panelwidget.h"
#include "platform/atomicfile.h"
#include "platform/clock.h"
#include "platform/filejobs.h"
#include "platform/guiseams.h"
#include "platform/messageseam.h"
#include "settings/settings.h"
#include "support/indexedframes.h"
#include "support/memoanswer.h"
#include "support/onmodal.h"
#include "support/queuedinput.h"
#include "support/smalldisk.h"
#include "support/testfolder.h"
#include "support/windowfixture.h"
#include "video/playbackcontroller.h"
#include "video/recordingcontroller.h"
#include "video/recordingreader.h"
#include "video/trimdialog.h"
#include "video/videosurface.h"

namespace fs = std::filesystem;

namespace {
constexpr int kFrames = 60;

// A shown, active window with three recordings listed: two of patient 123 and a reference.
struct Desk {
    WindowFixture fixture;
    std::vector<std::string> paths;  // oldest first: 123 at 09:05, 123 at 10:15, the reference

    bool Open() {
        if (!fixture.CreateShown())
            return false;
        g_settings.SetText(kSlotCaptureFps, "30");
        const fs::path folder = fixture.Folder().Path() / "gazou";
        fs::create_directories(folder);
        for (const char* name : {"0000012320250303090507.wmv", "0000012320250303101500.wmv",
                                 "9900000020250303090507.wmv"}) {
            paths.push_back((folder / name).string());
            if (!IndexedFrames::Write(paths.back(), cv::Size(320, 240), kFrames))
                return false;
        }
        CKiravo2Dlg& dlg = fixture.Window();
        dlg.AddRecordingEntry(paths[0], "");
        dlg.AddRecordingEntry(paths[1], "");
        dlg.Library().AddReference(paths[2], "0000012320250303");
        dlg.m_currentId = 123;
        dlg.FillIdList(123);
        QApplication::setActiveWindow(&dlg);
        return QTest::qWaitForWindowActive(&dlg);
    }
    CKiravo2Dlg& Dlg() { return fixture.Window(); }
    QTableView* View(int id) { return Dlg().ListView(id); }
    int Selected(int id) {
        const QModelIndexList rows = View(id)->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    void Select(int id, int row) {
        View(id)->selectionModel()->setCurrentIndex(
            View(id)->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    int Shown() {
        VideoSurface* surface = Dlg().m_videoSurface;
        return surface->ShowsFrame() ? IndexedFrames::Decode(surface->CurrentFrame()) : -1;
    }
    std::string ListFileText() {
        Dlg().Library().SaveListFile();
        std::ifstream file(Dlg().Library().ListFilePath());
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
};

std::vector<std::string> TrashNames() {
    std::vector<std::string> names;
    const fs::path files =
        fs::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()) / "Trash" / "files";
    std::error_code ec;
    for (fs::directory_iterator it(files, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// The account's trash while the object lives: a fresh one, so that what a case puts there is
// its own, or one that takes nothing (its "files" is a file, so nothing can be moved into it).
class OwnTrash {
public:
    explicit OwnTrash(bool refusing = false) : m_previous(qgetenv("XDG_DATA_HOME")) {
        const fs::path trash = fs::path(m_home.path().toStdString()) / "Trash";
        if (refusing) {
            fs::create_directories(trash / "info");
            std::ofstream(trash / "files") << "not a folder";
        }
        qputenv("XDG_DATA_HOME", m_home.path().toLocal8Bit());
    }
    ~OwnTrash() { qputenv("XDG_DATA_HOME", m_previous); }
    OwnTrash(const OwnTrash&) = delete;
    OwnTrash& operator=(const OwnTrash&) = delete;

    // The desktop keeps the trash of another disk than the home folder's at that disk's top.
    static bool Applies(const fs::path& file) {
        struct stat home {};
        struct stat folder {};
        return ::stat(QDir::homePath().toLocal8Bit().constData(), &home) == 0 &&
               ::stat(file.parent_path().c_str(), &folder) == 0 && home.st_dev == folder.st_dev;
    }

private:
    QTemporaryDir m_home;
    QByteArray m_previous;
};

bool InTrash(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    for (const std::string& entry : TrashNames())
        if (entry == name)
            return true;
    return false;
}
}  // namespace

class TestLists : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void allListFromReviewShowsTheList();
    void allListKeysMoveAndPlay();
    void referenceFromTheAllListPlaysInReview();
    void idListRowShowsItsPoster();
    void memoByF2ShowsIsKeptAndTagged();
    void memoRules_data();
    void memoRules();
    void deleteKeyErasesAfterOk();
    void deleteWithoutASelectedFileErasesNothing();
    void deleteFromTheIdListAndTheReferences_data();
    void deleteFromTheIdListAndTheReferences();
    void recycleSaysWhyAFileStays_data();
    void recycleSaysWhyAFileStays();
    void reviewComesBackAfterTheAllList();
    void filesOutsideTheSchemeAreNotErased_data();
    void filesOutsideTheSchemeAreNotErased();
    void memoOfAFileOutsideTheSchemeIsNotTagged();
    void trashOfAFreshAccount();
    void saveAs_data();
    void saveAs();
    void frameStepsByKeys();
    void keysWhileRecording();
    void keysAreOffWhileADialogIsOpen();
    void listMenus();
    void listMenusSendTheirCommands_data();
    void listMenusSendTheirCommands();
    void trimKeepsOrRetiresTheOriginal_data();
    void trimKeepsOrRetiresTheOriginal();
    void changeIdMovesTheRecording();
    void changeIdOfTheReviewedFileHidesTrim();
    void changeIdRefusals_data();
    void changeIdRefusals();
    void changeIdWhileAReferenceIsListed();
    void trimAndIdChangeNeedRoom_data();
    void trimAndIdChangeNeedRoom();

private:
    std::unique_ptr<WindowTestSession> m_session;
};

void TestLists::initTestCase() {
    m_session = std::make_unique<WindowTestSession>();
}

void TestLists::init() {
    g_settings.ResetToDefaults();
}

// "ALL list" from the review of a row of the ID list, which has the focus, shows the list of
// all recordings and only that.
void TestLists::allListFromReviewShowsTheList() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.SetMode(1);
    QTableView* ids = desk.View(ctl::kIdList);
    ids->setFocus();
    desk.Select(ctl::kIdList, 1);
    QCOMPARE(dlg.m_mode.load(), 2);
    QTest::keyClick(ids, Qt::Key_Return);  // playing
    QTRY_VERIFY(desk.Shown() > 3);
    // The current cell at the end of the first row: a Tab would move on to the next row.
    desk.Select(ctl::kIdList, 0);
    ids->selectionModel()->setCurrentIndex(ids->model()->index(0, ids->model()->columnCount() - 1),
                                           QItemSelectionModel::NoUpdate);
    QTest::mouseClick(dlg.Control(ctl::kAllList), Qt::LeftButton);
    QCOMPARE(dlg.m_mode.load(), 3);
    QVERIFY(desk.View(ctl::kAllListView)->isVisible());
    QVERIFY(!ids->isVisible());
    QVERIFY(!desk.View(ctl::kRefList)->isVisible());
    QVERIFY(!dlg.Control(ctl::kSetId)->isVisible());
}

// Down and Up move the selection of the list of all recordings whichever control has the focus,
// and Enter opens the selected file in the review and plays it.
void TestLists::allListKeysMoveAndPlay() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.OnCommand(ctl::kAllList);
    QCOMPARE(dlg.m_mode.load(), 3);
    QTableView* all = desk.View(ctl::kAllListView);
    all->setFocus();
    QCOMPARE(desk.Selected(ctl::kAllListView), -1);
    QTest::keyClick(all, Qt::Key_Down);  // no selection: the first row
    QCOMPARE(desk.Selected(ctl::kAllListView), 0);
    QTest::keyClick(all, Qt::Key_Down);
    QTest::keyClick(all, Qt::Key_Down);
    QCOMPARE(desk.Selected(ctl::kAllListView), 2);
    QTest::keyClick(all, Qt::Key_Down);  // past the last row: it stays
    QCOMPARE(desk.Selected(ctl::kAllListView), 2);
    // With another control focused the keys still move the list.
    dlg.Control(ctl::kQuit)->setFocus();
    QTest::keyClick(dlg.Control(ctl::kQuit), Qt::Key_Up);
    QCOMPARE(desk.Selected(ctl::kAllListView), 1);
    QTest::keyClick(all, Qt::Key_Up);
    QTest::keyClick(all, Qt::Key_Up);  // the first row stays selected
    QCOMPARE(desk.Selected(ctl::kAllListView), 0);
    const std::string top = dlg.AllListModel()->Entry(0).path;
    QCOMPARE(dlg.Lists().m_allListPath, top);
    // Esc does nothing.
    QTest::keyClick(all, Qt::Key_Escape);
    QCOMPARE(dlg.m_mode.load(), 3);
    QVERIFY(dlg.isVisible());

    QTest::keyClick(all, Qt::Key_Return);
    QCOMPARE(dlg.m_mode.load(), 2);
    QCOMPARE(dlg.Playback().SelectedPath(), top);
    QTRY_VERIFY(desk.Shown() > 3);
    QVERIFY(!dlg.Playback().Held());
}

// A double click on a reference in the list of all recordings plays it; the patient stays.
void TestLists::referenceFromTheAllListPlaysInReview() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.OnCommand(ctl::kAllList);
    QTableView* all = desk.View(ctl::kAllListView);
    const int row = dlg.AllListModel()->FindPath(desk.paths[2]);
    const QRect cell = all->visualRect(all->model()->index(row, 0));
    QTest::mouseClick(all->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(all->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTRY_COMPARE(dlg.m_mode.load(), 2);
    QCOMPARE(dlg.m_currentId.load(), 99000000);
    QCOMPARE(dlg.Playback().SelectedPath(), desk.paths[2]);
    QTRY_VERIFY(desk.Shown() > 3);
}

// A row of the ID list opens its file with its poster; while recording it changes nothing.
void TestLists::idListRowShowsItsPoster() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.SetMode(1);
    desk.Select(ctl::kIdList, 1);
    QCOMPARE(dlg.m_mode.load(), 2);
    QCOMPARE(dlg.Playback().SelectedPath(), dlg.IdListModel()->Entry(1).path);
    QCOMPARE(desk.Shown(), 0);
    QVERIFY(!dlg.Playback().ThreadRunning());
    // A double click plays it.
    QTableView* ids = desk.View(ctl::kIdList);
    const QPoint cell = ids->visualRect(ids->model()->index(1, 0)).center();
    QTest::mouseClick(ids->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
    QTest::mouseDClick(ids->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
    QTRY_VERIFY(desk.Shown() > 3);

    dlg.Playback().StopAndJoin();
    dlg.SetMode(0);
    desk.Select(ctl::kIdList, 0);
    QCOMPARE(dlg.m_mode.load(), 0);
    QCOMPARE(dlg.Playback().SelectedPath(), dlg.IdListModel()->Entry(1).path);
}

// F2 in the list of all recordings edits the selected file's memo: the list shows it, the list
// file keeps it for the next start, and the file carries it as its tag.
void TestLists::memoByF2ShowsIsKeptAndTagged() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.OnCommand(ctl::kAllList);
    const int row = dlg.AllListModel()->FindPath(desk.paths[0]);
    desk.Select(ctl::kAllListView, row);
    const std::string memo = "右向き眼振 ; BPPV?";
    MemoAnswer answer(QString::fromStdString(memo), true);
    QTest::keyClick(desk.View(ctl::kAllListView), Qt::Key_F2);
    QTRY_VERIFY(answer.Answered());
    QCOMPARE(answer.m_prompt, QStringLiteral("memo of 0000012320250303090507.wmv"));
    QTRY_COMPARE(dlg.AllListModel()->Entry(row).memo, memo);
    QCOMPARE(dlg.AllListModel()->Text(row, RecordingEntry::kMemo), memo);
    QTRY_VERIFY(dlg.FileJobs().Idle());
    std::string tag;
    ReadMemoTag(desk.paths[0], tag);
    QCOMPARE(tag, memo);
    QCOMPARE(desk.fixture.Messages().Count(), std::size_t(0));

    // The next start reads it back from the list file.
    desk.fixture.Close();
    QVERIFY(desk.fixture.CreateShown());
    desk.fixture.Window().LoadListFile();
    const RecordingListModel* all = desk.fixture.Window().AllListModel();
    QCOMPARE(all->Entry(all->FindPath(desk.paths[0])).memo, memo);
}

void TestLists::memoRules_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("file");  // 0 a patient's recording, 2 the reference
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("kept");  // the memo afterwards
    QTest::addColumn<QString>("message");
    const QString reference = QStringLiteral("0000012320250303");
    const QString forty = QString(40, QChar(0x773C));  // 眼 x 40: 80 bytes in code page 932
    QTest::newRow("a reference in review takes 80 bytes") << 2 << 2 << forty << forty << QString();
    QTest::newRow("81 bytes are too many")
        << 2 << 2 << forty + "x" << reference << QString::fromUtf8(kMemoTooLongText);
    QTest::newRow("all recordings have no such limit")
        << 3 << 2 << forty + "x" << forty + "x" << QString();
    QTest::newRow("the list file's separator is refused")
        << 3 << 0 << "a<tmo>b"
        << "" << QString::fromUtf8(kMemoSeparatorText);
    QTest::newRow("a long memo is cut on a character boundary")
        << 3 << 0 << QString(120, QChar(0x773C)) << QString(99, QChar(0x773C)) << QString();
    QTest::newRow("a patient's recording in review has no memo here") << 2 << 0 << "x"
                                                                      << "" << QString();
}

void TestLists::memoRules() {
    QFETCH(int, mode);
    QFETCH(int, file);
    QFETCH(QString, memo);
    QFETCH(QString, kept);
    QFETCH(QString, message);
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    const std::string path = desk.paths[static_cast<std::size_t>(file)];
    if (mode == 2) {
        dlg.SetMode(2);
        dlg.Playback().SetSelectedPath(path);
    } else {
        dlg.OnCommand(ctl::kAllList);
        desk.Select(ctl::kAllListView, dlg.AllListModel()->FindPath(path));
    }
    MemoAnswer answer(memo, true);
    dlg.OnCommand(ctl::kMemo);
    if (mode == 2 && file == 0) {
        QVERIFY(!answer.Answered());
    } else {
        QVERIFY(answer.Answered());
    }
    QTRY_VERIFY(dlg.FileJobs().Idle());
    QCOMPARE(QString::fromStdString(dlg.Lists().MemoOf(path)), kept);
    if (file == 2)
        QCOMPARE(QString::fromStdString(dlg.RefListModel()->Entry(0).memo), kept);
    const std::vector<std::string> texts = desk.fixture.Messages().Texts();
    QCOMPARE(texts.empty() ? QString() : QString::fromStdString(texts.front()), message);
}

// Delete in the list of all recordings asks first; on OK the file goes to the trash and its rows
// leave every list and the list file; Cancel leaves everything.
void TestLists::deleteKeyErasesAfterOk() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.OnCommand(ctl::kAllList);
    QTableView* all = desk.View(ctl::kAllListView);
    QTest::keyClick(all, Qt::Key_Delete);  // nothing selected: nothing asked
    QCOMPARE(desk.fixture.Messages().Count(), std::size_t(0));

    const int row = dlg.AllListModel()->FindPath(desk.paths[1]);
    desk.Select(ctl::kAllListView, row);
    desk.fixture.Messages().QueueAnswer(IDCANCEL);
    QTest::keyClick(all, Qt::Key_Delete);
    // The question names the file it erases.
    QCOMPARE(desk.fixture.Messages().Texts().back(),
             std::string(kEraseQuestionText) + "\n" + desk.paths[1]);
    QVERIFY(fs::exists(desk.paths[1]));
    QCOMPARE(dlg.AllListModel()->Count(), 3);

    desk.fixture.Messages().QueueAnswer(IDOK);
    QTest::keyClick(all, Qt::Key_Delete);
    QVERIFY(!fs::exists(desk.paths[1]));
    QVERIFY(InTrash(desk.paths[1]));
    QCOMPARE(dlg.AllListModel()->FindPath(desk.paths[1]), -1);
    QCOMPARE(dlg.IdListModel()->FindPath(desk.paths[1]), -1);
    QCOMPARE(dlg.AllListModel()->Count(), 2);
    QVERIFY(desk.ListFileText().find(desk.paths[1]) == std::string::npos);
    QCOMPARE(desk.Selected(ctl::kAllListView), std::min(row, 1));
    QVERIFY(dlg.Lists().m_allListPath != desk.paths[1]);
}

// With no file under review the delete of the ID list's menu erases nothing (an empty path
// must match no row).
void TestLists::deleteWithoutASelectedFileErasesNothing() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.SetMode(2);
    dlg.Playback().SetSelectedPath({});
    dlg.OnCommand(cmd::kIdDelete);
    dlg.OnCommand(cmd::kRefDelete);
    QCOMPARE(dlg.AllListModel()->Count(), 3);
    QCOMPARE(dlg.IdListModel()->Count(), 2);
    QCOMPARE(dlg.RefListModel()->Count(), 1);
    for (const std::string& path : desk.paths)
        QVERIFY(fs::exists(path));
}

void TestLists::deleteFromTheIdListAndTheReferences_data() {
    QTest::addColumn<int>("list");
    QTest::addColumn<int>("file");  // 0 a recording of patient 123, 2 the reference
    QTest::addColumn<bool>("trashRefuses");
    QTest::newRow("a recording from the ID list") << int(ctl::kIdList) << 0 << false;
    QTest::newRow("a reference from the references") << int(ctl::kRefList) << 2 << false;
    QTest::newRow("the trash refuses it") << int(ctl::kIdList) << 0 << true;
}

// "削除(&D)" of the ID list's and the references' menus moves the reviewed file to the trash: its
// rows leave all three lists and the list file, and the window goes back to the ID entry with an
// empty picture. A file the trash does not take stays, listed and under review, and that is said.
void TestLists::deleteFromTheIdListAndTheReferences() {
    QFETCH(int, list);
    QFETCH(int, file);
    QFETCH(bool, trashRefuses);
    OwnTrash trash;
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    const std::string path = desk.paths[static_cast<std::size_t>(file)];
    if (trashRefuses && !OwnTrash::Applies(path))
        QSKIP("the test folder is on another disk than the home folder");
    QTableView* view = desk.View(list);
    const int row = static_cast<RecordingListModel*>(view->model())->FindPath(path);
    QVERIFY(row >= 0);
    dlg.OnListContextMenu(list, view->visualRect(view->model()->index(row, 0)).center());
    QMenu* menu = dlg.ListMenu(list);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(dlg.m_mode.load(), 2);
    QCOMPARE(dlg.Playback().SelectedPath(), path);
    QCOMPARE(desk.Shown(), 0);
    QAction* remove = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("削除(&D)"))
            remove = action;
    QVERIFY(remove);
    QCOMPARE(remove->data().toInt(), list == ctl::kIdList ? 32776 : 32772);
    {
        std::unique_ptr<OwnTrash> refusing;
        if (trashRefuses)
            refusing = std::make_unique<OwnTrash>(true);
        remove->trigger();
        menu->close();
    }
    const std::vector<RecordingListModel*> models = {dlg.AllListModel(), dlg.IdListModel(),
                                                     dlg.RefListModel()};
    if (trashRefuses) {
        QCOMPARE(desk.fixture.Messages().Texts(),
                 std::vector<std::string>{path + " can't be deleted."});
        QVERIFY(fs::exists(path));
        QVERIFY(dlg.AllListModel()->FindPath(path) >= 0);
        QVERIFY(dlg.IdListModel()->FindPath(path) >= 0);
        QCOMPARE(dlg.m_mode.load(), 2);
        QCOMPARE(dlg.Playback().SelectedPath(), path);
        QTRY_COMPARE(desk.Shown(), 0);
        return;
    }
    QCOMPARE(desk.fixture.Messages().Count(), std::size_t(0));
    QVERIFY(!fs::exists(path));
    QVERIFY(InTrash(path));
    for (RecordingListModel* model : models)
        QCOMPARE(model->FindPath(path), -1);
    QCOMPARE(dlg.AllListModel()->Count(), 2);
    QVERIFY(desk.ListFileText().find(path) == std::string::npos);
    // The other files stay, listed.
    for (const std::string& other : desk.paths)
        if (other != path)
            QVERIFY(fs::exists(other) && dlg.AllListModel()->FindPath(other) >= 0);
    QCOMPARE(dlg.m_mode.load(), 1);
    QVERIFY(dlg.Control(ctl::kRecord)->isVisible());
    QVERIFY(!dlg.Control(ctl::kSeekBarArea)->isVisible());
    QCOMPARE(dlg.Playback().SelectedPath(), std::string());
    QTest::qWait(50);  // a late poster would have come by now
    QVERIFY(!dlg.m_videoSurface->ShowsFrame());
    QCOMPARE(dlg.m_videoSurface->FillColor(), kEmptyVideoColor);
}

void TestLists::recycleSaysWhyAFileStays_data() {
    QTest::addColumn<bool>("exists");
    QTest::newRow("a file that is gone") << false;
    QTest::newRow("a file the trash does not take") << true;
}

// Moving a file to the trash names the file when it cannot: "%s can't be found." or
// "%s can't be deleted.".
void TestLists::recycleSaysWhyAFileStays() {
    QFETCH(bool, exists);
    TestFolder folder;
    ScriptedMessages messages;
    const std::string path = folder.File("0000012320250303090507.wmv").string();
    if (exists) {
        folder.Write("0000012320250303090507.wmv", "frames");
        if (!OwnTrash::Applies(path))
            QSKIP("the test folder is on another disk than the home folder");
    }
    bool moved = true;
    {
        OwnTrash refusing(true);
        moved = ListActions::RecycleFile(path);
    }
    QVERIFY(!moved);
    QCOMPARE(messages.Texts(),
             std::vector<std::string>{path + (exists ? " can't be deleted." : " can't be found.")});
    QCOMPARE(fs::exists(path), exists);
}

// "ALL list" and back with "ID list": the review shows the file it reviewed (painted over white
// by the list of all recordings), with its seek bar.
void TestLists::reviewComesBackAfterTheAllList() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.SetMode(1);
    desk.Select(ctl::kIdList, 1);
    QCOMPARE(dlg.m_mode.load(), 2);
    QCOMPARE(desk.Shown(), 0);
    QTest::mouseClick(dlg.Control(ctl::kAllList), Qt::LeftButton);
    QCOMPARE(dlg.m_mode.load(), 3);
    QCOMPARE(desk.Shown(), -1);
    QTest::mouseClick(dlg.Control(ctl::kIdListButton), Qt::LeftButton);
    QCOMPARE(dlg.m_mode.load(), 2);
    QCOMPARE(dlg.Playback().SelectedPath(), desk.paths[1]);
    QTRY_COMPARE(desk.Shown(), 0);
    QVERIFY(dlg.Control(ctl::kSeekBarArea)->isVisible());
    QTRY_COMPARE(
        dlg.Panel(ctl::kSeekBarArea)->Image().pixel(dlg.Layout().seekBarLength / 2 + 10, 2),
        qRgb(120, 120, 120));
    // A click on the picture plays it.
    QTest::mouseClick(&dlg, Qt::LeftButton, Qt::NoModifier,
                      QPoint(dlg.Layout().video.x + dlg.Layout().video.w / 2,
                             dlg.Layout().video.y + dlg.Layout().video.h / 2));
    QTRY_VERIFY(desk.Shown() > 3);
}

void TestLists::filesOutsideTheSchemeAreNotErased_data() {
    QTest::addColumn<QString>("how");   // "key", "button", "all menu", "ID menu"
    QTest::addColumn<QString>("name");  // the file a hand-edited list names
    QTest::newRow("Delete key, a video of the user's") << "key"
                                                       << "holiday.wmv";
    QTest::newRow("erase button, a copy named after a recording")
        << "button"
        << "0000012320250303090507.wmv.bak";
    QTest::newRow("menu of all recordings, one digit too many") << "all menu"
                                                                << "00000123202503030905071.wmv";
    QTest::newRow("ID list's menu, a letter among the digits") << "ID menu"
                                                               << "0000012320250303O90507.wmv";
}

// A list file edited by hand, or damaged, may name any file: only a file named as the recordings
// are (8-digit ID, 14-digit start time, ".wmv") goes to the trash. Another is named in a refusal
// and stays, and so does its row.
void TestLists::filesOutsideTheSchemeAreNotErased() {
    QFETCH(QString, how);
    QFETCH(QString, name);
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    const std::string path = (desk.fixture.Folder().Path() / "mine" / name.toStdString()).string();
    fs::create_directories(fs::path(path).parent_path());
    // A real video: the writer takes the format from the extension, so it is named after.
    QVERIFY(IndexedFrames::Write(path + ".wmv", cv::Size(320, 240), 10));
    fs::rename(path + ".wmv", path);
    dlg.AllListModel()->InsertEntry(0, {"00000123", "2025-03-03 09:05", " 01s", "", path});
    dlg.FillIdList(123);
    std::vector<RecordingEntry> rows;
    if (how == "ID menu") {
        dlg.SetMode(1);
        desk.Select(ctl::kIdList, dlg.IdListModel()->FindPath(path));
        QCOMPARE(dlg.Playback().SelectedPath(), path);
        rows = dlg.AllListModel()->Entries();
        dlg.OnCommand(cmd::kIdDelete);
    } else {
        dlg.OnCommand(ctl::kAllList);
        desk.Select(ctl::kAllListView, 0);
        QCOMPARE(dlg.Lists().m_allListPath, path);
        rows = dlg.AllListModel()->Entries();
        if (how == "key")
            QTest::keyClick(desk.View(ctl::kAllListView), Qt::Key_Delete);
        else
            dlg.OnCommand(how == "button" ? ctl::kErase : cmd::kAllErase);
    }
    QVERIFY(fs::exists(path));
    QVERIFY(!InTrash(path));
    QCOMPARE(dlg.AllListModel()->Entries(), rows);
    // One message, the refusal, naming the file; the Delete key asks nothing first.
    QCOMPARE(desk.fixture.Messages().Texts(),
             std::vector<std::string>{path + kNotARecordingToEraseSuffix});
}

// The memo of such a file stays in the list; the file itself is not written to.
void TestLists::memoOfAFileOutsideTheSchemeIsNotTagged() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    const std::string path = (desk.fixture.Folder().Path() / "holiday.wmv").string();
    QVERIFY(IndexedFrames::Write(path, cv::Size(320, 240), 10));
    const std::string bytes = desk.fixture.Folder().Read("holiday.wmv");
    dlg.AllListModel()->InsertEntry(0, {"00000123", "2025-03-03 09:05", "0", "", path});
    dlg.OnCommand(ctl::kAllList);
    desk.Select(ctl::kAllListView, 0);
    MemoAnswer answer(QStringLiteral("beach"), true);
    QTest::keyClick(desk.View(ctl::kAllListView), Qt::Key_F2);
    QTRY_VERIFY(answer.Answered());
    QTRY_COMPARE(dlg.AllListModel()->Entry(0).memo, std::string("beach"));
    QTRY_VERIFY(dlg.FileJobs().Idle());
    QVERIFY(desk.fixture.Folder().Read("holiday.wmv") == bytes);
    QCOMPARE(desk.fixture.Messages().Count(), std::size_t(0));
}

// An account without a desktop data folder yet gets its trash made there, not in the current
// folder (the data folder of the program).
void TestLists::trashOfAFreshAccount() {
    TestFolder folder;
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const fs::path fresh = folder.Path() / "home" / ".local" / "share";
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(fresh.string()));
    folder.Write("0000012320250303090507.wmv", "frames");
    const std::string error = MoveToTrash(folder.File("0000012320250303090507.wmv"));
    qputenv("XDG_DATA_HOME", dataHome);
    QCOMPARE(error, std::string());
    QVERIFY(fs::exists(fresh / "Trash" / "files" / "0000012320250303090507.wmv"));
    QVERIFY(!fs::exists(folder.Path() / "files"));
    QVERIFY(!fs::exists(folder.Path() / "info"));
}

void TestLists::saveAs_data() {
    QTest::addColumn<QString>("destination");  // in the test folder; "" the file itself
    QTest::addColumn<bool>("saved");
    QTest::newRow("a new file") << "copy.wmv" << true;
    QTest::newRow("no extension: .wmv") << "copy" << true;
    QTest::newRow("over a file there, which goes to the trash") << "old.wmv" << true;
    QTest::newRow("over itself") << "" << false;
    QTest::newRow("into a folder that is not there") << "missing/copy.wmv" << false;
}

// Save-as writes a playable copy through a temporary name; a copy that cannot be made leaves
// nothing behind and says so.
void TestLists::saveAs() {
    QFETCH(QString, destination);
    QFETCH(bool, saved);
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.OnCommand(ctl::kAllList);
    const std::string source = desk.paths[0];
    desk.Select(ctl::kAllListView, dlg.AllListModel()->FindPath(source));
    const fs::path folder = desk.fixture.Folder().Path();
    std::ofstream(folder / "old.wmv") << "an older file";
    const QString chosen =
        destination.isEmpty()
            ? QString::fromStdString(source)
            : QString::fromStdString((folder / destination.toStdString()).string());
    FileDialogRequest asked;
    const FileDialogHandler previous = SetFileDialogHandler([&](const FileDialogRequest& request) {
        asked = request;
        return chosen;
    });
    dlg.OnCommand(cmd::kAllSaveAs);
    SetFileDialogHandler(previous);
    QTRY_VERIFY(dlg.FileJobs().Idle());
    QCOMPARE(asked.startPath, QStringLiteral("0000012320250303090507.wmv"));
    QCOMPARE(asked.filter, QStringLiteral("movie (*.wmv)"));
    const std::string written =
        destination == "copy" ? (folder / "copy.wmv").string() : chosen.toStdString();
    if (saved) {
        RecordingReader reader;
        QVERIFY(reader.Open(written));
        QCOMPARE(reader.FrameCount(), kFrames);
        QCOMPARE(desk.fixture.Messages().Count(), std::size_t(0));
        if (destination == "old.wmv") {
            bool kept = false;
            for (const std::string& name : TrashNames())
                kept = kept || name.rfind("old.wmv.replaced-", 0) == 0;
            QVERIFY(kept);
        }
    } else {
        QCOMPARE(desk.fixture.Messages().Count(), std::size_t(1));
        QVERIFY(fs::exists(source));
        QCOMPARE(fs::file_size(source), fs::file_size(desk.paths[1]));
    }
    // Nothing half-made is left anywhere.
    dlg.Library().FlushListWrites();
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        QVERIFY2(entry.path().filename().string().find(".tmp-") == std::string::npos,
                 entry.path().c_str());
    QCOMPARE(dlg.AllListModel()->Count(), 3);
}

// In review the arrows stand the playback on exactly the stepped frame.
void TestLists::frameStepsByKeys() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.SetMode(1);
    desk.Select(ctl::kIdList, 0);
    QCOMPARE(dlg.m_mode.load(), 2);
    QWidget* focus = desk.View(ctl::kIdList);
    QTest::keyClick(focus, Qt::Key_Right);  // starts held on frame 1
    QTRY_COMPARE(desk.Shown(), 1);
    QVERIFY(dlg.Playback().Held());
    QTest::keyClick(focus, Qt::Key_Right);
    QTRY_COMPARE(desk.Shown(), 2);
    QTest::keyClick(focus, Qt::Key_Up);  // a tenth on
    QTRY_COMPARE(desk.Shown(), 2 + kFrames / 10);
    QTest::keyClick(focus, Qt::Key_Left);
    QTRY_COMPARE(desk.Shown(), 1 + kFrames / 10);
    QTest::keyClick(focus, Qt::Key_Down);
    QTest::keyClick(focus, Qt::Key_Down);  // below the start: frame 1
    QTRY_COMPARE(desk.Shown(), 1);
    QTest::keyClick(focus, Qt::Key_Right, Qt::ShiftModifier);  // nothing
    QTest::qWait(100);
    QCOMPARE(desk.Shown(), 1);
    QVERIFY(dlg.Playback().Held());
    // Presses quicker than the decoding each count: five steps are five frames on.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(focus, Qt::Key_Right);
    QTRY_COMPARE(desk.Shown(), 6);
    QVERIFY(dlg.Playback().Held());
    // Space plays on.
    QTest::keyClick(focus, Qt::Key_Space);
    QTRY_VERIFY(desk.Shown() > 5);
}

// While recording: the digits and letters pick presets, Enter stops; a double Space restarts.
void TestLists::keysWhileRecording() {
    WindowFixture fixture;
    fixture.UseCamera({320, 240, 30});
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    g_settings.SetText(kSlotSaveFolder, fixture.Folder().Path().string());
    dlg.m_currentId = 123;
    dlg.SetMode(0);
    dlg.StartRecording();
    QTRY_VERIFY_WITH_TIMEOUT(dlg.m_videoSurface->PaintedFrames() >= 5, 15000);
    QWidget* focus = dlg.Control(ctl::kStop);
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_7);
    QCOMPARE(dlg.HeadPose().Pose(), ManualPreset(7));
    QTest::keyClick(focus, Qt::Key_L);
    QCOMPARE(dlg.HeadPose().Pose(), ManualPreset(3));
    QTest::keyClick(focus, Qt::Key_3, Qt::KeypadModifier);
    QCOMPARE(dlg.HeadPose().Pose(), ManualPreset(3));
    // Two Spaces far apart only zero the heading; two close together restart the recording.
    auto now = std::make_shared<std::uint32_t>(5000);
    dlg.Keys().DoubleSpace().SetClock([now] { return *now; });
    QTest::keyClick(focus, Qt::Key_Space);
    *now += 400;
    QTest::keyClick(focus, Qt::Key_Space);
    QCoreApplication::processEvents();
    QCOMPARE(dlg.m_restartCountdown, 0);
    *now += 50;
    QTest::keyClick(focus, Qt::Key_Space);
    QTRY_VERIFY(dlg.m_restartCountdown > 0);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Recorder().Recording() && dlg.m_mode == 0, 20000);
    // Past the frames that settle the camera, so that the file is kept.
    const std::uint64_t restartedAt = dlg.m_videoSurface->PaintedFrames();
    QTRY_VERIFY_WITH_TIMEOUT(dlg.m_videoSurface->PaintedFrames() >= restartedAt + 40, 15000);
    QTest::keyClick(focus, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.AllListModel()->Count() >= 1, 10000);
}

// Keys typed into a dialog over the window stay there.
void TestLists::keysAreOffWhileADialogIsOpen() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.SetMode(1);
    const Quaternion before = dlg.HeadPose().Pose();
    QString typed;
    QTimer::singleShot(50, [&] {
        auto* dialog = qobject_cast<CSetMemo*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        QTest::keyClick(dialog->m_edit, Qt::Key_7);
        typed = dialog->m_edit->text();
        QTest::keyClick(dialog->m_edit, Qt::Key_Escape);  // the dialog's own cancel
    });
    CSetMemo dialog(&dlg);
    dialog.m_prompt = QStringLiteral("memo");
    QCOMPARE(dialog.exec(), int(IDCANCEL));
    QCOMPARE(typed, QStringLiteral("7"));
    QCOMPARE(dlg.HeadPose().Pose(), before);
    QVERIFY(dlg.isVisible());
}

// The references' menu names the selected reference's memo; the lists of the patient show no
// menu while recording.
void TestLists::listMenus() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.SetMode(2);
    dlg.Playback().SetSelectedPath(desk.paths[0]);
    QCOMPARE(dlg.ListMenu(ctl::kRefList)->actions().first()->text(), QStringLiteral("MEMO;"));
    dlg.Playback().SetSelectedPath(desk.paths[2]);
    QCOMPARE(dlg.ListMenu(ctl::kRefList)->actions().first()->text(),
             QStringLiteral("MEMO:0000012320250303"));
    QTableView* ids = desk.View(ctl::kIdList);
    const QPoint row = ids->visualRect(ids->model()->index(0, 0)).center();
    dlg.SetMode(0);
    dlg.OnListContextMenu(ctl::kIdList, row);
    QVERIFY(!dlg.ListMenu(ctl::kIdList)->isVisible());
    dlg.SetMode(2);
    dlg.OnListContextMenu(ctl::kIdList, row);
    QTRY_VERIFY(dlg.ListMenu(ctl::kIdList)->isVisible());
    QCOMPARE(dlg.ListMenu(ctl::kIdList)->objectName(), QStringLiteral("148"));
    dlg.ListMenu(ctl::kIdList)->close();
}

void TestLists::listMenusSendTheirCommands_data() {
    QTest::addColumn<int>("list");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("file");        // 0 a recording of patient 123, 2 the reference
    QTest::addColumn<QString>("effect");  // what choosing it does to that file
    const int refs = ctl::kRefList;
    const int ids = ctl::kIdList;
    const int all = ctl::kAllListView;
    QTest::newRow("147 the memo line") << refs << 0 << "MEMO:0000012320250303" << 32898 << 2 << "";
    QTest::newRow("147 memo") << refs << 1 << "メモの編集" << 32771 << 2 << "memo";
    QTest::newRow("147 delete") << refs << 2 << "削除(&D)" << 32772 << 2 << "trash";
    QTest::newRow("147 save as") << refs << 3 << "別名で保存" << 32773 << 2 << "save";
    QTest::newRow("148 change ID") << ids << 0 << "ID変更" << 32784 << 0 << "new ID";
    QTest::newRow("148 delete") << ids << 1 << "削除(&D)" << 32776 << 0 << "trash";
    QTest::newRow("148 save as") << ids << 2 << "別名で保存" << 32777 << 0 << "save";
    QTest::newRow("149 memo") << all << 0 << "メモの編集" << 32779 << 0 << "memo";
    QTest::newRow("149 change ID") << all << 1 << "ID変更" << 32783 << 0 << "new ID";
    QTest::newRow("149 save as") << all << 2 << "別名で保存" << 32782 << 0 << "save";
    QTest::newRow("149 erase") << all << 3 << "削除(&D)" << 32781 << 0 << "trash";
}

// Each item of the lists' context menus carries its command and acts on the row it was opened
// on: the memo box, the ID keypad, the save dialog or the trash.
void TestLists::listMenusSendTheirCommands() {
    QFETCH(int, list);
    QFETCH(int, position);
    QFETCH(QString, text);
    QFETCH(int, command);
    QFETCH(int, file);
    QFETCH(QString, effect);
    OwnTrash trash;
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    if (list == ctl::kAllListView)
        dlg.OnCommand(ctl::kAllList);
    const std::string path = desk.paths[static_cast<std::size_t>(file)];
    QTableView* view = desk.View(list);
    const int row = static_cast<RecordingListModel*>(view->model())->FindPath(path);
    QVERIFY(row >= 0);
    dlg.OnListContextMenu(list, view->visualRect(view->model()->index(row, 0)).center());
    QMenu* menu = dlg.ListMenu(list);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->objectName(), QString::number(list == ctl::kRefList  ? 147
                                                 : list == ctl::kIdList ? 148
                                                                        : 149));
    QAction* item = menu->actions().value(position);
    QVERIFY(item);
    QCOMPARE(item->text(), text);
    QCOMPARE(item->data().toInt(), command);

    MemoAnswer memo(QString(), false);
    bool keypad = false;
    OnModal<CGetID> newId([&](CGetID* dialog) {
        keypad = dialog->m_newId == 123;
        dialog->reject();
    });
    QString saveAs;
    const FileDialogHandler previous = SetFileDialogHandler([&](const FileDialogRequest& request) {
        saveAs = request.startPath;
        return QString();
    });
    item->trigger();
    menu->close();
    SetFileDialogHandler(previous);
    QString done;
    if (memo.Answered())
        done += "memo";
    if (keypad)
        done += "new ID";
    if (saveAs == QString::fromStdString(fs::path(path).filename().string()))
        done += "save";
    if (!fs::exists(path) && InTrash(path))
        done += "trash";
    QCOMPARE(done, effect);
    QCOMPARE(desk.fixture.Messages().Count(), std::size_t(0));
}

void TestLists::trimKeepsOrRetiresTheOriginal_data() {
    QTest::addColumn<bool>("keep");
    QTest::newRow("keeping the original") << true;
    QTest::newRow("the original to the trash") << false;
}

// ">trim<" copies the frames between the marks into a new file named by the time of its first
// frame; the original stays, or goes to the trash, as the box says.
void TestLists::trimKeepsOrRetiresTheOriginal() {
    QFETCH(bool, keep);
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.SetMode(1);
    desk.Select(ctl::kIdList, 0);
    const std::string source = desk.paths[0];
    QCOMPARE(dlg.Playback().SelectedPath(), source);
    // The full range changes nothing.
    dlg.OnCommand(ctl::kTrim);
    QCOMPARE(desk.fixture.Messages().Texts(), std::vector<std::string>{kSameLengthText});
    const int length = dlg.Layout().seekBarLength;
    dlg.Playback().SetMarks(length / 4, length * 3 / 4);
    const int first = length / 4 * kFrames / length;
    const int frames = (length * 3 / 4 - length / 4) * kFrames / length;
    QString progress;
    const std::vector<Job*> standingJobs = dlg.Jobs();
    bool listed = false;
    OnModal<CTrim> answer([&](CTrim* box) {
        // Its copy is one of the window's jobs while the box is up: closing the window ends it.
        listed = std::count(dlg.Jobs().begin(), dlg.Jobs().end(), &box->Job()) == 1;
        QCOMPARE(static_cast<QCheckBox*>(box->Control(CTrim::kKeepOriginal))->text(),
                 QStringLiteral("元のファイルを残す時はチェック"));
        static_cast<QCheckBox*>(box->Control(CTrim::kKeepOriginal))->setChecked(keep);
        QTest::mouseClick(box->Control(IDOK), Qt::LeftButton);
    });
    dlg.OnCommand(ctl::kTrim);
    QVERIFY(listed);
    QCOMPARE(dlg.Jobs(), standingJobs);
    // Less than a second in: the new name is a second after the original's.
    const std::string target =
        (fs::path(source).parent_path() / "0000012320250303090508.wmv").string();
    RecordingReader reader;
    QVERIFY(reader.Open(target));
    QCOMPARE(reader.FrameCount(), frames);
    cv::Mat frame;
    QVERIFY(reader.ReadNext(frame));
    QCOMPARE(IndexedFrames::Decode(frame), first);
    QVERIFY(dlg.AllListModel()->FindPath(target) >= 0);
    QVERIFY(dlg.IdListModel()->FindPath(target) >= 0);
    QCOMPARE(fs::exists(source), keep);
    QCOMPARE(dlg.AllListModel()->FindPath(source) >= 0, keep);
    QCOMPARE(InTrash(source), !keep);
    QCOMPARE(dlg.Playback().SelectedPath(), keep ? source : target);
}

// The ID change writes the recording anew under the new ID with its caption redrawn; the rows
// name the new file with the new ID, the memo stays in the list and goes into the new file's
// tag, and the old file goes to the trash.
void TestLists::changeIdMovesTheRecording() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    g_settings.SetText(kSlotWriteId, "1");
    const std::string source = desk.paths[0];
    dlg.Lists().SetMemo(source, "右 BPPV");
    QTRY_VERIFY(dlg.FileJobs().Idle());
    dlg.OnCommand(ctl::kAllList);
    desk.Select(ctl::kAllListView, dlg.AllListModel()->FindPath(source));
    int shownOld = -1;
    OnModal<CGetID> answer([&](CGetID* keypad) {
        shownOld = keypad->m_oldId;
        QTest::keyClick(keypad, Qt::Key_Delete);  // AC
        for (char c : std::string("5678"))
            QTest::keyClick(keypad, c);
        QTest::keyClick(keypad, Qt::Key_Return);
    });
    dlg.OnCommand(ctl::kChangeId);
    QCOMPARE(shownOld, 123);
    const std::string target =
        (fs::path(source).parent_path() / "0000567820250303090507.wmv").string();
    QVERIFY(fs::exists(target));
    QVERIFY(!fs::exists(source));
    QVERIFY(InTrash(source));
    const int row = dlg.AllListModel()->FindPath(target);
    QVERIFY(row >= 0);
    QCOMPARE(dlg.AllListModel()->Entry(row).id, std::string("00005678"));
    QCOMPARE(dlg.AllListModel()->Entry(row).time, std::string("2025-03-03 09:05"));
    QCOMPARE(dlg.AllListModel()->Entry(row).memo, std::string("右 BPPV"));
    QCOMPARE(dlg.Lists().m_allListPath, target);
    RecordingReader reader;
    QVERIFY(reader.Open(target));
    QCOMPARE(reader.FrameCount(), kFrames);
    cv::Mat frame;
    QVERIFY(reader.ReadFrame(10, frame));
    QCOMPARE(IndexedFrames::Decode(frame), 10);
    const cv::Scalar caption = cv::mean(frame(cv::Rect(2, frame.rows - 18, 138, 16)));
    QVERIFY((caption[0] + caption[1] + caption[2]) / 3 > 180);
    QTRY_VERIFY(dlg.FileJobs().Idle());
    std::string tag;
    ReadMemoTag(target, tag);
    QCOMPARE(tag, std::string("右 BPPV"));
    QVERIFY(desk.ListFileText().find(target) != std::string::npos);
    QCOMPARE(desk.fixture.Messages().Count(), std::size_t(0));
}

// An ID change of the reviewed file from the ID list's menu moves it to another patient: it
// stays under review, but ">trim<" (the current patient's files only) goes.
void TestLists::changeIdOfTheReviewedFileHidesTrim() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    dlg.SetMode(1);
    desk.Select(ctl::kIdList, 0);
    const std::string source = desk.paths[0];
    QCOMPARE(dlg.Playback().SelectedPath(), source);
    QVERIFY(dlg.Control(ctl::kTrim)->isVisible());
    OnModal<CGetID> answer([](CGetID* keypad) {
        keypad->m_newId = 5678;
        QTest::keyClick(keypad, Qt::Key_Return);
    });
    dlg.OnCommand(cmd::kIdChangeId);
    const std::string target =
        (fs::path(source).parent_path() / "0000567820250303090507.wmv").string();
    QVERIFY(fs::exists(target));
    QCOMPARE(dlg.Playback().SelectedPath(), target);
    QCOMPARE(dlg.m_mode.load(), 2);
    QTRY_VERIFY(!dlg.Control(ctl::kTrim)->isVisible());
    QTRY_COMPARE(desk.Shown(), 0);
    QVERIFY(dlg.Control(ctl::kSeekBarArea)->isVisible());
}

void TestLists::changeIdRefusals_data() {
    QTest::addColumn<int>(
        "file");  // the row of the list of all recordings: 0, 1 or the reference 2
    QTest::addColumn<int>("newId");  // typed on the keypad; -1: the keypad is cancelled
    QTest::addColumn<QString>("message");
    QTest::newRow("a reference") << 2 << 5678 << QString::fromUtf8(kNoFileOrReferenceText);
    QTest::newRow("the same ID") << 0 << 123 << QString::fromUtf8(kSameIdText);
    QTest::newRow("an ID of the references")
        << 0 << 99000001 << QString::fromUtf8(kIdNotForPatientsText);
    QTest::newRow("ID 0") << 0 << 0 << QString::fromUtf8(kIdNotForPatientsText);
    QTest::newRow("a recording there already") << 0 << 777 << "exists";
    QTest::newRow("the keypad cancelled") << 0 << -1 << QString();
}

// An ID change that cannot be made changes no file and no row, and says why.
void TestLists::changeIdRefusals() {
    QFETCH(int, file);
    QFETCH(int, newId);
    QFETCH(QString, message);
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    const fs::path folder = fs::path(desk.paths[0]).parent_path();
    std::ofstream(folder / "0000077720250303090507.wmv") << "another recording";
    dlg.OnCommand(ctl::kAllList);
    const std::string path = desk.paths[static_cast<std::size_t>(file)];
    desk.Select(ctl::kAllListView, dlg.AllListModel()->FindPath(path));
    const std::vector<RecordingEntry> rows = dlg.AllListModel()->Entries();
    OnModal<CGetID> answer([newId](CGetID* keypad) {
        if (newId < 0) {
            QTest::keyClick(keypad, Qt::Key_Escape);
            return;
        }
        keypad->m_newId = newId;
        QTest::keyClick(keypad, Qt::Key_Return);
    });
    dlg.OnCommand(cmd::kAllChangeId);
    QCOMPARE(dlg.AllListModel()->Entries(), rows);
    for (const std::string& p : desk.paths)
        QVERIFY(fs::exists(p));
    const std::vector<std::string> texts = desk.fixture.Messages().Texts();
    if (message == "exists")
        QVERIFY(!texts.empty() && texts.front().find("exists already") != std::string::npos);
    else
        QCOMPARE(texts.empty() ? QString() : QString::fromStdString(texts.front()), message);
    int wmv = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        wmv += entry.path().extension() == ".wmv";
    QCOMPARE(wmv, 4);
}

// A reference listed while the ID change waits for the file jobs puts a row above the moved
// recording's: the change still rewrites that recording's own rows and nothing else, and a key
// pressed during the wait is not taken while it lasts.
void TestLists::changeIdWhileAReferenceIsListed() {
    Desk desk;
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    const std::string source = desk.paths[1];
    dlg.Lists().SetMemo(source, "left");
    QTRY_VERIFY(dlg.FileJobs().Idle());
    dlg.SetMode(1);
    desk.Select(ctl::kIdList, dlg.IdListModel()->FindPath(source));
    QCOMPARE(dlg.Playback().SelectedPath(), source);
    const std::vector<RecordingEntry> before = dlg.AllListModel()->Entries();

    // The queue is held by a long job; the reference of the reviewed file waits behind it.
    std::atomic<bool> release{false};
    dlg.FileJobs().Post(
        [&release](const std::atomic<bool>& cancel) {
            while (!release && !cancel)
                SleepMs(5);
            return std::string();
        },
        {});
    dlg.OnCommand(cmd::kRegisterReference);
    const std::string reference =
        (fs::path(source).parent_path() / "9900000020250303101500.wmv").string();

    // F12 does nothing in the window: it only shows when a key is taken.
    bool keyDuringWait = false;
    bool keyAfter = false;
    bool queued = false;
    struct KeyWatch : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress &&
                static_cast<QKeyEvent*>(event)->key() == Qt::Key_F12)
                seen();
            return false;
        }
    } watch;
    watch.seen = [&] { (release ? keyAfter : keyDuringWait) = true; };
    qApp->installEventFilter(&watch);
    OnModal<CGetID> answer([&](CGetID* keypad) {
        keypad->m_newId = 5678;
        QTest::keyClick(keypad, Qt::Key_Return);
        // In the wait that follows the keypad: a key, and some passes of the loop later the end
        // of the long job.
        QTimer::singleShot(50, &dlg, [&] {
            queued = QueueKeyClick(dlg.windowHandle(), Qt::Key_F12);
            QTimer::singleShot(300, &dlg, [&] { release = true; });
        });
    });
    dlg.OnCommand(cmd::kIdChangeId);
    if (!queued)
        QSKIP("this Qt cannot queue input as the window system does");
    QVERIFY(!keyDuringWait);
    QVERIFY(release);

    const std::string target =
        (fs::path(source).parent_path() / "0000567820250303101500.wmv").string();
    QVERIFY(fs::exists(target));
    QVERIFY(InTrash(source));
    QVERIFY(fs::exists(reference));
    // The reference on top, the others as they were but for the moved recording's ID and file.
    std::vector<RecordingEntry> expected = before;
    for (RecordingEntry& entry : expected) {
        if (entry.path == source) {
            entry.id = "00005678";
            entry.path = target;
        }
    }
    std::vector<RecordingEntry> rows = dlg.AllListModel()->Entries();
    QCOMPARE(rows.size(), expected.size() + 1);
    QCOMPARE(rows.front().path, reference);
    rows.erase(rows.begin());
    QCOMPARE(rows, expected);
    QVERIFY(dlg.RefListModel()->FindPath(desk.paths[2]) >= 0);
    QCOMPARE(dlg.Playback().SelectedPath(), target);
    QTRY_VERIFY(dlg.FileJobs().Idle());
    std::string tag;
    ReadMemoTag(target, tag);
    QCOMPARE(tag, std::string("left"));
    QCOMPARE(desk.fixture.Messages().Count(), std::size_t(0));

    // The key queued the same way reaches the window once no wait holds it back.
    QVERIFY(QueueKeyClick(dlg.windowHandle(), Qt::Key_F12));
    QTRY_VERIFY(keyAfter);
    qApp->removeEventFilter(&watch);
}

void TestLists::trimAndIdChangeNeedRoom_data() {
    QTest::addColumn<bool>("trim");
    QTest::newRow("a trim") << true;
    QTest::newRow("an ID change") << false;
}

// A trim or an ID change that the save folder's disk cannot take is refused before the copy
// begins: the operator is told, and no file or row changes.
void TestLists::trimAndIdChangeNeedRoom() {
    QFETCH(bool, trim);
    Desk desk;
    SmallDisk disk(desk.fixture.Folder().Path() / "gazou", "16m");
    if (!disk.Mounted())
        QSKIP("mounting a small file system needs the superuser");
    QVERIFY(desk.Open());
    CKiravo2Dlg& dlg = desk.Dlg();
    disk.FillTo(2 * kMegabyte);
    std::vector<RecordingEntry> rows;
    bool copyBoxShown = false;
    OnModal<CTrim> box([&](CTrim* dialog) {
        copyBoxShown = true;
        dialog->reject();
    });
    if (trim) {
        dlg.SetMode(1);
        desk.Select(ctl::kIdList, 0);
        dlg.Playback().SetMarks(dlg.Layout().seekBarLength / 4, dlg.Layout().seekBarLength * 3 / 4);
        rows = dlg.AllListModel()->Entries();
        dlg.OnCommand(ctl::kTrim);
    } else {
        dlg.OnCommand(ctl::kAllList);
        desk.Select(ctl::kAllListView, dlg.AllListModel()->FindPath(desk.paths[0]));
        OnModal<CGetID> answer([](CGetID* keypad) {
            keypad->m_newId = 5678;
            QTest::keyClick(keypad, Qt::Key_Return);
        });
        rows = dlg.AllListModel()->Entries();
        dlg.OnCommand(ctl::kChangeId);
    }
    QVERIFY(!copyBoxShown);
    const std::vector<std::string> texts = desk.fixture.Messages().Texts();
    QCOMPARE(texts.size(), std::size_t(1));
    const QString text = QString::fromStdString(texts[0]);
    QVERIFY2(text.startsWith("Not enough free space: " +
                             QString(trim ? "the trimmed copy" : "the copy under the new ID") +
                             " needs about "),
             qPrintable(text));
    QVERIFY2(text.contains("has only 2.0 MB free"), qPrintable(text));
    QCOMPARE(dlg.AllListModel()->Entries(), rows);
    for (const std::string& path : desk.paths)
        QVERIFY(fs::exists(path));
    int wmv = 0;
    for (const auto& entry : fs::directory_iterator(desk.fixture.Folder().Path() / "gazou"))
        wmv += entry.path().extension() == ".wmv";
    QCOMPARE(wmv, 3);
}

QTEST_MAIN(TestLists)
#include "tst_lists.moc"
