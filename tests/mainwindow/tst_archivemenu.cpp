// SPDX-License-Identifier: GPL-3.0-or-later
// The main menu and the archive, through the window as a clinic uses them: settings chosen from
// the menu, a day's recordings backed up by date, the save folder and the list rebuilt from the
// files (also at start when the list file is missing), and help.
#include <QtTest>

#include <QApplication>
#include <QMenu>
#include <QPushButton>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "headpose/headposehub.h"
#include "keypads/dayretr.h"
#include "library/archivedialogs.h"
#include "library/backupjob.h"
#include "library/listfile.h"
#include "library/memotags.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/mainmenu.h"
#include "platform/guiseams.h"
#include "settings/settings.h"
#include "support/indexedframes.h"
#include "support/memoanswer.h"
#include "support/modalcloser.h"
#include "support/onmodal.h"
#include "support/phonepeer.h"
#include "support/smalldisk.h"
#include "support/windowfixture.h"

namespace fs = std::filesystem;

namespace {
// Today's local date as YYYYMMDD, for example 20250506, the form used in recording names after the
// eight-digit ID. The 16-byte buffer holds the eight digits and the terminator.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

// Searches depth first through submenus and returns the first item whose data holds the command,
// or null. Items that open a submenu are searched but never matched themselves.
QAction* FindCommand(QMenu* menu, int command) {
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            if (QAction* inner = FindCommand(action->menu(), command))
                return inner;
        } else if (action->data().toInt() == command) {
            return action;
        }
    }
    return nullptr;
}

// Types date on the date keypad and confirms it, as the operator's taps would.
void TypeDate(CDayretr* dialog, const std::string& date) {
    // Clears first so that digits left from an earlier entry don't come before the date.
    QTest::mouseClick(dialog->Control(CDayretr::kAllClear), Qt::LeftButton);
    for (const char c : date) {
        // Expects digits only: '0' has its own control, and '1' to '9' map to kDigit1 + d - 1, so
        // '7' is kDigit1 + 6.
        const int d = c - '0';
        QTest::mouseClick(dialog->Control(d == 0 ? CDayretr::kDigit0 : CDayretr::kDigit1 + d - 1),
                          Qt::LeftButton);
    }
    QTest::mouseClick(dialog->Control(IDOK), Qt::LeftButton);
}

// Chooses the item of command from the popup menu that opens next, as a click would.
void ChooseFromMenu(int command) {
    // Must be called before the call that opens the menu, which blocks in the popup's event loop.
    // The timer fires every 10 ms inside that loop until a popup is active, then stops and deletes
    // itself, so it acts once. qApp as parent keeps it alive meanwhile.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, command] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        timer->stop();
        timer->deleteLater();
        QAction* action = FindCommand(menu, command);
        // Inside the lambda a failed check returns only from the lambda: the failure is recorded,
        // but the menu stays open until closed some other way.
        QVERIFY2(action, qPrintable(QString("no item %1 in the menu").arg(command)));
        QVERIFY(action->isEnabled());
        action->trigger();
        // Closing the menu ends the popup's event loop, so the command call returns.
        menu->close();
    });
    timer->start();
}

// Answers the rebuild dialog: OK, then OK again once it shows the end (or Cancel at once).
struct MakeDbAnswer {
    // The dialog's message label as it first appeared.
    QString message;
    // The progress label after the rebuild ends, for example "done : 0003".
    QString progress;
    explicit MakeDbAnswer(bool run = true)
        : m_answer([this, run](CMakeDB* dialog) {
              message = qobject_cast<QLabel*>(dialog->Control(CMakeDB::kMessage))->text();
              if (!run) {
                  // Without run, the dialog is cancelled at once and nothing is rebuilt.
                  dialog->reject();
                  return;
              }
              QTest::mouseClick(dialog->Control(IDOK), Qt::LeftButton);
              // OK is taken again once the list file is whole.
              QVERIFY(!dialog->Control(IDOK)->isEnabled());
              // Waits up to 30 s for the rebuild to finish.
              QTRY_VERIFY_WITH_TIMEOUT(dialog->Control(IDOK)->isEnabled(), 30000);
              progress = qobject_cast<QLabel*>(dialog->Control(CMakeDB::kProgress))->text();
              QTest::mouseClick(dialog->Control(IDOK), Qt::LeftButton);
          }) {}

private:
    // Declared after message and progress, so both exist before the handler that writes them is
    // set up, and it is destroyed before them.
    OnModal<CMakeDB> m_answer;
};

