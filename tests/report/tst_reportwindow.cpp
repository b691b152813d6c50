// SPDX-License-Identifier: GPL-3.0-or-later
// The report from the window: the main menu's item makes the report of the patient under review
// (that ID's recordings of that day) into the reports folder and opens it, or prints it through
// the print dialog; the lists' menus make one of the selected recording. The window goes on
// while the job measures.

#include <QtTest>

#include <QMenu>
#include <QPrinter>
#include <QTableView>

#include <filesystem>
#include <memory>
#include <set>

#include "analysis/analysisjob.h"
#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "library/listactions.h"
#include "library/recordinglistmodel.h"
#include "pacs/outbox.h"
#include "platform/guiseams.h"
#include "report/reportcontent.h"
#include "report/reportjob.h"
#include "settings/exportsettings.h"
#include "reportsupport.h"
#include "settings/settings.h"
#include "support/windowfixture.h"
#include "video/playbackcontroller.h"

namespace fs = std::filesystem;
using namespace reporttest;

namespace {

constexpr char kJapaneseMemo[] = "注視眼振 右向き";

QAction* FindItem(QMenu* menu, int command) {
    for (QAction* action : menu->actions())
        if (!action->menu() && action->data().toInt() == command)
            return action;
    return nullptr;
}

// Three recordings of patient 12345678 on 17 December (one of both eyes, one with a Japanese
// memo), one of the day after, one of another patient the same day; listed, and the first ones
// under review.
struct PatientDay {
    WindowFixture fixture;
    std::vector<fs::path> day;

    bool Open() {
        if (!fixture.CreateShown(1600, 1000))
            return false;
        CKiravo2Dlg& dlg = fixture.Window();
        const fs::path save = fixture.Folder().File("gazou");
        fs::create_directories(save);
        g_settings.SetText(kSlotSaveFolder, save.string());
        struct Made {
            const char* name;
            int eyes;
            const char* memo;
        };
        for (const Made& m : {Made{"1234567820261217103000.wmv", 2, "sitting"},
                              Made{"1234567820261217104000.wmv", 1, kJapaneseMemo},
                              Made{"1234567820261217105000.wmv", 1, "after head shaking"},
                              Made{"1234567820261218090000.wmv", 1, "next day"},
                              Made{"8765432120261217103000.wmv", 1, "another patient"}}) {
            const fs::path path = save / m.name;
            if (!WriteDemoRecording(path, 4.0, m.eyes))
                return false;
            dlg.AddRecordingEntry(path.string(), m.memo);
            if (std::string(m.name).starts_with("1234567820261217"))
                day.push_back(path);
        }
        dlg.m_currentId = 12345678;
        dlg.FillIdList(12345678);
        dlg.SetMode(2);
        dlg.Playback().SetSelectedPath(day[1].string());
        return true;
    }
};

}  // namespace

class TestReportWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_cache.isValid());
        // The analyses the window caches stay in the test's own folder.
        qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
        m_session = std::make_unique<WindowTestSession>();
    }
    void theDaysReportFromTheMenu();
    void theSelectionsReportFromTheList();

private:
    QTemporaryDir m_cache;
    std::unique_ptr<WindowTestSession> m_session;
};

