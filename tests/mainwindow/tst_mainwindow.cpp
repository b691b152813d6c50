// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <filesystem>

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMessageBox>
#include <QProcess>
#include <QTableView>
#include <QToolButton>

#include <atomic>
#include <functional>
#include <thread>

#include "app/commandids.h"
#include "app/instance.h"
#include "app/kiravo2dlg.h"
#include "mainwindow/glyphs.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/panels.h"
#include "mainwindow/panelwidget.h"
#include "mainwindow/seekbar.h"
#include "platform/messageseam.h"
#include "settings/settings.h"
#include "support/scriptedmessages.h"
#include "support/testfolder.h"
#include "support/windowfixture.h"
#include "video/liveview.h"
#include "video/playbackcontroller.h"
#include "video/recordingcontroller.h"

namespace {
// The keys pressed on the widgets it watches.
struct KeysSeen : QObject {
    QList<int> keys;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress)
            keys << static_cast<QKeyEvent*>(event)->key();
        return QObject::eventFilter(watched, event);
    }
};

// Which of the eight digit cells of a number panel hold any dark pixel.
QString InkedCells(const QImage& panel) {
    QString cells;
    for (int i = 0; i < 8; ++i) {
        bool ink = false;
        // Inside the cell, clear of the neighbours' overlapping column and of the frame.
        for (int x = 2 + 10 * i + 1; x < 2 + 10 * i + 10 && !ink; ++x)
            for (int y = 2; y < 19 && !ink; ++y)
                ink = qGray(panel.pixel(x, y)) < 128;
        cells += ink ? QLatin1Char('#') : QLatin1Char('.');
    }
    return cells;
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void numberPanel_data();
    void numberPanel();
    void sensorPanelShowsEachMode();
    void dateCaptionEndsAtTheRightEdge();
    void timeDisplayText_data();
    void timeDisplayText();
    void seekBarKinds();
    void seekBarKeepsItsEndMarkOnTheBar();
    void trimButtonFollowsTheSelectedRecording_data();
    void trimButtonFollowsTheSelectedRecording();
    void everyControlIsFoundByNumber();
    void visibility_data();
    void visibility();
    void startInEmptyFolder();
    void damagedSettingsEndTheStart();
    void exitWritesSettingsWithColumnWidths();
    void quitWithNoRecordingRunningKeepsItsFile();
    void escAndEnterNeverEndTheWindow();
    void listFont_data();
    void listFont();
    void workerMessagesAreShownOnTheUiThread();
    void choiceButtonsSayWhatTheyDo();
    // Last: once QProcess has started a child, the thread sanitizer refuses new threads here.
    void secondStartIsRefused();

private:
    std::unique_ptr<WindowTestSession> m_session;
};

void TestMainWindow::initTestCase() {
    m_session = std::make_unique<WindowTestSession>();
}

void TestMainWindow::numberPanel_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("cells");
    QTest::newRow("123 ends at the right") << 123 << ".....###";
    QTest::newRow("0 shows one digit") << 0 << ".......#";
    QTest::newRow("eight digits") << 12345678 << "########";
    QTest::newRow("inner zeros are drawn") << 10020 << "...#####";
    QTest::newRow("over eight digits shows 0") << 123456789 << ".......#";
    QTest::newRow("negative is blank") << -1 << "........";
}

