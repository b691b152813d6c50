// SPDX-License-Identifier: GPL-3.0-or-later
// The backup date keypad: the recent dates by calendar days, the date display with its question
// marks, the keypad's editing, the entry taps and the endings.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <ctime>
#include <map>

#include "keypads/dayretr.h"
#include "mainwindow/glyphs.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/panelwidget.h"
#include "platform/messageseam.h"
#include "support/keyscript.h"

namespace {
// The keypads open over a window of the usual desktop size.
const LayoutResult kDesktop = ComputeLayout(1920, 1017, 640, 480);

// The zone rules written out, so the tests need no time zone files: Central Europe (summer time
// from the last Sunday of March to the last Sunday of October) and the US east coast.
constexpr char kBerlin[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr char kNewYork[] = "EST5EDT,M3.2.0,M11.1.0";

void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// The moment of a local date and time in the current zone.
std::time_t LocalTime(int y, int mo, int d, int h, int mi) {
    std::tm local{};
    local.tm_year = y - 1900;
    local.tm_mon = mo - 1;
    local.tm_mday = d;
    local.tm_hour = h;
    local.tm_min = mi;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

QImage Cell(const QImage& image, int x, int y, const QRect& cell) {
    return image.copy(x, y, cell.width(), cell.height()).convertToFormat(QImage::Format_RGB32);
}

// Whether a cell of the image equals the glyph cell drawn on white.
bool CellShows(const QImage& image, int x, int y, const QRect& cell) {
    return Cell(image, x, y, cell) == GlyphSheet().copy(cell).convertToFormat(QImage::Format_RGB32);
}

// Whether the date display shows these eight characters (digits and question marks).
bool DisplayShows(const QImage& image, const char* text) {
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        const QRect cell = c == '?' ? glyph::LargeQuestion() : glyph::LargeDigit(c - '0');
        if (!CellShows(image, 20 + 35 * i, 10, cell))
            return false;
    }
    return true;
}

// Whether a date entry shows the eight small digits of a date.
bool EntryShows(const QImage& image, int date) {
    const QByteArray digits = QByteArray::number(date).rightJustified(8, '0');
    for (int i = 0; i < 8; ++i)
        if (!CellShows(image, 2 + 12 * i, 5, glyph::SmallDigit(digits[i] - '0')))
            return false;
    return true;
}

QList<int> Dates(const std::array<int, 10>& dates) {
    return {dates.begin(), dates.end()};
}

// The center of a control in the dialog's window, for clicks that take the window's own route.
QPoint Center(const QWidget* control) {
    return control->geometry().center();
}
}  // namespace

class TestDayretr : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void recentDates_data();
    void recentDates();
    void displayText_data();
    void displayText();
    void opening();
    void keys_data();
    void keys();
    void keysReachTheKeypadThroughAFocusedButton();
    void questionMarks();
    void buttonsAndEntryTaps();
    void acrossMidnight();
    void modalRun();

private:
    // A fixed moment for the dialogs: 2025-04-25 10:00 local.
    std::time_t m_now = 0;
    QByteArray m_savedZone;
    bool m_hadZone = false;
};

void TestDayretr::initTestCase() {
    m_hadZone = qEnvironmentVariableIsSet("TZ");
    m_savedZone = qgetenv("TZ");
    QVERIFY(!GlyphSheet().isNull());
    // The question mark is art of its own, not a blank or a digit.
    const QImage question = GlyphSheet().copy(glyph::LargeQuestion());
    QVERIFY(question != GlyphSheet().copy(glyph::LargeBlank()));
    for (int d = 0; d < 10; ++d)
        QVERIFY(question != GlyphSheet().copy(glyph::LargeDigit(d)));
}

void TestDayretr::cleanupTestCase() {
    if (m_hadZone)
        qputenv("TZ", m_savedZone);
    else
        qunsetenv("TZ");
    tzset();
}

void TestDayretr::init() {
    SetZone(kBerlin);
    m_now = LocalTime(2025, 4, 25, 10, 0);
}