// A recording of two seconds with its memo in its tag.
void MakeRecording(const fs::path& path, const std::string& memo) {
    fs::create_directories(path.parent_path());
    // 60 frames at 160x120; the rebuild tests expect this to show as a duration of " 02s". An
    // empty memo means no tag is written at all.
    QVERIFY(IndexedFrames::Write(path.string(), cv::Size(160, 120), 60));
    if (!memo.empty())
        QVERIFY(WriteMemoTag(path.string(), memo));
}

// The texts of the dated copies of the list file beside it; each is its owner's alone.
std::vector<std::string> KeptLists(const fs::path& folder) {
    std::vector<std::string> texts;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 is a prefix test: the name must begin with the list file name
        // followed by the replaced-list mark.
        if (name.rfind(std::string(kListFileName) + kReplacedListMark, 0) != 0)
            continue;
        // Any mode other than exactly 0600 adds a marker line, so the comparison with the expected
        // texts fails and names the file.
        if ((entry.status().permissions() & fs::perms::all) != fs::perms(0600))
            texts.push_back("readable by others: " + name);
        std::ifstream in(entry.path());
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return texts;
}

// The field's values in model order, row 0 first, which is the top of the list.
std::vector<std::string> Column(RecordingListModel* model, int field) {
    std::vector<std::string> values;
    for (int row = 0; row < model->Count(); ++row)
        values.push_back(model->Entry(row).Field(field));
    return values;
}
}  // namespace

class TestArchiveMenu : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void menuChoosesCameraAddressAndDirection();
    void menuChoosesThePhoneAndThePoseFollows();
    void helpOpensThePage();
    void aboutBoxFromEitherMenu();
    void backupCopiesTheDayOnce();
    void backupIsRefusedWithoutFolderOrWhileOneRuns();
    void backupThatDoesNotFitIsRefused();
    void missingListIsRebuiltAtStart();
    void saveFolderChoice();
    void unreadableSaveFolderIsRefused_data();
    void unreadableSaveFolderIsRefused();

private:
    // One session for the whole test case, made in initTestCase and kept until the test object is
    // destroyed.
    std::unique_ptr<WindowTestSession> m_session;
};

void TestArchiveMenu::initTestCase() {
    m_session = std::make_unique<WindowTestSession>();
}

void TestArchiveMenu::menuChoosesCameraAddressAndDirection() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    dlg.m_mode = 1;
    g_settings.SetText(kSlotSensorMode, "1");

    // Each menu choice is armed before OnCommand(ctl::kMenu), which opens the menu and returns
    // only after the item is triggered.
    ChooseFromMenu(cmd::kIpCamera);
    dlg.OnCommand(ctl::kMenu);
    QCOMPARE(g_settings.Text(kSlotCameraNumber), std::string("9"));

    // Answers the address prompt with this URL.
    MemoAnswer address("http://127.0.0.1:8090/camera.mjpg", true);
    ChooseFromMenu(cmd::kIpCameraAddress);
    dlg.OnCommand(ctl::kMenu);
    QVERIFY(address.Answered());
    QCOMPARE(g_settings.Text(kSlotIpCameraAddress),
             std::string("http://127.0.0.1:8090/camera.mjpg"));

    // The fourth direction item; the setting stores it as 4, its index plus one.
    ChooseFromMenu(cmd::kDirection1 + 3);
    dlg.OnCommand(ctl::kMenu);
    QCOMPARE(g_settings.Text(kSlotSensorDirection), std::string("4"));
    // The next menu shows the choices made.
    dlg.m_mode = 2;  // the camera items are prepared outside the ID entry
    // The caller owns the menu, so it is held here and deleted at the end of the test.
    std::unique_ptr<QMenu> menu(dlg.PrepareMainMenu());
    QVERIFY(FindCommand(menu.get(), cmd::kIpCamera)->isChecked());
    QVERIFY(FindCommand(menu.get(), cmd::kDirection1 + 3)->isChecked());
    QVERIFY(!FindCommand(menu.get(), cmd::kDirection1)->isChecked());
}