void TestMainWindow::numberPanel() {
    QFETCH(int, value);
    QFETCH(QString, cells);
    QImage panel(85, 20, QImage::Format_RGB32);
    panel.fill(Qt::red);
    DrawNumberPanel(panel, value);
    QCOMPARE(InkedCells(panel), cells);
    // The frame: top, left and right lines; the digits' ground is white.
    QCOMPARE(panel.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(panel.pixel(40, 0), qRgb(0, 0, 0));
    QCOMPARE(panel.pixel(0, 10), qRgb(0, 0, 0));
    QCOMPARE(panel.pixel(84, 10), qRgb(0, 0, 0));
    QCOMPARE(panel.pixel(3, 18), qRgb(255, 255, 255));
    // The last digit of 123 is the glyph of 3 from the sheet, combined onto white.
    if (value == 123) {
        const QImage cell = GlyphSheet().copy(glyph::PanelDigit(3));
        for (int y = 1; y < 19; ++y)
            for (int x = 1; x < 10; ++x)
                QCOMPARE(panel.pixel(72 + x, 1 + y) | 0xFF000000, cell.pixel(x, y) | 0xFF000000);
    }
}

void TestMainWindow::sensorPanelShowsEachMode() {
    QList<QImage> drawn;
    for (int mode = 0; mode <= 6; ++mode) {
        QImage panel(85, 20, QImage::Format_RGB32);
        DrawSensorPanel(panel, mode);
        drawn.append(panel);
    }
    // Modes 0 to 3 and the simulated head's 5.
    const int labelled[] = {0, 1, 2, 3, 5};
    for (int a : labelled)
        for (int b : labelled)
            QVERIFY2(a == b || drawn[a] != drawn[b], "each sensor mode has its own label");
    // An unknown mode leaves the frame empty.
    QImage blank(85, 20, QImage::Format_RGB32);
    DrawNumberPanel(blank, -1);
    QCOMPARE(drawn[4], blank);
    QCOMPARE(drawn[6], blank);
    QVERIFY(drawn[5] != blank);
}

void TestMainWindow::dateCaptionEndsAtTheRightEdge() {
    QImage strip(800, 30, QImage::Format_RGB32);
    strip.fill(Qt::red);
    const std::string text = "00000123 2025-03-03 09:05";
    DrawDateCaption(strip, 800, text);
    // The 25 characters replace the pixels of the last 275 columns; the rest is untouched.
    QCOMPARE(strip.pixel(524, 5), qRgb(255, 0, 0));
    QCOMPARE(strip.pixel(799, 25), qRgb(255, 0, 0));
    for (std::size_t j = 0; j < text.size(); ++j) {
        const QImage cell = GlyphSheet().copy(glyph::CaptionChar(text[j]));
        const int x0 = 525 + 11 * static_cast<int>(j);
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 11; ++x)
                QCOMPARE(strip.pixel(x0 + x, y) | 0xFF000000, cell.pixel(x, y) | 0xFF000000);
    }
    QCOMPARE(strip.copy(525 + 11 * 8, 0, 11, 22), GlyphSheet().copy(glyph::CaptionChar(' ')));
}

void TestMainWindow::timeDisplayText_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<int>("framePos");
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<int>("fps");
    QTest::addColumn<QString>("text");
    QTest::newRow("recording 125 s") << 0 << 125999 << 0 << 0 << 30 << "02:05";
    QTest::newRow("review 3600 of 7200 at 30") << 2 << 0 << 3600 << 7200 << 30 << "02:00/04:00";
    QTest::newRow("a length of 100 minutes shows 00")
        << 2 << 0 << 0 << 30 * 6000 << 30 << "00:00/00:00";
    QTest::newRow("the position's minutes are not cut")
        << 2 << 0 << 30 * 6060 << 30 * 6100 << 30 << "101:00/01:40";
    QTest::newRow("a rate of 0 counts as the default") << 2 << 0 << 60 << 300 << 0 << "00:02/00:10";
    QTest::newRow("ID entry shows nothing") << 1 << 5000 << 0 << 0 << 30 << "";
}

void TestMainWindow::timeDisplayText() {
    QFETCH(int, mode);
    QFETCH(int, elapsedMs);
    QFETCH(int, framePos);
    QFETCH(int, frameCount);
    QFETCH(int, fps);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(TimeDisplayText(mode, elapsedMs, framePos, frameCount, fps)),
             text);
    // Drawn from the strip's left edge, one caption cell a character.
    QImage strip(300, 30, QImage::Format_RGB32);
    strip.fill(Qt::red);
    DrawTimeText(strip, text.toStdString());
    for (int i = 0; i < text.size(); ++i)
        QCOMPARE(strip.copy(11 * i, 0, 11, 22), GlyphSheet()
                                                    .copy(glyph::CaptionChar(text.at(i).toLatin1()))
                                                    .convertToFormat(QImage::Format_RGB32));
    QCOMPARE(strip.pixel(11 * text.size() + 1, 5), qRgb(255, 0, 0));
}