void TestDayretr::recentDates_data() {
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QList<int>>("local");  // year, month, day, hour, minute
    QTest::addColumn<QList<int>>("dates");

    // The first night of summer time has 23 hours: 24 hours back from 00:30 lands on the 29th.
    QTest::newRow("Berlin, the day after the spring change")
        << kBerlin << QList<int>{2025, 3, 31, 0, 30}
        << QList<int>{20250331, 20250330, 20250329, 20250328, 20250327,
                      20250326, 20250325, 20250324, 20250323, 20250322};
    // The last night of summer time has 25 hours: 24 hours back from 23:30 is still the 26th.
    QTest::newRow("Berlin, evening of the autumn change")
        << kBerlin << QList<int>{2025, 10, 26, 23, 30}
        << QList<int>{20251026, 20251025, 20251024, 20251023, 20251022,
                      20251021, 20251020, 20251019, 20251018, 20251017};
    QTest::newRow("Berlin, the day after the autumn change")
        << kBerlin << QList<int>{2025, 10, 27, 23, 30}
        << QList<int>{20251027, 20251026, 20251025, 20251024, 20251023,
                      20251022, 20251021, 20251020, 20251019, 20251018};
    QTest::newRow("New York, the day after the spring change")
        << kNewYork << QList<int>{2025, 3, 10, 0, 30}
        << QList<int>{20250310, 20250309, 20250308, 20250307, 20250306,
                      20250305, 20250304, 20250303, 20250302, 20250301};
    QTest::newRow("month boundary") << kBerlin << QList<int>{2025, 3, 1, 12, 0}
                                    << QList<int>{20250301, 20250228, 20250227, 20250226, 20250225,
                                                  20250224, 20250223, 20250222, 20250221, 20250220};
    QTest::newRow("leap year") << kBerlin << QList<int>{2024, 3, 1, 0, 0}
                               << QList<int>{20240301, 20240229, 20240228, 20240227, 20240226,
                                             20240225, 20240224, 20240223, 20240222, 20240221};
    QTest::newRow("year boundary") << kNewYork << QList<int>{2025, 1, 3, 23, 59}
                                   << QList<int>{20250103, 20250102, 20250101, 20241231, 20241230,
                                                 20241229, 20241228, 20241227, 20241226, 20241225};
}

void TestDayretr::recentDates() {
    QFETCH(QString, zone);
    QFETCH(QList<int>, local);
    QFETCH(QList<int>, dates);
    SetZone(qPrintable(zone));
    const std::time_t now = LocalTime(local[0], local[1], local[2], local[3], local[4]);
    // The zone is in effect: the moment reads back as the local time asked for.
    std::tm back{};
    localtime_r(&now, &back);
    QCOMPARE(back.tm_mday, local[2]);
    QCOMPARE(back.tm_hour, local[3]);
    QCOMPARE(Dates(RecentDates(now)), dates);
}

void TestDayretr::displayText_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing typed") << 0 << "0???????";
    QTest::newRow("a year") << 2025 << "2025????";
    QTest::newRow("a month") << 202504 << "202504??";
    QTest::newRow("a day") << 20250425 << "20250425";
    QTest::newRow("a decade") << 202 << "202?????";
    QTest::newRow("eight digits") << 99999999 << "99999999";
}

void TestDayretr::displayText() {
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(DateDisplayText(value)), text);
}

