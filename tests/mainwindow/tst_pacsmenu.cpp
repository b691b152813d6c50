// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/exportsettingsdialog.h"
#include "mainwindow/mainmenu.h"
#include "mainwindow/pacsjobsdialog.h"
#include "pacs/outbox.h"
#include "settings/exportsettings.h"
#include "support/onmodal.h"
#include "support/windowfixture.h"

namespace fs = std::filesystem;

namespace {
// Chooses the item of command from the popup menu that opens next, as a click would.
void ChooseFromMenu(int command) {
    // ChooseFromMenu is called before the command that opens the menu, since that call does not
    // return while the menu is open. This timer, parented to qApp, polls every 10 ms inside that
    // menu's event loop.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, command] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A tick before any popup appears does nothing, and the timer keeps polling.
        if (!menu)
            return;
        // The timer is stopped on the first tick that finds a menu, so it acts once. deleteLater
        // is used because the timer is still inside its own timeout slot.
        timer->stop();
        timer->deleteLater();
        // Every action without a submenu whose data equals command is triggered; actions inside
        // submenus are not searched. The menu is then closed so the call that opened it can
        // return.
        for (QAction* action : menu->actions())
            if (!action->menu() && action->data().toInt() == command)
                action->trigger();
        menu->close();
    });
    timer->start();
}

void SetField(QDialog* dialog, const char* name, const QString& text) {
    // The field is found by its object name; QVERIFY fails the current test if no such field
    // exists.
    auto* field = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
    QVERIFY(field);
    field->setText(text);
}

// A file that stands for a recording in the lists (the interim conversion does not read it).
std::string MakeListedFile(const fs::path& folder, const std::string& name) {
    // create_directories also succeeds when the folder already exists. The file holds only the
    // word "recording", which the tests expect conversion to refuse.
    fs::create_directories(folder);
    std::ofstream(folder / name) << "recording";
    return (folder / name).string();
}
}  // namespace

class TestPacsMenu : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_session = std::make_unique<WindowTestSession>(); }
    void dialogTakesOnlyValidValues_data();
    void dialogTakesOnlyValidValues();
    void menuItemWritesTheExportSettings();
    void menuItemQueuesTheSelectedRecordings();
    void jobsDialogRetriesAndDrops();
    void sendOnStopFollowsTheSetting_data();
    void sendOnStopFollowsTheSetting();

private:
    std::unique_ptr<WindowTestSession> m_session;
};

void TestPacsMenu::dialogTakesOnlyValidValues_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    // Each row changes one field of a valid base and states whether the dialog may then be
    // accepted.
    QTest::newRow("as given") << "clinicName"
                              << "Clinic" << true;
    QTest::newRow("AE title not ASCII")
        << "pacsAeTitle" << QString::fromUtf8("ORTHANC\u00e9") << false;
    QTest::newRow("AE title with backslash") << "ownAeTitle"
                                             << "KI\\RAVO" << false;
    QTest::newRow("own AE title empty") << "ownAeTitle"
                                        << "" << false;
    QTest::newRow("UID root leading zero") << "uidRoot"
                                           << "1.02.3" << false;
    QTest::newRow("UID root empty: made later") << "uidRoot"
                                                << "" << true;
    // Clearing the PACS AE title while a PACS host is set must be refused.
    QTest::newRow("host without AE title") << "pacsAeTitle"
                                           << "" << false;
}

void TestPacsMenu::dialogTakesOnlyValidValues() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, valid);
    // A base that passes on its own: an AE title, a host and a UID root, so each row's single
    // field decides the result.
    ExportSettings settings;
    settings.pacsAeTitle = "ORTHANC";
    settings.pacsHost = "127.0.0.1";
    settings.uidRoot = "1.2.3";
    ExportSettingsDialog dialog(settings);
    SetField(&dialog, field.toLatin1().constData(), value);
    // Problem() is empty exactly when the values are valid. accept() gives Accepted only then, so
    // the result is checked as well.
    QCOMPARE(dialog.Problem().isEmpty(), valid);
    dialog.accept();
    QCOMPARE(dialog.result() == QDialog::Accepted, valid);
}

void TestPacsMenu::menuItemWritesTheExportSettings() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    // OnModal answers the export settings dialog when it opens from the menu, filling the fields
    // and accepting.
    OnModal<ExportSettingsDialog> answer([](ExportSettingsDialog* dialog) {
        SetField(dialog, "clinicName", "ENT Clinic");
        SetField(dialog, "pacsAeTitle", "ORTHANC");
        SetField(dialog, "pacsHost", "pacs.local");
        dialog->findChild<QSpinBox*>("pacsPort")->setValue(4242);
        dialog->findChild<QCheckBox*>("sendOnStop")->setChecked(true);
        dialog->accept();
    });
    ChooseFromMenu(cmd::kExportSettingsCommand);
    dlg.OnCommand(ctl::kMenu);
    // The settings are read back from the folder, so the test checks what was written. ownAeTitle
    // was never set in the dialog and comes back as "KIRAVO".
    const ExportSettings saved = LoadExportSettings(fixture.Folder().Path());
    QCOMPARE(saved.clinicName, std::string("ENT Clinic"));
    QCOMPARE(saved.pacsAeTitle, std::string("ORTHANC"));
    QCOMPARE(saved.pacsHost, std::string("pacs.local"));
    QCOMPARE(saved.pacsPort, 4242);
    QCOMPARE(saved.ownAeTitle, std::string("KIRAVO"));
    QVERIFY(saved.sendOnStop);
}