// The seek bar of a 600-pixel video: the grey bar, the dark range between the marks, the yellow
// marks and the white position marker at frame 150 of 300, i.e. pixel 300.
void TestMainWindow::seekBarKinds() {
    const QColor face(240, 240, 240);
    SeekBarState state{600, 100, 400, 150, 300};
    QImage bar(700, 129, QImage::Format_RGB32);
    DrawSeekBarImage(bar, 0, state, face);
    QCOMPARE(bar.pixel(5, 14), face.rgb());
    QCOMPARE(bar.pixel(60, 2), qRgb(180, 180, 180));
    QCOMPARE(bar.pixel(300 + 10, 2), qRgb(180, 180, 180));
    QCOMPARE(bar.pixel(615, 14), face.rgb());

    DrawSeekBarImage(bar, 1, state, face);
    QCOMPARE(bar.pixel(60, 2), qRgb(180, 180, 180));           // before the start mark
    QCOMPARE(bar.pixel(250, 2), qRgb(120, 120, 120));          // between the marks
    QCOMPARE(bar.pixel(500, 2), qRgb(180, 180, 180));          // after the end mark
    QCOMPARE(bar.pixel(100 + 10 + 3, 14), qRgb(250, 250, 0));  // the start mark
    QCOMPARE(bar.pixel(400 + 10 - 3, 14), qRgb(250, 250, 0));  // the end mark
    QCOMPARE(bar.pixel(300 + 10, 14), qRgb(250, 250, 250));    // the position marker

    // Reset: the whole bar is the range, the marks at its ends and the position at its start.
    state.markStart = 0;
    state.markEnd = 600;
    DrawSeekBarImage(bar, 2, state, face);
    QCOMPARE(bar.pixel(300, 2), qRgb(120, 120, 120));
    QCOMPARE(bar.pixel(10, 14), qRgb(250, 250, 250));  // the position, over the start mark
    QCOMPARE(bar.pixel(600 + 10 - 3, 14), qRgb(250, 250, 0));
}

// A bar made shorter by a layout pulls the end mark back onto itself; marks that make no sense yet
// leave the painted bar as it was.
void TestMainWindow::seekBarKeepsItsEndMarkOnTheBar() {
    PanelWidget panel(nullptr);
    panel.Image() = QImage(800, 29, QImage::Format_RGB32);
    SeekBar bar(&panel);
    const LayoutResult layout = ComputeLayout(1280, 800, 640, 480);
    bar.Place(layout.SeekBar());
    const int length = bar.Length();
    QCOMPARE(length, layout.seekBarLength);
    QCOMPARE(bar.Position(layout.video.x + 40, layout.seekBarTop + 5), 40);

    const QColor face(240, 240, 240);
    SeekBarState state{0, 10, length + 200, 0, 100};
    QVERIFY(bar.Draw(1, state, face));
    QCOMPARE(state.length, length);
    QCOMPARE(state.markEnd, length);
    QCOMPARE(panel.Image().pixel(length + 10 - 3, 14), qRgb(250, 250, 0));

    panel.Image().fill(Qt::red);
    SeekBarState crossed{0, 300, 200, 0, 100};
    QVERIFY(!bar.Draw(1, crossed, face));
    SeekBarState empty{0, 0, 100, 0, 0};
    QVERIFY(!bar.Draw(1, empty, face));
    QCOMPARE(panel.Image().pixel(50, 2), qRgb(255, 0, 0));
}

