#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "library/listfile.h"
#include "library/listviews.h"
#include "library/recordinglistmodel.h"
#include "settings/settings.h"
#include "support/scriptedmessages.h"
#include "support/testfolder.h"

namespace {
const char kA[] =
    "00001234<tmo>2024-05-06 12:34<tmo> 45s<tmo>first<tmo>/v/0000123420240506123456.wmv";
const char kB[] = "00005678<tmo>2024-05-07 08:00<tmo>2m05s<tmo><tmo>/v/0000567820240507080000.wmv";
const char kC[] =
    "99000000<tmo>2024-05-08 09:10<tmo>0<tmo>nystagmus<tmo>/v/9900000020240508091000.wmv";

QStringList Column(const RecordingListModel* model, int column) {
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->data(model->index(row, column), Qt::DisplayRole).toString();
    return texts;
}
}  // namespace

class TestListViews : public QObject {
    Q_OBJECT

private slots:
    void init();
    void loadsBottomUpAndSavesBack();
    void skippedLinesAreCounted();
    void emptyAndMissingFile();
    void legacyCodePage();
    void newRecordingGoesOnTop();
    void newRecordingFromWorkerThread();
    void idListOfOneId();
    void columnClicksToggleTheSort();
    void failedSaveKeepsOldFile();
    void videoFilesInSaveFolder();
};

void TestListViews::init() {
    g_settings.ResetToDefaults();
    g_sortToggle = {};
}

void TestListViews::loadsBottomUpAndSavesBack() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kA) + "\r\n" + kB + "\r\n" + kC + "\r\n");
    CKiravo2Dlg dlg;
    QCOMPARE(dlg.LoadListFile(), 3);
    RecordingListModel* all = dlg.AllListModel();
    QCOMPARE(Column(all, 0), (QStringList{"99000000", "00005678", "00001234"}));
    QCOMPARE(Column(all, 1),
             (QStringList{"2024-05-08 09:10", "2024-05-07 08:00", "2024-05-06 12:34"}));
    QCOMPARE(Column(all, 2), (QStringList{"0", "2m05s", " 45s"}));
    QCOMPARE(Column(all, 3), (QStringList{"nystagmus", "", "first"}));
    QCOMPARE(all->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("撮影日時"));
    // The reference is in both lists; its own list shows the memo.
    RecordingListModel* refs = dlg.RefListModel();
    QCOMPARE(refs->rowCount(), 1);
    QCOMPARE(Column(refs, 0), QStringList{"nystagmus"});
    QCOMPARE(Column(refs, 1), QStringList{"/v/9900000020240508091000.wmv"});
    QCOMPARE(refs->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("参照眼振"));

    QVERIFY(dlg.SaveListFile());
    QCOMPARE(folder.Read(kListFileName), std::string(kA) + "\n" + kB + "\n" + kC + "\n");
}

void TestListViews::skippedLinesAreCounted() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kA) + "\nx\n" + kB + "\n");
    CKiravo2Dlg dlg;
    QCOMPARE(dlg.LoadListFile(), 3);
    QCOMPARE(dlg.AllListModel()->rowCount(), 2);
    QCOMPARE(dlg.RefListModel()->rowCount(), 0);
}

void TestListViews::emptyAndMissingFile() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kA) + "\n" + kC + "\n");
    CKiravo2Dlg dlg;
    QCOMPARE(dlg.LoadListFile(), 2);
    dlg.FillIdList(1234);
    QCOMPARE(dlg.IdListModel()->rowCount(), 1);

    // A load replaces both lists, also with nothing; the ID list is left alone.
    folder.Write(kListFileName, "");
    QCOMPARE(dlg.LoadListFile(), 0);
    QCOMPARE(dlg.AllListModel()->rowCount(), 0);
    QCOMPARE(dlg.RefListModel()->rowCount(), 0);
    QCOMPARE(dlg.IdListModel()->rowCount(), 1);

    folder.Write(kListFileName, std::string(kC) + "\n");
    QCOMPARE(dlg.LoadListFile(), 1);
    std::filesystem::remove(folder.File(kListFileName));
    QCOMPARE(dlg.LoadListFile(), -1);
    QCOMPARE(dlg.AllListModel()->rowCount(), 0);
    QCOMPARE(dlg.RefListModel()->rowCount(), 0);

    // A run without a list file creates one at exit.
    QVERIFY(dlg.SaveListFile());
    QCOMPARE(folder.Read(kListFileName), std::string());
}

void TestListViews::legacyCodePage() {
    TestFolder folder;
    folder.Write(kListFileName,
                 "00000042<tmo>2020-01-02 03:04<tmo> 07s<tmo>\x89\x45\x8e\xa8<tmo>C:\\gazou\\"
                 "0000004220200102030405.wmv\r\n");
    CKiravo2Dlg dlg;
    QCOMPARE(dlg.LoadListFile(), 1);
    QCOMPARE(Column(dlg.AllListModel(), 3), QStringList{QStringLiteral("右耳")});
    // Written back as UTF-8.
    QVERIFY(dlg.SaveListFile());
    QCOMPARE(folder.Read(kListFileName),
             std::string("00000042<tmo>2020-01-02 03:04<tmo> 07s<tmo>右耳<tmo>C:\\gazou\\"
                         "0000004220200102030405.wmv\n"));
}