void TestPacsMenu::menuItemQueuesTheSelectedRecordings() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    // No PACS set: the operator is told, nothing is queued.
    const fs::path gazou = fixture.Folder().Path() / "gazou";
    const std::string a = MakeListedFile(gazou, "0000123420261218090000.wmv");
    const std::string b = MakeListedFile(gazou, "0000567820261218101500.wmv");
    // Both files are added to the list and mode 3 shows them in the all-list, whose selection the
    // send command uses.
    dlg.AddRecordingEntry(a, "");
    dlg.AddRecordingEntry(b, "");
    dlg.SetMode(3);
    // Both rows selected (the list takes a range with Shift).
    QTableView* all = dlg.ListView(ctl::kAllListView);
    for (int row = 0; row < 2; ++row)
        all->selectionModel()->select(all->model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(all->selectionModel()->selectedRows().size(), 2);
    // No export settings have been saved yet, so the send stops with a message and no outbox
    // folder is made.
    ChooseFromMenu(cmd::kSendToPacsCommand);
    dlg.OnCommand(ctl::kMenu);
    QCOMPARE(fixture.Messages().Texts().back(),
             std::string("No PACS is set (export settings: PACS host)."));
    QVERIFY(!fs::exists(fixture.Folder().Path() / kOutboxFolderName));

    ExportSettings settings;
    settings.pacsAeTitle = "ORTHANC";
    settings.pacsHost = "127.0.0.1";
    settings.pacsPort = 1;  // nobody listens: the jobs stay
    // SaveExportSettings returns an error text, which is empty on success.
    QVERIFY(SaveExportSettings(fixture.Folder().Path(), settings).empty());
    ChooseFromMenu(cmd::kSendToPacsCommand);
    dlg.OnCommand(ctl::kMenu);
    // The outbox exists once something has been sent, and it holds one job per selected recording.
    QVERIFY(dlg.PacsOutbox());
    const std::vector<OutboxJob> jobs = dlg.PacsOutbox()->Jobs();
    QCOMPARE(jobs.size(), std::size_t(2));
    // One job a recording.
    QCOMPARE(
        (std::set<std::string>{jobs[0].sources.at(0).string(), jobs[1].sources.at(0).string()}),
        (std::set<std::string>{a, b}));
    QCOMPARE(jobs[0].address.port, 1);
    // The calling AE title comes from the own AE title, which defaults to "KIRAVO".
    QCOMPARE(jobs[0].address.callingAeTitle, std::string("KIRAVO"));
    // The first send made the workstation's UID root and kept it.
    QVERIFY(IsValidUidRoot(LoadExportSettings(fixture.Folder().Path()).uidRoot));
    // These "recordings" hold no video: their jobs are kept for the operator with the reason,
    // told in the status line.
    QTRY_VERIFY_WITH_TIMEOUT(dlg.PacsOutbox()->Jobs().size() == 2 &&
                                 dlg.PacsOutbox()->Jobs()[1].state == OutboxJob::State::Refused,
                             20000);
    QTRY_VERIFY(!fixture.Messages().Statuses().empty() &&
                fixture.Messages().Statuses().back().find("cannot be converted") !=
                    std::string::npos);
}