void TestMainWindow::trimButtonFollowsTheSelectedRecording_data() {
    QTest::addColumn<QString>("saveFolder");  // the setting; "" for "gazou" of the start folder
    QTest::addColumn<QString>("selected");    // in the start folder, or an absolute path
    QTest::addColumn<int>("currentId");
    QTest::addColumn<bool>("shown");
    QTest::newRow("own recording") << ""
                                   << "gazou/0000012320250303090507.wmv" << 123 << true;
    QTest::newRow("another ID's") << ""
                                  << "gazou/0000012420250303090507.wmv" << 123 << false;
    QTest::newRow("outside the save folder counts as 0")
        << ""
        << "/srv/video/0000012320250303090507.wmv" << 123 << false;
    QTest::newRow("a save folder of another name")
        << "videos"
        << "videos/0000012320250303090507.wmv" << 123 << true;
    QTest::newRow("nothing selected, ID 0") << ""
                                            << "" << 0 << true;
}

void TestMainWindow::trimButtonFollowsTheSelectedRecording() {
    QFETCH(QString, saveFolder);
    QFETCH(QString, selected);
    QFETCH(int, currentId);
    QFETCH(bool, shown);
    WindowFixture fixture;
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    const std::filesystem::path start = fixture.Folder().Path();
    std::filesystem::create_directories(start / "gazou");
    if (!saveFolder.isEmpty()) {
        std::filesystem::create_directories(start / saveFolder.toStdString());
        g_settings.SetText(kSlotSaveFolder, (start / saveFolder.toStdString()).string());
    }
    dlg.show();
    const std::string path = selected.isEmpty() || selected.startsWith('/')
                                 ? selected.toStdString()
                                 : (start / selected.toStdString()).string();
    dlg.Playback().SetSelectedPath(path);
    dlg.m_currentId = currentId;
    dlg.SetMode(2);
    QCOMPARE(dlg.Control(ctl::kTrim)->isVisible(), shown);
    dlg.SetMode(3);
    QVERIFY(!dlg.Control(ctl::kTrim)->isVisible());
}

void TestMainWindow::everyControlIsFoundByNumber() {
    WindowFixture fixture;
    QVERIFY(fixture.Start());
    CKiravo2Dlg& dlg = fixture.Window();
    const int ids[] = {1005, 1041, 1028, 1038, 1004, 1002, 1007, 2,    1,    1001, 1034, 1032, 1033,
                       1030, 1000, 1045, 1009, 1014, 1013, 1012, 1016, 1018, 1020, 1021, 1029};
    for (int id : ids)
        QVERIFY2(dlg.Control(id), qPrintable(QString::number(id)));
    QVERIFY(!dlg.Control(4242));
    dlg.OnCommand(4242);  // an unknown command does nothing
    dlg.OnCommand(ctl::kQuit);
    // Every image button carries its picture.
    for (int id : {1000, 1012, 1001, 1002, 1009, 1014, 1021, 1013, 1004, 2, 1007, 1005, 1028, 1016,
                   1018, 1020}) {
        auto* button = qobject_cast<QToolButton*>(dlg.Control(id));
        QVERIFY(button);
        QVERIFY2(!button->icon().isNull(), qPrintable(QString::number(id)));
    }
}

void TestMainWindow::visibility_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<int>>("shown");
    const QList<int> always{ctl::kQuit};
    QTest::newRow("recording") << 0 << QList<int>{ctl::kStop,        ctl::kQuit,    ctl::kResetR,
                                                  ctl::kResetHead,   ctl::kRefList, ctl::kIdList,
                                                  ctl::kCaptionStrip};
    QTest::newRow("id entry") << 1
                              << QList<int>{ctl::kSetId,     ctl::kCurrentIdPanel, ctl::kQuit,
                                            ctl::kResetHead, ctl::kAllList,        ctl::kRefList,
                                            ctl::kIdList,    ctl::kRecord};
    QTest::newRow("review") << 2
                            << QList<int>{ctl::kSetId,        ctl::kCurrentIdPanel, ctl::kQuit,
                                          ctl::kAllList,      ctl::kRefList,        ctl::kIdList,
                                          ctl::kCaptionStrip, ctl::kSeekBarArea,    ctl::kMemo,
                                          ctl::kRecord};
    QTest::newRow("all recordings")
        << 3 << QList<int>{ctl::kQuit, ctl::kIdListButton, ctl::kAllListView, ctl::kRecord,
                           ctl::kSave, ctl::kBackup,       ctl::kBackupFolder};
}