void TestListViews::newRecordingGoesOnTop() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kA) + "\n");
    CKiravo2Dlg dlg;
    dlg.LoadListFile();
    const std::string path = (folder.Path() / "gazou" / "0000123420240506123456.wmv").string();
    dlg.AddRecordingEntry(path, "");
    RecordingListModel* all = dlg.AllListModel();
    QCOMPARE(all->rowCount(), 2);
    QCOMPARE(all->Entry(0), (RecordingEntry{"00001234", "2024-05-06 12:34", "0", "", path}));
}

void TestListViews::newRecordingFromWorkerThread() {
    TestFolder folder;
    CKiravo2Dlg dlg;
    std::thread worker([&] { dlg.AddRecordingEntry("/v/0000000120240101000000.wmv", ""); });
    worker.join();
    QTRY_COMPARE(dlg.AllListModel()->rowCount(), 1);
    QCOMPARE(dlg.AllListModel()->Entry(0).id, std::string("00000001"));
}

void TestListViews::idListOfOneId() {
    TestFolder folder;
    folder.Write(kListFileName, "00001234<tmo>2024-01-01 00:00<tmo>0<tmo><tmo>/v/old.wmv\n" +
                                    std::string(kB) + "\n" +
                                    "00001234<tmo>2024-02-02 00:00<tmo>0<tmo><tmo>/v/new.wmv\n");
    CKiravo2Dlg dlg;
    dlg.LoadListFile();
    dlg.FillIdList(1234);
    RecordingListModel* ids = dlg.IdListModel();
    QCOMPARE(ids->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("ID : 00001234"));
    // The newest recording is the bottom row.
    QCOMPARE(Column(ids, 0), (QStringList{"2024-01-01 00:00", "2024-02-02 00:00"}));
    QCOMPARE(Column(ids, 1), (QStringList{"/v/old.wmv", "/v/new.wmv"}));
    QCOMPARE(dlg.ListView(ctl::kIdList)->columnWidth(0), 200);

    dlg.FillIdList(77);
    QCOMPARE(ids->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("ID : 00000077"));
    QCOMPARE(ids->rowCount(), 0);
}

void TestListViews::columnClicksToggleTheSort() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kB) + "\n" + kA + "\n" + kC + "\n");
    CKiravo2Dlg dlg;
    dlg.LoadListFile();
    QTableView* view = dlg.ListView(ctl::kAllListView);
    QHeaderView* header = view->horizontalHeader();
    dlg.SetMode(3);
    dlg.resize(1400, 700);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY(view->isVisible());
    auto click = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, 5));
    };
    RecordingListModel* all = dlg.AllListModel();
    click(0);  // first click: descending
    QCOMPARE(Column(all, 0), (QStringList{"99000000", "00005678", "00001234"}));
    QCOMPARE(dlg.m_sortColumn, 0);
    click(0);  // then ascending
    QCOMPARE(Column(all, 0), (QStringList{"00001234", "00005678", "99000000"}));
    click(2);  // another column starts descending: "2m05s" > "0" > " 45s"
    QCOMPARE(Column(all, 2), (QStringList{"2m05s", "0", " 45s"}));
    QCOMPARE(dlg.m_sortColumn, 2);
    click(0);  // column 0 keeps its own toggle: descending again
    QCOMPARE(Column(all, 0), (QStringList{"99000000", "00005678", "00001234"}));

    // The order of the list is the order of the file at exit (bottom row first).
    QVERIFY(dlg.SaveListFile());
    QCOMPARE(folder.Read(kListFileName), std::string(kA) + "\n" + kB + "\n" + kC + "\n");
}

void TestListViews::failedSaveKeepsOldFile() {
    TestFolder folder;
    folder.Write(kListFileName, std::string(kA) + "\n");
    CKiravo2Dlg dlg;
    dlg.LoadListFile();
    for (int i = 0; i < 40; ++i)
        dlg.AddRecordingEntry("/v/0000000120240101000000.wmv", "");
    ScriptedMessages messages;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 300;  // like a full disk, also for root
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = dlg.SaveListFile();
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(!saved);
    QCOMPARE(messages.Texts(), std::vector<std::string>{"list_text open err"});
    QCOMPARE(folder.Read(kListFileName), std::string(kA) + "\n");
}

void TestListViews::videoFilesInSaveFolder() {
    TestFolder folder;
    const auto save = folder.Path() / "videos";
    std::filesystem::create_directories(save / "sub");
    g_settings.SetText(kSlotSaveFolder, save.string());
    CKiravo2Dlg dlg;
    QVERIFY(!dlg.HasVideoFile());
    std::ofstream(save / "sub" / "0000000120240101000000.wmv") << "x";  // subfolders don't count
    std::filesystem::create_directory(save / "folder.wmv");
    std::ofstream(save / "notes.WMV") << "x";
    QVERIFY(!dlg.HasVideoFile());
    std::ofstream(save / "0000000120240101000000.avi") << "x";
    QVERIFY(dlg.HasVideoFile());

    g_settings.SetText(kSlotSaveFolder, (folder.Path() / "missing").string());
    QVERIFY(!dlg.HasVideoFile());
}

QTEST_MAIN(TestListViews)
#include "tst_listviews.moc"