void TestArchiveMenu::menuChoosesThePhoneAndThePoseFollows() {
    if (!PhonePortIsFree())
        QSKIP("the phone port is taken by another program");
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    // An identity axis map and reference, so the pose read back is the sensor's own quaternion.
    dlg.HeadPose().SetAxisMap("1+,2+,3+");
    dlg.HeadPose().SetReference({1.0f, 0.0f, 0.0f, 0.0f});
    dlg.m_mode = 0;  // recording: the receiver starts at once
    ChooseFromMenu(cmd::kPhone);
    dlg.OnCommand(ctl::kMenu);
    QCOMPARE(g_settings.Text(kSlotSensorMode), std::string("3"));
    QTRY_VERIFY(dlg.HeadPose().Phone().Running());
    const char datagram[] = "Q:255128128128";
    // The comma operator sends the datagram again on every poll, so a datagram sent before the
    // receiver listens doesn't fail the test.
    QTRY_VERIFY_WITH_TIMEOUT((SendToPhonePort(datagram, std::strlen(datagram)),
                              dlg.HeadPose().SensorQuat() == (Quaternion{0.9921875f, 0, 0, 0})),
                             5000);
    ChooseFromMenu(cmd::kManual);
    dlg.OnCommand(ctl::kMenu);
    // Choosing manual must stop the phone receiver within 1.5 s.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.HeadPose().Phone().Running(), 1500);
}

void TestArchiveMenu::helpOpensThePage() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    QList<QUrl> opened;
    // Replaces the opener, so URLs are recorded instead of a browser being started; the previous
    // opener is kept to restore.
    const UrlOpener previous = SetUrlOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    // No help page exists yet, so the command must open nothing and show a message.
    dlg.m_mode = 3;
    ChooseFromMenu(cmd::kHelp);
    dlg.OnCommand(ctl::kMenu);
    QVERIFY(opened.isEmpty());
    QCOMPARE(fixture.Messages().Texts().back(), std::string("no help-file."));

    const fs::path page = fixture.Folder().Path() / "Kiravo_Help" / "kiravo.html";
    fs::create_directories(page.parent_path());
    std::ofstream(page) << "<html>help</html>";
    dlg.m_mode = 1;
    ChooseFromMenu(cmd::kHelp);
    dlg.OnCommand(ctl::kMenu);
    // Restored before the comparison, so a failing check can't leave the recorder in place for
    // later tests.
    SetUrlOpener(previous);
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(page.string()))});
}

// The about box opens from the last item of the capture menu and of the library menu, the one
// place a desktop leaves it within reach.
void TestArchiveMenu::aboutBoxFromEitherMenu() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    // Modes 1 to 3 cover both menus; each pass arms a fresh handler that accepts the box.
    for (int mode : {1, 2, 3}) {
        dlg.SetMode(mode);
        QString shown;
        OnModal<QDialog> about([&](QDialog* box) {
            shown = box->objectName() + " " + box->windowTitle();
            box->accept();
        });
        ChooseFromMenu(cmd::kAbout);
        dlg.OnCommand(ctl::kMenu);
        QCOMPARE(shown, QStringLiteral("100 Kiravo2"));
    }
    QVERIFY(dlg.isVisible());
    QCOMPARE(fixture.Messages().Count(), std::size_t(0));
}