void TestMainWindow::visibility() {
    QFETCH(int, mode);
    QFETCH(QList<int>, shown);
    WindowFixture fixture;
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    dlg.show();
    // The trim button shows in review only for the current ID's recording; with no recording
    // selected it belongs to ID 0.
    dlg.m_currentId = 5;
    dlg.SetMode(mode);
    QCOMPARE(dlg.m_mode.load(), mode);
    const int all[] = {1005, 1041, 1028, 1038, 1004, 1002, 1007, 2,    1,    1001, 1034, 1032, 1033,
                       1030, 1000, 1045, 1009, 1014, 1013, 1012, 1016, 1018, 1020, 1021, 1029};
    for (int id : all) {
        if (id == ctl::kOk || id == ctl::kCountPanel || id == ctl::kMenu || id == ctl::kSensorPanel)
            continue;  // not governed by the mode
        QVERIFY2(dlg.Control(id)->isVisible() == shown.contains(id),
                 qPrintable(QStringLiteral("control %1 in mode %2").arg(id).arg(mode)));
    }
}

void TestMainWindow::startInEmptyFolder() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    QVERIFY(fixture.Start());
    CKiravo2Dlg* dlg = &fixture.Window();
    QVERIFY(dlg->isVisible());
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Kiravo V7.2 - 2025/4/25"));
    QVERIFY(std::filesystem::is_directory(folder.File("gazou")));
    const std::string settings = folder.Read(kSettingsFileName);
    QCOMPARE(std::count(settings.begin(), settings.end(), '\n'), 18);
    QCOMPARE(dlg->Control(ctl::kOk)->isVisible(), false);
    QCOMPARE(dlg->Control(ctl::kQuit)->isVisible(), true);
    // The lists carry their headings and the all-recordings widths from the settings.
    QTableView* all = dlg->ListView(ctl::kAllListView);
    QCOMPARE(all->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("撮影日時"));
    QCOMPARE(all->columnWidth(0), 120);
    QCOMPARE(all->columnWidth(4), 500);
    QCOMPARE(dlg->ListView(ctl::kRefList)->model()->headerData(0, Qt::Horizontal).toString(),
             QStringLiteral("参照眼振"));
    dlg->OnCommand(ctl::kQuit);
    dlg->OnDestroy();
    QCOMPARE(messages.Count(), std::size_t{0});
}

void TestMainWindow::damagedSettingsEndTheStart() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    folder.Write(kSettingsFileName, "Sensor Direction (1-8):12\n");
    QVERIFY(!fixture.Create());
    QCOMPARE(messages.Count(), std::size_t{1});
    QVERIFY(messages.Texts().front().rfind("LoadCon ", 0) == 0);
    QCOMPARE(folder.Read(kSettingsFileName), std::string("Sensor Direction (1-8):12\n"));
}

void TestMainWindow::exitWritesSettingsWithColumnWidths() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    QVERIFY(fixture.Start());
    CKiravo2Dlg* dlg = &fixture.Window();
    g_settings.SetText(kSlotComPort, "7");
    dlg->ListView(ctl::kAllListView)->setColumnWidth(0, 150);
    dlg->ListView(ctl::kAllListView)->setColumnWidth(3, 321);
    dlg->OnCommand(ctl::kQuit);
    QCOMPARE(dlg->result(), ctl::kQuit);
    dlg->OnDestroy();
    const std::string settings = folder.Read(kSettingsFileName);
    QCOMPARE(std::count(settings.begin(), settings.end(), '\n'), 18);
    QVERIFY(settings.find("\nListAviColumnSizes:150,220,100,321,500\n") != std::string::npos);
    QVERIFY(settings.find("\nCOM-PORT:7\n") != std::string::npos);
}