void TestPacsMenu::jobsDialogRetriesAndDrops() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    ExportSettings settings;
    settings.pacsAeTitle = "ORTHANC";
    settings.pacsHost = "127.0.0.1";
    settings.pacsPort = 1;
    QVERIFY(SaveExportSettings(fixture.Folder().Path(), settings).empty());
    // Two "recordings" without video: the conversion refuses both.
    const fs::path gazou = fixture.Folder().Path() / "gazou";
    dlg.AddRecordingEntry(MakeListedFile(gazou, "0000123420261218090000.wmv"), "");
    dlg.AddRecordingEntry(MakeListedFile(gazou, "0000567820261218101500.wmv"), "");
    dlg.SetMode(3);
    QTableView* all = dlg.ListView(ctl::kAllListView);
    for (int row = 0; row < 2; ++row)
        all->selectionModel()->select(all->model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Opened before anything was sent, the dialog lists nothing (and starts the outbox).
    int rowsAtFirst = -1;
    {
        OnModal<PacsJobsDialog> look([&rowsAtFirst](PacsJobsDialog* dialog) {
            rowsAtFirst = dialog->findChild<QTableWidget*>("jobs")->rowCount();
            dialog->reject();
        });
        ChooseFromMenu(cmd::kPacsJobsCommand);
        dlg.OnCommand(ctl::kMenu);
    }
    QCOMPARE(rowsAtFirst, 0);
    QVERIFY(dlg.PacsOutbox());
    Outbox& outbox = *dlg.PacsOutbox();
    // The spy counts JobRefused from here on, so refusals caused by the send below are seen.
    QSignalSpy refused(&outbox, &Outbox::JobRefused);
    ChooseFromMenu(cmd::kSendToPacsCommand);
    dlg.OnCommand(ctl::kMenu);
    // Counts the jobs currently in the Refused state; the QTRY macros call it again on each poll.
    const auto refusedJobs = [&outbox] {
        int n = 0;
        for (const OutboxJob& job : outbox.Jobs())
            n += job.state == OutboxJob::State::Refused ? 1 : 0;
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(refusedJobs(), 2, 20000);
    // A copy taken before the drop, so the dropped and kept jobs can still be named by id
    // afterwards.
    const std::vector<OutboxJob> jobs = outbox.Jobs();
    // The PACS's address is corrected meanwhile: a retry takes the one now set.
    settings.pacsPort = 2;
    QVERIFY(SaveExportSettings(fixture.Folder().Path(), settings).empty());

    // The operator drops the first job and retries the second.
    QStringList shown;
    int rowsAfterDrop = -1;
    int refusalsAtRetry = -1;
    // The handler records each row as column 1, ": ", then column 2. It drops row 0, so the second
    // job becomes row 0, and retries that. The refusal count is noted just before the retry so a
    // later refusal can be told apart.
    OnModal<PacsJobsDialog> act([&](PacsJobsDialog* dialog) {
        auto* table = dialog->findChild<QTableWidget*>("jobs");
        for (int row = 0; row < table->rowCount(); ++row)
            shown << table->item(row, 1)->text() + ": " + table->item(row, 2)->text();
        table->selectRow(0);
        dialog->findChild<QPushButton*>("drop")->click();
        rowsAfterDrop = table->rowCount();
        table->selectRow(0);
        refusalsAtRetry = static_cast<int>(refused.count());
        dialog->findChild<QPushButton*>("retry")->click();
        dialog->reject();
    });
    ChooseFromMenu(cmd::kPacsJobsCommand);
    dlg.OnCommand(ctl::kMenu);
    QCOMPARE(shown.size(), 2);
    for (const QString& row : shown)
        QVERIFY2(row.startsWith("refused: ") && row.contains("cannot be converted"),
                 qPrintable(row));
    QCOMPARE(rowsAfterDrop, 1);
    QCOMPARE(outbox.Jobs().size(), std::size_t(1));
    QCOMPARE(outbox.Jobs()[0].id, jobs[1].id);
    // The dropped job's folder is in the trash, whole; the other is still in the outbox.
    const fs::path trash =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    QVERIFY(fs::is_regular_file(trash / "Trash" / "files" / jobs[0].id / "job.txt"));
    QVERIFY(!fs::exists(fixture.Folder().Path() / kOutboxFolderName / jobs[0].id));
    // The retried one goes to the address now set and is tried again (and refused again).
    QCOMPARE(outbox.Jobs()[0].address.port, 2);
    QTRY_COMPARE_WITH_TIMEOUT(refusedJobs(), 1, 20000);
    // A refusal after the retry must name the second job, which is the one kept.
    QTRY_VERIFY(refused.count() > refusalsAtRetry &&
                refused.last().at(0).toString() == QString::fromStdString(jobs[1].Name()));
}

void TestPacsMenu::sendOnStopFollowsTheSetting_data() {
    QTest::addColumn<bool>("sendOnStop");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestPacsMenu::sendOnStopFollowsTheSetting() {
    QFETCH(bool, sendOnStop);
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    ExportSettings settings;
    settings.pacsAeTitle = "ORTHANC";
    settings.pacsHost = "127.0.0.1";
    settings.pacsPort = 1;
    settings.sendOnStop = sendOnStop;
    QVERIFY(SaveExportSettings(fixture.Folder().Path(), settings).empty());
    const std::string path =
        MakeListedFile(fixture.Folder().Path() / "gazou", "0000123420261218090000.wmv");
    // The stop hook is called directly with the file's path, with no recording run.
    dlg.SendRecordingOnStop(path);
    if (sendOnStop) {
        // The job may be posted after the call returns, so the test polls for exactly one job with
        // this path.
        QTRY_VERIFY(dlg.PacsOutbox() && dlg.PacsOutbox()->Jobs().size() == 1);
        QCOMPARE(dlg.PacsOutbox()->Jobs()[0].sources.at(0).string(), path);
    } else {
        // Nothing is posted at all: no outbox is made.
        QVERIFY(!dlg.PacsOutbox() || dlg.PacsOutbox()->Jobs().empty());
        QVERIFY(!fs::exists(fixture.Folder().Path() / kOutboxFolderName));
    }
}

QTEST_MAIN(TestPacsMenu)
#include "tst_pacsmenu.moc"