void TestReportWindow::theDaysReportFromTheMenu() {
    PatientDay exam;
    QVERIFY(exam.Open());
    CKiravo2Dlg& dlg = exam.fixture.Window();

    // The items follow the existing ones, before the about box, in review only.
    std::unique_ptr<QMenu> menu(dlg.PrepareMainMenu());
    QAction* item = FindItem(menu.get(), cmd::kReportCommand);
    QVERIFY(item && item->isEnabled());
    QVERIFY(FindItem(menu.get(), cmd::kPrintReportCommand));
    const QList<QAction*> items = menu->actions();
    QVERIFY(items.indexOf(item) < items.indexOf(FindItem(menu.get(), cmd::kMenuAbout)));

    QUrl opened;
    const UrlOpener previous = SetUrlOpener([&opened](const QUrl& url) {
        opened = url;
        return true;
    });
    dlg.OnCommand(cmd::kReportCommand);
    // The analyses are measured in the background: the window is free meanwhile.
    QVERIFY(dlg.Report().Running());
    QTRY_VERIFY_WITH_TIMEOUT(!opened.isEmpty(), 90000);
    SetUrlOpener(previous);
    const fs::path pdf = exam.fixture.Folder().File("reports/12345678_20261217.pdf");
    QCOMPARE(fs::path(opened.toLocalFile().toStdString()), pdf);
    QVERIFY(PdfPages(pdf) >= 3);
    QCOMPARE(RenderPages(pdf, exam.fixture.Folder().File("png")), PdfPages(pdf));

    const QString text = PdfText(pdf);
    for (const char* expected :
         {"Recording 1 of 3: 10:30:00", "Recording 2 of 3: 10:40:00", "Recording 3 of 3: 10:50:00",
          "sitting", kJapaneseMemo, "after head shaking"})
        QVERIFY2(text.contains(QString::fromUtf8(expected)), expected);
    QVERIFY(!text.contains("next day") && !text.contains("another patient"));
    // The SPV printed is the one the trace measures.
    const AnalysisCache cache(AnalysisCache::DefaultFolder());
    for (const fs::path& file : exam.day) {
        std::string why;
        bool fromCache = false;
        const auto analysis =
            AnalyseRecordingFile(file, {}, &cache, nullptr, nullptr, nullptr, &fromCache, why);
        QVERIFY(analysis && fromCache);
        QVERIFY(text.contains("Median SPV of the recording: " +
                              SpvText(FiguresOf(*analysis).medianSpvDegS) + " (left-beating)"));
    }

    // Sent to the PACS from review, the day's report goes with the recording shown.
    ExportSettings pacs;
    pacs.pacsAeTitle = "ORTHANC";
    pacs.pacsHost = "127.0.0.1";
    pacs.pacsPort = 1;  // nobody listens: the jobs stay
    QVERIFY(SaveExportSettings(exam.fixture.Folder().Path(), pacs).empty());
    dlg.SendToPacs(cmd::kSendToPacsCommand);
    QVERIFY(dlg.PacsOutbox());
    std::set<std::string> sent;
    for (const OutboxJob& job : dlg.PacsOutbox()->Jobs())
        for (const fs::path& source : job.sources)
            sent.insert(source.string());
    QCOMPARE(sent, (std::set<std::string>{exam.day[1].string(), pdf.string()}));

    // Printed: the system's dialog, then the pages on the printer it chose.
    const fs::path printed = exam.fixture.Folder().File("printed.pdf");
    const PrintDialogHandler previousPrint = SetPrintDialogHandler([&printed](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(printed.string()));
        return true;
    });
    dlg.OnCommand(cmd::kPrintReportCommand);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Report().Running() && fs::exists(printed), 60000);
    SetPrintDialogHandler(previousPrint);
    QVERIFY(PdfText(printed).contains(QString::fromUtf8(kJapaneseMemo)));

    // Out of review there is no patient's day to report.
    dlg.SetMode(1);
    menu.reset(dlg.PrepareMainMenu());
    QVERIFY(!FindItem(menu.get(), cmd::kReportCommand));
    QVERIFY(!FindItem(menu.get(), cmd::kPrintReportCommand));
}

void TestReportWindow::theSelectionsReportFromTheList() {
    PatientDay exam;
    QVERIFY(exam.Open());
    CKiravo2Dlg& dlg = exam.fixture.Window();
    dlg.SetMode(3);
    QTableView* view = dlg.ListView(ctl::kAllListView);
    const int row = dlg.AllListModel()->FindPath(exam.day[2].string());
    QVERIFY(row >= 0);
    view->selectionModel()->setCurrentIndex(
        dlg.AllListModel()->index(row, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(FindItem(dlg.ListMenu(ctl::kAllListView), cmd::kAllReport));
    QVERIFY(FindItem(dlg.ListMenu(ctl::kIdList), cmd::kIdReport));

    QUrl opened;
    const UrlOpener previous = SetUrlOpener([&opened](const QUrl& url) {
        opened = url;
        return true;
    });
    dlg.OnCommand(cmd::kAllReport);
    QTRY_VERIFY_WITH_TIMEOUT(!opened.isEmpty(), 60000);
    SetUrlOpener(previous);
    const fs::path pdf = exam.fixture.Folder().File("reports/12345678_20261217_105000.pdf");
    QCOMPARE(fs::path(opened.toLocalFile().toStdString()), pdf);
    const QString text = PdfText(pdf);
    QVERIFY(text.contains("Recording 1 of 1: 10:50:00"));
    QVERIFY(text.contains("after head shaking") && !text.contains("sitting"));
}

QTEST_MAIN(TestReportWindow)
#include "tst_reportwindow.moc"