// Nothing of a recording is thrown away unasked: only the answer "discard" to quitting during a
// recording does that (tst_captureflow); a quit with no recording running keeps the last file.
void TestMainWindow::quitWithNoRecordingRunningKeepsItsFile() {
    for (int mode : {0, 2}) {
        WindowFixture fixture;
        TestFolder& folder = fixture.Folder();
        QVERIFY(fixture.Start());
        CKiravo2Dlg* dlg = &fixture.Window();
        folder.Write("partial.wmv", "data");
        dlg->Recorder().SetRecordingPath(folder.File("partial.wmv").string());
        dlg->m_mode = mode;
        dlg->OnCommand(ctl::kQuit);
        dlg->OnDestroy();
        QVERIFY(std::filesystem::exists(folder.File("partial.wmv")));
    }
}

void TestMainWindow::escAndEnterNeverEndTheWindow() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    QVERIFY(fixture.Start());
    CKiravo2Dlg* dlg = &fixture.Window();
    folder.Write("partial.wmv", "data");
    dlg->Recorder().SetRecordingPath(folder.File("partial.wmv").string());
    // The key reaches the window itself and, through a focused list, its parent.
    QTableView* list = dlg->ListView(ctl::kIdList);
    for (int mode : {0, 1, 2, 3}) {
        dlg->SetMode(mode);
        for (QWidget* target : {static_cast<QWidget*>(dlg), static_cast<QWidget*>(list)}) {
            for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
                QTest::keyClick(target, key);
                QVERIFY2(dlg->isVisible() && dlg->result() == 0,
                         qPrintable(QStringLiteral("key %1 in mode %2").arg(key).arg(mode)));
            }
        }
        QCOMPARE(dlg->m_mode.load(), mode);
    }
    // As on the desk, the window active: the keys go through the window's key filter, which
    // takes them before any control (or the dialog itself) sees them.
    QApplication::setActiveWindow(dlg);
    QVERIFY(QTest::qWaitForWindowActive(dlg));
    KeysSeen seen;
    for (QWidget* target : {static_cast<QWidget*>(dlg), static_cast<QWidget*>(list)})
        target->installEventFilter(&seen);
    for (int mode : {0, 1, 2, 3}) {
        for (QWidget* target : {static_cast<QWidget*>(dlg), static_cast<QWidget*>(list)}) {
            for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
                dlg->SetMode(mode);
                seen.keys.clear();
                QTest::keyClick(target, key);
                const QString what = QStringLiteral("key %1 in mode %2").arg(key).arg(mode);
                QVERIFY2(dlg->isVisible() && dlg->result() == 0, qPrintable(what));
                QVERIFY2(seen.keys.isEmpty(), qPrintable(what + " reached the control"));
                // Enter stops a recording: the window goes to the review.
                QCOMPARE(dlg->m_mode.load(), mode == 0 && key != Qt::Key_Escape ? 2 : mode);
            }
        }
    }
    // The interrupted recording is still there.
    QVERIFY(std::filesystem::exists(folder.File("partial.wmv")));
    dlg->SetMode(2);
    dlg->OnCommand(ctl::kQuit);
}

void TestMainWindow::listFont_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("family");
    QTest::addColumn<double>("points");
    // The dialog's font is メイリオ 14 pt; the system font is the desktop's general font.
    const QString dialogFamily = QStringLiteral("メイリオ");
    const double dialogPoints = 14.0;
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QTest::newRow("200,1") << "200,1" << QStringLiteral("ＭＳ ゴシック") << 20.0;
    QTest::newRow("90,3") << "90,3" << QStringLiteral("Arial") << 9.0;
    QTest::newRow("200,0 keeps the dialog font") << "200,0" << dialogFamily << dialogPoints;
    QTest::newRow("200 keeps the dialog font") << "200" << dialogFamily << dialogPoints;
    QTest::newRow("200,9 gives the system font")
        << "200,9" << system.family() << system.pointSizeF();
}