void TestArchiveMenu::backupCopiesTheDayOnce() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    const fs::path gazou = fixture.Folder().Path() / "gazou";
    const std::string today = Today();
    // Two recordings dated today and one from 2000-01-01, which a backup of today must skip.
    const std::vector<std::string> names = {"00001234" + today + "090000.wmv",
                                            "00005678" + today + "101500.wmv",
                                            "0000123420000101090000.wmv"};
    for (const std::string& name : names) {
        MakeRecording(gazou / name, "");
        dlg.AddRecordingEntry((gazou / name).string(), "");
    }
    dlg.SetMode(3);
    const fs::path backup = fixture.Folder().Path() / "second disk";
    fs::create_directories(backup);
    // Folder requests get the backup folder; any other request gets an empty string, as a
    // cancelled dialog would.
    const FileDialogHandler previous = SetFileDialogHandler([&](const FileDialogRequest& request) {
        return request.kind == FileDialogRequest::Kind::Folder
                   ? QString::fromStdString(backup.string())
                   : QString();
    });
    QTest::mouseClick(dlg.Control(ctl::kBackupFolder), Qt::LeftButton);
    SetFileDialogHandler(previous);
    QCOMPARE(g_settings.Text(kSlotBackupFolder), backup.string());

    // Each run enters today on the keypad, waits up to 30 s for "done !", records seven texts of
    // the progress dialog and closes it.
    auto runBackup = [&](QStringList& shown) {
        OnModal<CDayretr> keypad([&today](CDayretr* dialog) { TypeDate(dialog, today); });
        OnModal<Trans> progress([&shown](Trans* dialog) {
            QTRY_COMPARE_WITH_TIMEOUT(dialog->Text(Trans::kStatus), QStringLiteral("done !"),
                                      30000);
            const int ids[] = {Trans::kTitle,
                               Trans::kDate,
                               Trans::kFirstLabel,
                               Trans::kFirstCount,
                               Trans::kSecondLabel,
                               Trans::kSecondCount,
                               IDOK};
            for (int id : ids)
                shown << dialog->Text(id);
            QTest::mouseClick(dialog->Control(IDOK), Qt::LeftButton);
        });
        QTest::mouseClick(dlg.Control(ctl::kBackup), Qt::LeftButton);
    };
    QStringList first;
    runBackup(first);
    QCOMPARE(first, (QStringList{"<BackUp> from local to remote", QString::fromStdString(today),
                                 "local(all):", "2", "to remote:", "2", "OK"}));
    for (int i = 0; i < 2; ++i)
        QVERIFY(fs::exists(backup / names[i]));
    // The old recording isn't copied because its date doesn't match.
    QVERIFY(!fs::exists(backup / names[2]));
    QTRY_VERIFY(!fixture.Messages().Statuses().empty());
    QVERIFY2(fixture.Messages().Statuses().back().find("2 copied") != std::string::npos,
             fixture.Messages().Statuses().back().c_str());

    // Again: nothing is copied twice.
    const auto stamp = fs::last_write_time(backup / names[0]);
    QStringList second;
    runBackup(second);
    // mid(3) skips the title, the date and the first label: there are still 2 local files, but 0
    // are copied.
    QCOMPARE(second.mid(3), (QStringList{"2", "to remote:", "0", "OK"}));
    QCOMPARE(fs::last_write_time(backup / names[0]), stamp);
    // Exactly the two copies, and nothing else, in the backup folder.
    QCOMPARE(std::distance(fs::directory_iterator(backup), fs::directory_iterator()), 2);
}