// Opening shows today in full and the ten entries from today back nine days, placed left of where
// the ID keypad opens.
void TestDayretr::opening() {
    CDayretr dialog;
    dialog.PlaceOver(ComputeLayout(1000, 700, 640, 480));
    dialog.SetClock([this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(dialog.m_date, 20250425);
    QCOMPARE(Dates(dialog.m_recentDates),
             (QList<int>{20250425, 20250424, 20250423, 20250422, 20250421, 20250420, 20250419,
                         20250418, 20250417, 20250416}));
    QTRY_VERIFY(DisplayShows(dialog.Panel(CDayretr::kDisplay)->Image(), "20250425"));
    for (int k = 0; k < CDayretr::kEntries; ++k)
        QVERIFY2(
            EntryShows(dialog.Panel(CDayretr::EntryControl(k))->Image(), dialog.m_recentDates[k]),
            qPrintable(QString::number(k)));
    QVERIFY(EntryShows(dialog.Panel(1023)->Image(), 20250416));

    QCOMPARE(dialog.objectName(), QStringLiteral("151"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Backup / Year Month Day"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(dialog.pos(), QPoint(363, 95));
    QCOMPARE(dialog.size(), QSize(378, 512));
    const std::pair<int, QRect> places[] = {
        {1024, {20, 21, 319, 70}},  {1032, {20, 92, 71, 71}},       {1034, {164, 92, 71, 71}},
        {1029, {20, 164, 71, 71}},  {1031, {164, 164, 71, 71}},     {1026, {20, 236, 71, 71}},
        {1028, {164, 236, 71, 71}}, {1025, {20, 308, 71, 71}},      {1022, {92, 308, 71, 71}},
        {1021, {164, 308, 71, 71}}, {IDCANCEL, {20, 380, 106, 71}}, {IDOK, {129, 380, 106, 71}},
        {1003, {236, 92, 103, 35}}, {1011, {236, 380, 103, 35}},    {1023, {236, 416, 103, 35}},
    };
    for (const auto& [id, rect] : places)
        QCOMPARE(dialog.Control(id)->geometry(), rect);
    const std::pair<int, const char*> texts[] = {
        {1026, "1"}, {1030, "5"},  {1034, "9"},          {1025, "0"},
        {1022, "C"}, {1021, "AC"}, {IDCANCEL, "Cancel"}, {IDOK, "OK"},
    };
    for (const auto& [id, text] : texts)
        QCOMPARE(static_cast<QPushButton*>(dialog.Control(id))->text(), QString(text));
}

void TestDayretr::keys_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("date");
    QTest::addColumn<int>("result");  // 0 while the dialog stays open

    // The dialog opens on 20250425.
    QTest::newRow("C twice gives a month") << "Back Back" << 202504 << 0;
    QTest::newRow("C four times gives a year") << "Back Back Back Back" << 2025 << 0;
    QTest::newRow("Clear is C") << "Clear" << 2025042 << 0;
    QTest::newRow("Delete is AC") << "Del" << 0 << 0;
    QTest::newRow("0 after AC does nothing") << "Del 0" << 0 << 0;
    QTest::newRow("a year typed") << "Del 2 0 2 5" << 2025 << 0;
    QTest::newRow("ninth digit ignored") << "Del 1 2 3 4 5 6 7 8 9" << 12345678 << 0;
    QTest::newRow("ninth digit on the opening date") << "3" << 20250425 << 0;
    QTest::newRow("J K L U I O") << "Del J K L U I O" << 123456 << 0;
    QTest::newRow("numeric pad") << "Del kp7 kp8 kp9 kp0 kp4 kp5 kp6" << 7890456 << 0;
    QTest::newRow("Up and Down are not the keypad's") << "Back Up Down" << 2025042 << 0;
    QTest::newRow("Enter of the numeric pad") << "Enter" << 20250425 << int(IDOK);
    QTest::newRow("Return") << "Del 2 0 2 4 Return 5" << 2024 << int(IDOK);
    QTest::newRow("Escape") << "Back Esc" << 2025042 << int(IDCANCEL);
}

void TestDayretr::keys() {
    QFETCH(QString, script);
    QFETCH(int, date);
    QFETCH(int, result);
    CDayretr dialog;
    dialog.PlaceOver(kDesktop);
    dialog.SetClock([this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(dialog.m_date, 20250425);
    PressKeys(&dialog, script);
    QCOMPARE(dialog.m_date, date);
    QCOMPARE(dialog.isVisible(), result == 0);
    if (result != 0)
        QCOMPARE(dialog.result(), result);
}

void TestDayretr::keysReachTheKeypadThroughAFocusedButton() {
    CDayretr dialog;
    dialog.PlaceOver(kDesktop);
    dialog.SetClock([this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(dialog.m_date, 20250425);
    QWidget* button = dialog.Control(1030);
    button->setFocus();
    PressKeys(button, "Del 2 0 2 3 1 2");
    QCOMPARE(dialog.m_date, 202312);
    // Enter does not press the focused button: it confirms.
    PressKeys(button, "Enter");
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(IDOK));
    QCOMPARE(dialog.m_date, 202312);
}

// The digits not typed show as question marks: "C" twice on a full date leaves two, "AC" seven.
void TestDayretr::questionMarks() {
    CDayretr dialog;
    dialog.PlaceOver(kDesktop);
    dialog.SetClock([this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(dialog.m_date, 20250425);
    const QImage& image = dialog.Panel(CDayretr::kDisplay)->Image();
    PressKeys(&dialog, "Back Back");
    QVERIFY(DisplayShows(image, "202504??"));
    PressKeys(&dialog, "Del");
    QVERIFY(DisplayShows(image, "0???????"));
    PressKeys(&dialog, "2 0 2");
    QVERIFY(DisplayShows(image, "202?????"));
    // The display's ground outside the cells stays white.
    QCOMPARE(image.pixel(5, 5), qRgb(255, 255, 255));
    QCOMPARE(image.pixel(310, 60), qRgb(255, 255, 255));
}

// Buttons by click, entries by a tap that takes the window's own route to the control.
void TestDayretr::buttonsAndEntryTaps() {
    CDayretr dialog;
    dialog.PlaceOver(kDesktop);
    dialog.SetClock([this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(dialog.m_date, 20250425);
    QTest::mouseClick(dialog.Control(CDayretr::kAllClear), Qt::LeftButton);
    QCOMPARE(dialog.m_date, 0);
    // A button's own redraw is no repaint of the dialog: the cleared date stays cleared.
    dialog.Control(1030)->repaint();
    QCOMPARE(dialog.m_date, 0);
    for (int id : {1025, 1027, 1025, 1028, 1025, 1033})  // 0 2 0 3 0 8
        QTest::mouseClick(dialog.Control(id), Qt::LeftButton);
    QCOMPARE(dialog.m_date, 20308);
    QTest::mouseClick(dialog.Control(CDayretr::kClear), Qt::LeftButton);
    QCOMPARE(dialog.m_date, 2030);

    QWindow* window = dialog.windowHandle();
    QVERIFY(window);
    QTest::mouseClick(window, Qt::LeftButton, {}, Center(dialog.Control(1005)));
    QTRY_COMPARE(dialog.m_date, 20250423);  // the third entry: the day before yesterday
    QVERIFY(DisplayShows(dialog.Panel(CDayretr::kDisplay)->Image(), "20250423"));
    QTest::mouseClick(window, Qt::LeftButton, {}, Center(dialog.Control(1023)));
    QTRY_COMPARE(dialog.m_date, 20250416);
    QTest::mouseClick(window, Qt::LeftButton, {}, Center(dialog.Control(1003)));
    QTRY_COMPARE(dialog.m_date, 20250425);
    QVERIFY(dialog.isVisible());

    QTest::mouseClick(dialog.Control(IDOK), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(IDOK));
    QCOMPARE(dialog.m_date, 20250425);
}

// Across midnight the list moves on at the next repaint; a date typed by hand stays, and a
// cleared one becomes the new today.
void TestDayretr::acrossMidnight() {
    std::time_t now = LocalTime(2025, 4, 30, 23, 59);
    CDayretr dialog;
    dialog.PlaceOver(kDesktop);
    dialog.SetClock([&now] { return now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(dialog.m_date, 20250430);
    PressKeys(&dialog, "Del 2 0 2 5");
    now += 120;
    dialog.repaint();
    QCOMPARE(dialog.m_recentDates[0], 20250501);
    QCOMPARE(dialog.m_recentDates[1], 20250430);
    QCOMPARE(dialog.m_date, 2025);
    QVERIFY(EntryShows(dialog.Panel(1003)->Image(), 20250501));
    PressKeys(&dialog, "Del");
    QCOMPARE(dialog.m_date, 0);
    dialog.repaint();
    QCOMPARE(dialog.m_date, 20250501);
    QVERIFY(DisplayShows(dialog.Panel(CDayretr::kDisplay)->Image(), "20250501"));
}

void TestDayretr::modalRun() {
    // The keypad as the backup runs it: modal, answered from the event loop.
    CDayretr dialog;
    dialog.PlaceOver(kDesktop);
    dialog.SetClock([this] { return m_now; });
    QTimer::singleShot(0, this, [] {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        PressKeys(modal, "Del 2 0 2 4 0 5 Enter");
    });
    QCOMPARE(dialog.exec(), int(IDOK));
    QCOMPARE(dialog.m_date, 202405);

    CDayretr cancelled;
    cancelled.PlaceOver(kDesktop);
    cancelled.SetClock([this] { return m_now; });
    QTimer::singleShot(0, this, [] { PressKeys(QApplication::activeModalWidget(), "Del 7 Esc"); });
    QCOMPARE(cancelled.exec(), int(IDCANCEL));
    QCOMPARE(cancelled.m_date, 7);
}

QTEST_MAIN(TestDayretr)
#include "tst_dayretr.moc"