void TestMainWindow::listFont() {
    QFETCH(QString, setting);
    QFETCH(QString, family);
    QFETCH(double, points);
    WindowFixture fixture;
    std::string file =
        "FontSize, FontType(0/default 1/MSgothic 2/MSminchou 3/Arial 4/Courier 5/"
        "Courier New 6/Times New Roman 7/Helvetica):" +
        setting.toStdString() + "\n";
    fixture.Folder().Write(kSettingsFileName, file);
    QVERIFY(fixture.Start());
    CKiravo2Dlg* dlg = &fixture.Window();
    for (int id : {ctl::kAllListView, ctl::kIdList, ctl::kRefList}) {
        const QFont font = dlg->ListView(id)->font();
        QCOMPARE(font.family(), family);
        QCOMPARE(font.pointSizeF(), points);
    }
    dlg->OnCommand(ctl::kQuit);
}

void TestMainWindow::secondStartIsRefused() {
    TestFolder folder;
    QProcess first;
    first.setWorkingDirectory(QString::fromStdString(folder.Path().string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(KIRAVO2_BINARY), {});
    QVERIFY(first.waitForStarted());
    // The first instance holds the lock once it has created its settings file.
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(folder.File(kSettingsFileName)), 15000);
    {
        ScriptedMessages messages;
        QVERIFY(!AcquireSingleInstance());
        QCOMPARE(messages.Count(), std::size_t{1});
        QCOMPARE(messages.Messages().front().text, std::string("Now running !"));
        QCOMPARE(messages.Messages().front().caption, std::string("Kiravo V7.2 - 2025/4/25"));
    }
    // A lock left behind by an instance that died is taken over.
    first.kill();
    QVERIFY(first.waitForFinished());
    QVERIFY(AcquireSingleInstance());
}

namespace {
// Runs action on the message box once it is open (from within the box's own event loop).
void OnMessageBox(std::function<void(QMessageBox*)> action) {
    QTimer::singleShot(10, qApp, [action] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            action(box);
        else
            OnMessageBox(action);
    });
}
}  // namespace

// A worker's notice is queued and does not wait; a worker's question waits for the answer given
// on the user-interface thread.
void TestMainWindow::workerMessagesAreShownOnTheUiThread() {
    QString text;
    QString title;
    OnMessageBox([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    std::atomic<int> noticeResult{0};
    std::thread notice([&] { noticeResult = ShowMessage("Sensor port closed"); });
    notice.join();  // returns without anyone at the box
    QCOMPARE(noticeResult.load(), int(IDOK));
    QTRY_COMPARE(text, QStringLiteral("Sensor port closed"));
    QCOMPARE(title, QStringLiteral("Kiravo2"));

    std::atomic<int> answer{0};
    int answerWhileOpen = -1;
    OnMessageBox([&](QMessageBox* box) {
        answerWhileOpen = answer;
        title = box->windowTitle();
        box->button(QMessageBox::No)->click();
    });
    std::thread question(
        [&] { answer = ShowMessage("Erase?", MessageButtons::YesNo, "Question"); });
    QTRY_VERIFY(answer != 0);
    question.join();
    QCOMPARE(answerWhileOpen, 0);  // the worker waited for the answer
    QCOMPARE(answer.load(), int(IDNO));
    QCOMPARE(title, QStringLiteral("Question"));
}

// A question's buttons carry their own texts in the standard buttons' places, and answer as those
// would; Escape gives the last.
void TestMainWindow::choiceButtonsSayWhatTheyDo() {
    for (const QString& press : {QStringLiteral("discard"), QStringLiteral("Escape")}) {
        QStringList texts;
        OnMessageBox([&](QMessageBox* box) {
            for (QMessageBox::StandardButton b :
                 {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
                texts << box->button(b)->text();
            if (press == "Escape")
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(QMessageBox::No)->click();
        });
        const int answer =
            AskChoice("Quit?", MessageButtons::YesNoCancel, {"stop and keep", "discard", "go on"});
        QCOMPARE(texts, (QStringList{"stop and keep", "discard", "go on"}));
        QCOMPARE(answer, press == "Escape" ? int(IDCANCEL) : int(IDNO));
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