void TestArchiveMenu::backupIsRefusedWithoutFolderOrWhileOneRuns() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    dlg.SetMode(3);
    dlg.OnCommand(cmd::kBackupCommand);
    QCOMPARE(fixture.Messages().Texts().back(), std::string("バックアップフォルダーが未設定です"));

    // A folder path the settings can't hold is refused, not cut.
    g_settings.SetText(kSlotBackupFolder, "/mnt/backup");
    // 5 + 195 = 200 characters, which the test expects the settings to refuse.
    const std::string tooLong = "/mnt/" + std::string(195, 'x');
    const FileDialogHandler previous = SetFileDialogHandler(
        [&](const FileDialogRequest&) { return QString::fromStdString(tooLong); });
    dlg.OnCommand(cmd::kBackupFolderCommand);
    SetFileDialogHandler(previous);
    QCOMPARE(fixture.Messages().Texts().back(), std::string(kFolderPathTooLongText));
    QCOMPARE(g_settings.Text(kSlotBackupFolder), std::string("/mnt/backup"));

    // One backup at a time: the keypad doesn't even open.
    const fs::path big = fixture.Folder().Path() / "gazou" / "0000123420250101090000.wmv";
    fs::create_directories(big.parent_path());
    // 256 << 20 bytes is 256 MiB, large enough that the copy is still running when the second
    // request comes.
    std::ofstream(big, std::ios::binary) << std::string(256 << 20, 'x');
    fs::create_directories(fixture.Folder().Path() / "b");
    QVERIFY(dlg.Backup().Start({big.string()}, fixture.Folder().Path() / "b"));
    QVERIFY(dlg.Backup().Running());
    // Closed() of 0 shows that no dialog opened, not even the date keypad.
    ModalCloser closer;
    dlg.OnCommand(ctl::kBackup);
    QCOMPARE(fixture.Messages().Texts().back(), std::string(kBackupRunningText));
    QCOMPARE(closer.Closed(), 0);
    // Waits for the copy so it ends before the fixture removes its folder.
    dlg.Backup().Wait();
}

// A backup whose files don't fit in the backup folder is refused before anything is copied,
// naming what it needs and what is free.
void TestArchiveMenu::backupThatDoesNotFitIsRefused() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    const fs::path backup = fixture.Folder().Path() / "stick";
    // A 5 MB file system stands for a small stick.
    SmallDisk disk(backup, "5m");
    if (!disk.Mounted())
        QSKIP("mounting a small file system needs the superuser");
    g_settings.SetText(kSlotBackupFolder, backup.string());
    const fs::path gazou = fixture.Folder().Path() / "gazou";
    fs::create_directories(gazou);
    for (const char* time : {"090000", "101500"}) {
        const fs::path file = gazou / ("00001234" + Today() + time + ".wmv");
        // The temporary ofstream creates the empty file, and the comma yields the path, which is
        // then resized to 3 << 20 bytes (3 MiB).
        fs::resize_file((std::ofstream(file), file), 3 << 20);
        dlg.AddRecordingEntry(file.string(), "");
    }
    dlg.SetMode(3);
    const std::string today = Today();
    OnModal<CDayretr> keypad([&today](CDayretr* dialog) { TypeDate(dialog, today); });
    bool progressShown = false;
    OnModal<Trans> progress([&](Trans* dialog) {
        progressShown = true;
        dialog->accept();
    });
    dlg.OnCommand(ctl::kBackup);
    QVERIFY(!progressShown);
    // The job must be finished, with nothing copied, before the call returns.
    QVERIFY(dlg.Backup().Done());
    const std::vector<std::string> texts = fixture.Messages().Texts();
    QCOMPARE(texts.size(), std::size_t(1));
    const QString text = QString::fromStdString(texts[0]);
    QVERIFY2(text.contains("nothing was copied"), qPrintable(text));
    QVERIFY2(text.contains("needs about 10 MB; the disk of " +
                           QString::fromStdString(backup.string()) + " has only 5.0 MB free"),
             qPrintable(text));
    QVERIFY(fs::is_empty(backup));
}

void TestArchiveMenu::missingListIsRebuiltAtStart() {
    WindowFixture fixture;
    const fs::path gazou = fixture.Folder().Path() / "gazou";
    MakeRecording(gazou / "0000123420250101090000.wmv", "めまい");
    MakeRecording(gazou / "0000123420250102090000.wmv", "");
    MakeRecording(gazou / "2025" / "0000567820250103090000.wmv", "right ear");
    // Made before Start, so it is ready to answer when the rebuild dialog opens during start.
    MakeDbAnswer answer;
    QVERIFY(fixture.Start());
    QCOMPARE(answer.message,
             QStringLiteral("Kiravolist.txt(video files)がありませんので、作ります。"));
    // Three files, counting the one in the 2025 subfolder.
    QCOMPARE(answer.progress, QStringLiteral("done : 0003"));
    CKiravo2Dlg& dlg = fixture.Window();
    // The list shows the file bottom-up: the last file found on top.
    QCOMPARE(Column(dlg.AllListModel(), RecordingEntry::kPath),
             (std::vector<std::string>{(gazou / "2025" / "0000567820250103090000.wmv").string(),
                                       (gazou / "0000123420250102090000.wmv").string(),
                                       (gazou / "0000123420250101090000.wmv").string()}));
    QCOMPARE(Column(dlg.AllListModel(), RecordingEntry::kMemo),
             (std::vector<std::string>{"right ear", "", "めまい"}));
    // Each recording is 60 frames, so each shows as two seconds.
    QCOMPARE(Column(dlg.AllListModel(), RecordingEntry::kDuration),
             (std::vector<std::string>{" 02s", " 02s", " 02s"}));
    QVERIFY(fs::exists(fixture.Folder().Path() / kListFileName));
}

void TestArchiveMenu::saveFolderChoice() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    const fs::path gazou = fixture.Folder().Path() / "gazou";
    MakeRecording(gazou / "0000123420250101090000.wmv", "");
    dlg.AddRecordingEntry((gazou / "0000123420250101090000.wmv").string(), "");
    dlg.SetMode(3);
    // Captured by reference, so each file request returns whatever picked holds at that moment.
    fs::path picked;
    const FileDialogHandler previous = SetFileDialogHandler(
        [&](const FileDialogRequest&) { return QString::fromStdString(picked.string()); });

    // Another folder with recordings, the rebuild cancelled: the old folder and list stay.
    picked = fixture.Folder().Path() / "other";
    MakeRecording(picked / "0000999920250201090000.wmv", "");
    {
        MakeDbAnswer cancel(false);
        dlg.OnCommand(cmd::kSaveFolderCommand);
        QCOMPARE(cancel.message,
                 QStringLiteral("Kiravolist.txt(video files) に Video を登録します。"));
    }
    // The cancelled rebuild leaves the save folder setting empty and the list with its one entry.
    QCOMPARE(g_settings.Text(kSlotSaveFolder), std::string());
    QCOMPARE(dlg.AllListModel()->Count(), 1);

    // Accepted: the list is that folder's, and the list before is kept beside it.
    dlg.Library().FlushListWrites();
    const std::string firstList = fixture.Folder().Read(kListFileName);
    QVERIFY(firstList.find("0000123420250101090000.wmv") != std::string::npos);
    {
        MakeDbAnswer run;
        dlg.OnCommand(cmd::kSaveFolderCommand);
        QCOMPARE(run.progress, QStringLiteral("done : 0001"));
    }
    QCOMPARE(g_settings.Text(kSlotSaveFolder), picked.string());
    QCOMPARE(Column(dlg.AllListModel(), RecordingEntry::kPath),
             std::vector<std::string>{(picked / "0000999920250201090000.wmv").string()});
    // Exactly one kept copy, equal to the list before the change and readable only by its owner.
    QCOMPARE(KeptLists(fixture.Folder().Path()), std::vector<std::string>{firstList});

    // A folder without recordings empties the lists at once, without a dialog; the list of the
    // folder before is kept too.
    dlg.Library().FlushListWrites();
    const std::string secondList = fixture.Folder().Read(kListFileName);
    picked = fixture.Folder().Path() / "empty";
    fs::create_directories(picked);
    {
        ModalCloser closer;
        dlg.OnCommand(cmd::kSaveFolderCommand);
        // No dialog may open for a folder without recordings.
        QCOMPARE(closer.Closed(), 0);
    }
    QCOMPARE(dlg.AllListModel()->Count(), 0);
    QCOMPARE(g_settings.Text(kSlotSaveFolder), picked.string());
    std::vector<std::string> kept = KeptLists(fixture.Folder().Path());
    // Sorted, because the two kept copies are found in directory order.
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> both{firstList, secondList};
    std::sort(both.begin(), both.end());
    QCOMPARE(kept, both);
    const std::vector<std::string> statuses = fixture.Messages().Statuses();
    QVERIFY(!statuses.empty() && statuses.back().find("is kept as") != std::string::npos);
    // The kept copy is reported on the status line, never in a message box.
    QCOMPARE(fixture.Messages().Count(), std::size_t(0));
    SetFileDialogHandler(previous);
}

void TestArchiveMenu::unreadableSaveFolderIsRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a share that is not mounted") << "missing";
    QTest::newRow("a file, not a folder") << "file";
    QTest::newRow("a link that leads nowhere") << "dangling link";
}

// A save folder that can't be read (a network share offline) would look empty: it is refused
// with a message, and the setting, the lists and the list file stay as they were.
void TestArchiveMenu::unreadableSaveFolderIsRefused() {
    QFETCH(QString, kind);
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    const fs::path recording = fixture.Folder().Path() / "gazou" / "0000123420250101090000.wmv";
    MakeRecording(recording, "");
    dlg.AddRecordingEntry(recording.string(), "");
    dlg.SetMode(3);
    dlg.Library().FlushListWrites();
    const std::string list = fixture.Folder().Read(kListFileName);
    // Its parent exists, but for the "missing" row the folder itself is never made.
    const fs::path picked = fixture.Folder().Path() / "share" / "videos";
    fs::create_directories(picked.parent_path());
    if (kind == "file")
        std::ofstream(picked) << "not a folder";
    else if (kind == "dangling link")
        fs::create_directory_symlink(fixture.Folder().Path() / "gone", picked);
    const FileDialogHandler previous = SetFileDialogHandler(
        [&](const FileDialogRequest&) { return QString::fromStdString(picked.string()); });
    {
        ModalCloser closer;
        dlg.OnCommand(cmd::kSaveFolderCommand);
        // The refusal opens no dialog; it shows one message naming the folder.
        QCOMPARE(closer.Closed(), 0);
    }
    SetFileDialogHandler(previous);
    const std::vector<std::string> texts = fixture.Messages().Texts();
    QCOMPARE(texts.size(), std::size_t(1));
    QVERIFY2(texts[0].find("can't be read") != std::string::npos &&
                 texts[0].find(picked.string()) != std::string::npos,
             texts[0].c_str());
    // The setting, the list and the list file must be exactly as before, with no kept copy made.
    QCOMPARE(g_settings.Text(kSlotSaveFolder), std::string());
    QCOMPARE(Column(dlg.AllListModel(), RecordingEntry::kPath),
             std::vector<std::string>{recording.string()});
    dlg.Library().FlushListWrites();
    QCOMPARE(fixture.Folder().Read(kListFileName), list);
    QVERIFY(KeptLists(fixture.Folder().Path()).empty());
}

QTEST_MAIN(TestArchiveMenu)
#include "tst_archivemenu.moc"
