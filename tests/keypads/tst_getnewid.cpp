// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "headpose/headposehub.h"
#include "keypads/getnewid.h"
#include "mainwindow/glyphs.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/panelwidget.h"
#include "platform/messageseam.h"
#include "settings/settings.h"
#include "support/keyscript.h"

namespace {
// The keypads open over a window of the usual desktop size.
const LayoutResult kDesktop = ComputeLayout(1920, 1017, 640, 480);

// Whether a cell of the image equals the glyph cell drawn on white.
bool CellShows(const QImage& image, int x, int y, const QRect& cell) {
    // Both the panel image and the glyph cell are converted to RGB32 before comparing. A
    // difference in pixel format alone then cannot make equal pixels compare unequal. The copy is
    // taken at (x, y) with the glyph cell's own width and height.
    const QImage want = GlyphSheet().copy(cell).convertToFormat(QImage::Format_RGB32);
    return image.copy(x, y, cell.width(), cell.height()).convertToFormat(QImage::Format_RGB32) ==
           want;
}

// Walks the area inclusively, since QRect's right() and bottom() are its last column and row. It
// returns false at the first pixel that is not pure white. An empty rectangle runs no loop and
// returns true.
bool AreaWhite(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    return true;
}
}  // namespace

// Each slot builds its own CGetNewID and places it over a window before showing it. The history
// entries and control numbers used below come from the layout that layouts() checks.
class TestGetNewId : public QObject {
    Q_OBJECT

private slots:
    void init();
    void keys_data();
    void keys();
    void keysReachTheKeypadThroughAFocusedButton();
    void buttonsAndHistoryTaps();
    void headingZeroing_data();
    void headingZeroing();
    void layouts_data();
    void layouts();
    void placementAndSavedPosition();
    void cancelKeepsSavedPosition();
    void displayDrawing();
    void historyDrawing();
    void modalRun();
};

// QtTest runs init before every test function. Resetting the settings keeps a history or dialog
// offset written by one test from reaching the next. After the reset, the keys rows expect history
// entry 0 to read 111, entry 1 to read 222 and entry 9 to read 123.
void TestGetNewId::init() {
    g_settings.ResetToDefaults();
}

// script is a space-separated key list for PressKeys. id and cursor are the m_id and
// m_historyCursor expected afterwards. The cursor is 0 until moved; Down from 0 goes to 1 and
// loads entry 0, so cursor n shows entry n-1.
void TestGetNewId::keys_data() {
    QTest::addColumn<int>("setIdOnly");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("result");  // 0 while the dialog stays open

    QTest::newRow("nine digits keep eight") << 0 << "1 2 3 4 5 6 7 8 9" << 12345678 << 0 << 0;
    QTest::newRow("0 on empty ignored") << 0 << "0 0" << 0 << 0 << 0;
    QTest::newRow("1 then 0") << 0 << "1 0" << 10 << 0 << 0;
    QTest::newRow("J K L U I O") << 0 << "J K L U I O" << 123456 << 0 << 0;
    QTest::newRow("numeric pad") << 0 << "kp7 kp8 kp9 kp0" << 7890 << 0 << 0;
    QTest::newRow("C drops the last digit") << 0 << "1 2 3 Back" << 12 << 0 << 0;
    QTest::newRow("C on one digit") << 0 << "5 Back" << 0 << 0 << 0;
    QTest::newRow("C on 0") << 0 << "Back" << 0 << 0 << 0;
    QTest::newRow("Clear is C") << 0 << "4 2 Clear" << 4 << 0 << 0;
    QTest::newRow("Delete is AC") << 0 << "1 2 3 Del" << 0 << 0 << 0;
    // Down replaces whatever ID was typed with the entry it loads; it does not append to it.
    QTest::newRow("Down loads entry 0") << 0 << "Down" << 111 << 1 << 0;
    QTest::newRow("Down Down loads entry 1") << 0 << "Down Down" << 222 << 2 << 0;
    QTest::newRow("Down Down Up back to entry 0") << 0 << "Down Down Up" << 111 << 1 << 0;
    // Up that brings the cursor back to 0 loads nothing, so the ID from entry 0 stays at 111.
    QTest::newRow("Up to cursor 0 keeps the ID") << 0 << "Down Up" << 111 << 0 << 0;
    QTest::newRow("Up at cursor 0") << 0 << "7 Up Up" << 7 << 0 << 0;
    // Ten entries give cursor values 1 to 10. The eleventh Down leaves the cursor at 10 and the ID
    // at entry 9's 123.
    QTest::newRow("eleven Downs stay on entry 9")
        << 0 << "Down Down Down Down Down Down Down Down Down Down Down" << 123 << 10 << 0;
    // A digit after a loaded entry appends to it (111 becomes 1114) and leaves the cursor where it
    // was.
    QTest::newRow("typing after a history entry") << 0 << "Down 4" << 1114 << 1 << 0;
    // Enter closes the dialog at once, so the 3 typed after it leaves the ID at 12.
    QTest::newRow("Enter, start-capture layout") << 0 << "1 2 Enter 3" << 12 << 0 << int(IDOK);
    QTest::newRow("Enter, set-ID layout") << 1 << "4 Return" << 4 << 0 << int(IDOK);
    QTest::newRow("Escape, start-capture layout") << 0 << "8 Esc" << 8 << 0 << int(IDCANCEL);
    QTest::newRow("Escape, set-ID layout") << 1 << "Esc" << 0 << 0 << int(IDCANCEL);
}

// The dialog is shown, not run with exec. Enter and Escape are therefore seen as isVisible turning
// false, with result() holding IDOK or IDCANCEL.
void TestGetNewId::keys() {
    QFETCH(int, setIdOnly);
    QFETCH(QString, script);
    QFETCH(int, id);
    QFETCH(int, cursor);
    QFETCH(int, result);
    CGetNewID dialog;
    dialog.PlaceOver(kDesktop);
    dialog.m_setIdOnly = setIdOnly;
    dialog.show();
    PressKeys(&dialog, script);
    QCOMPARE(dialog.m_id, id);
    QCOMPARE(dialog.m_historyCursor, cursor);
    QCOMPARE(dialog.isVisible(), result == 0);
    if (result != 0)
        QCOMPARE(dialog.result(), result);
}

// Keys go to a focused digit button instead of the dialog. The 3 is typed, then Down Down Up ends
// at cursor 1 with entry 0 loaded, giving 111. Each key is therefore handled by the keypad, not by
// the button.
void TestGetNewId::keysReachTheKeypadThroughAFocusedButton() {
    CGetNewID dialog;
    dialog.PlaceOver(kDesktop);
    dialog.show();
    // Control 1015 is the button labelled 5, as the texts checked in layouts() show.
    QWidget* button = dialog.Control(1015);
    button->setFocus();
    PressKeys(button, "3 Down Down Up");
    QCOMPARE(dialog.m_id, 111);
    // Enter does not press the focused button: it confirms.
    PressKeys(button, "Enter");
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(IDOK));
    QCOMPARE(dialog.m_id, 111);
}

// Digit and C/AC buttons are clicked on the widgets themselves. History entries are tapped through
// the window, so the click lands on whatever lies under that point.
void TestGetNewId::buttonsAndHistoryTaps() {
    CGetNewID dialog;
    dialog.PlaceOver(kDesktop);
    dialog.show();
    for (int id : {1013, 1020, 1017, 1020})  // 3 0 7 0
        QTest::mouseClick(dialog.Control(id), Qt::LeftButton);
    QCOMPARE(dialog.m_id, 3070);
    QTest::mouseClick(dialog.Control(1022), Qt::LeftButton);  // C
    QCOMPARE(dialog.m_id, 307);
    QTest::mouseClick(dialog.Control(1021), Qt::LeftButton);  // AC
    QCOMPARE(dialog.m_id, 0);

    // Entry 1 is 12345678 and entry 9 is 00000000, so tapping 1028 loads 12345678 and tapping 1036
    // loads 0. Tapping them out of order shows that each tap replaces the ID rather than editing
    // it.
    g_settings.SetText(kSlotIdHistory,
                       "00000111,12345678,00000333,00000444,00000555,00000666,00000777,00000888,"
                       "00000999,00000000");
    // Taps arrive as a real click does: at the window, reaching whatever is under the pointer.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The entry's centre is mapped into dialog coordinates because the click is sent to the window
    // handle, not to the entry widget.
    auto tap = [&](int id) {
        QWidget* entry = dialog.Control(id);
        QTest::mouseClick(dialog.windowHandle(), Qt::LeftButton, {},
                          entry->mapTo(&dialog, entry->rect().center()));
    };
    // QTRY_COMPARE keeps processing events until the ID changes or the timeout passes.
    tap(1028);
    QTRY_COMPARE(dialog.m_id, 12345678);
    tap(1036);
    QTRY_COMPARE(dialog.m_id, 0);
    tap(1027);
    QTRY_COMPARE(dialog.m_id, 111);
    QCOMPARE(dialog.m_historyCursor, 0);  // taps do not move the Up/Down cursor
    QVERIFY(dialog.isVisible());
}

// zeroes says whether pressing key after before should make the ID display redraw, so that the
// IdDisplayDrawn connection asks the hub for a heading zero. C and AC on 0 and a history Down are
// expected to ask. A ninth digit, 0 on an empty ID and an Up that loads nothing are expected not
// to.
void TestGetNewId::headingZeroing_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("zeroes");
    QTest::newRow("digit") << ""
                           << "5" << true;
    QTest::newRow("C on 0") << ""
                            << "Back" << true;
    QTest::newRow("AC on 0") << ""
                             << "Del" << true;
    QTest::newRow("history Down") << ""
                                  << "Down" << true;
    QTest::newRow("ninth digit") << "1 2 3 4 5 6 7 8"
                                 << "9" << false;
    QTest::newRow("0 on empty") << ""
                                << "0" << false;
    QTest::newRow("Up at cursor 0") << ""
                                    << "Up" << false;
    QTest::newRow("Up back to cursor 0") << "Down"
                                         << "Up" << false;
}

// The countdown is set to 0 only after the earlier keys and their repaints, so only the last key
// can change it. A heading-zero request is expected to set it to 5.
void TestGetNewId::headingZeroing() {
    QFETCH(QString, before);
    QFETCH(QString, key);
    QFETCH(bool, zeroes);
    CGetNewID dialog;
    dialog.PlaceOver(kDesktop);
    HeadPoseHub hub;
    // As the main window wires it.
    QObject::connect(&dialog, &CGetNewID::IdDisplayDrawn, [&hub] { hub.RequestHeadingZero(); });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    PressKeys(&dialog, before);
    QCoreApplication::processEvents();  // the repaints of the keys before
    hub.SetZeroCountdown(0);
    PressKeys(&dialog, key);
    QCOMPARE(hub.ZeroCountdown(), zeroes ? 5 : 0);
}

// With setIdOnly 0, Start capture takes the place of Set ID and the Cancel button reads SET ID.
// With 1, Set ID shows and Cancel keeps its plain text.
void TestGetNewId::layouts_data() {
    QTest::addColumn<int>("setIdOnly");
    QTest::addColumn<bool>("startShown");
    QTest::addColumn<QString>("cancelText");
    QTest::newRow("start capture") << 0 << true << "SET ID";
    QTest::newRow("set ID") << 1 << false << "Cancel";
}

// Start capture (1010) and Set ID (IDOK) share one rectangle, so each layout shows only one of
// them.
void TestGetNewId::layouts() {
    QFETCH(int, setIdOnly);
    QFETCH(bool, startShown);
    QFETCH(QString, cancelText);
    CGetNewID dialog;
    dialog.PlaceOver(kDesktop);
    dialog.m_setIdOnly = setIdOnly;
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Input ID"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(dialog.Control(1010)->isVisible(), startShown);
    QCOMPARE(dialog.Control(IDOK)->isVisible(), !startShown);
    QCOMPARE(static_cast<QPushButton*>(dialog.Control(IDCANCEL))->text(), cancelText);
    QCOMPARE(static_cast<QPushButton*>(dialog.Control(IDOK))->text(), QStringLiteral("Set ID"));
    auto* start = static_cast<QToolButton*>(dialog.Control(1010));
    QCOMPARE(start->text(), QStringLiteral("Start capture"));
    QVERIFY(!start->icon().isNull());

    // The digit buttons are 71 pixels square on a 72-pixel pitch: x is 20, 92 or 164 and y is 92,
    // 164, 236 or 308. The history entries are 35 tall on a 36-pixel pitch, so the tenth sits at
    // 92 + 9 × 36 = 416.
    const std::pair<int, QRect> places[] = {
        {1026, {20, 21, 319, 70}},   {1017, {20, 92, 71, 71}},    {1019, {164, 92, 71, 71}},
        {1014, {20, 164, 71, 71}},   {1013, {164, 236, 71, 71}},  {1020, {20, 308, 71, 71}},
        {1022, {92, 308, 71, 71}},   {1021, {164, 308, 71, 71}},  {IDCANCEL, {20, 380, 106, 71}},
        {IDOK, {129, 380, 106, 71}}, {1010, {129, 380, 106, 71}}, {1027, {236, 92, 103, 35}},
        {1036, {236, 416, 103, 35}},
    };
    for (const auto& [id, rect] : places)
        QCOMPARE(dialog.Control(id)->geometry(), rect);
    const std::pair<int, const char*> texts[] = {{1011, "1"}, {1015, "5"}, {1019, "9"},
                                                 {1020, "0"}, {1022, "C"}, {1021, "AC"}};
    for (const auto& [id, text] : texts)
        QCOMPARE(static_cast<QPushButton*>(dialog.Control(id))->text(), QString(text));
}

// Over a 1000 × 700 window the dialog opens at (775, 95) with size 378 × 512. Confirming writes
// the frame's top-left corner to kSlotIdDialogOffset as the text x,y.
void TestGetNewId::placementAndSavedPosition() {
    CGetNewID dialog;
    dialog.PlaceOver(ComputeLayout(1000, 700, 640, 480));
    dialog.show();
    QCOMPARE(dialog.pos(), QPoint(775, 95));
    QCOMPARE(dialog.size(), QSize(378, 512));
    // The slot is set to 0,0 before closing, so the comparison below passes only if closing wrote
    // the new corner.
    g_settings.SetText(kSlotIdDialogOffset, "0,0");
    dialog.move(300, 40);
    // Start capture ends the dialog with IDOK, as Set ID does in the other layout.
    QTest::mouseClick(dialog.Control(1010), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(IDOK));
    const QPoint corner = dialog.frameGeometry().topLeft();
    QCOMPARE(QString::fromStdString(g_settings.Text(kSlotIdDialogOffset)),
             QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y()));

    // The saved place is not where it opens next time.
    CGetNewID again;
    again.PlaceOver(ComputeLayout(1000, 700, 640, 480));
    again.m_setIdOnly = 1;
    again.show();
    // The corner saved above does not change where the next dialog opens; it is again at (775,
    // 95).
    QCOMPARE(again.pos(), QPoint(775, 95));
    g_settings.SetText(kSlotIdDialogOffset, "0,0");
    QTest::mouseClick(again.Control(IDOK), Qt::LeftButton);
    QCOMPARE(again.result(), int(IDOK));
    // Set ID saves the corner too, seen as the slot no longer reading 0,0.
    QVERIFY(g_settings.Text(kSlotIdDialogOffset) != "0,0");
}

// Cancel ends the dialog with IDCANCEL and leaves the saved offset at 7,8, so only the confirming
// buttons store a position.
void TestGetNewId::cancelKeepsSavedPosition() {
    g_settings.SetText(kSlotIdDialogOffset, "7,8");
    CGetNewID dialog;
    dialog.PlaceOver(kDesktop);
    dialog.show();
    QTest::mouseClick(dialog.Control(IDCANCEL), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(IDCANCEL));
    QCOMPARE(g_settings.Text(kSlotIdDialogOffset), std::string("7,8"));
}

// DrawIdDisplay(0) leaves the 315 × 66 drawing area all white. A non-zero ID fills eight large
// cells at y 10, starting at x 20 on a 35-pixel pitch. Leading zeros draw as blanks, so 00000111
// gives five blanks followed by three 1s.
void TestGetNewId::displayDrawing() {
    QVERIFY(!GlyphSheet().isNull());
    CGetNewID dialog;
    dialog.PlaceOver(kDesktop);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.DrawIdDisplay(0);
    const QImage& image = dialog.Panel(1026)->Image();
    QVERIFY(AreaWhite(image, QRect(0, 0, 315, 66)));

    PressKeys(&dialog, "Down");  // 00000111
    for (int i = 0; i < 8; ++i) {
        const QRect cell = i < 5 ? glyph::LargeBlank() : glyph::LargeDigit(1);
        QVERIFY2(CellShows(image, 20 + 35 * i, 10, cell), qPrintable(QString::number(i)));
    }
    // With no leading zero every cell holds a digit: cell i shows digits[i].
    dialog.DrawIdDisplay(90817263);
    const char digits[] = "90817263";
    for (int i = 0; i < 8; ++i)
        QVERIFY(CellShows(image, 20 + 35 * i, 10, glyph::LargeDigit(digits[i] - '0')));
}

// Each history panel draws its entry in small cells at y 8 and x 2 + 12 × i. Leading zeros are
// blank, but an all-zero entry still shows its last 0.
void TestGetNewId::historyDrawing() {
    g_settings.SetText(kSlotIdHistory,
                       "00000000,12345678,00000333,00000444,00000555,00000666,00000777,00000888,"
                       "00000999,00000120");
    CGetNewID dialog;
    dialog.PlaceOver(kDesktop);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The dialog's paint draws every entry.
    QTRY_VERIFY(CellShows(dialog.Panel(1027)->Image(), 2 + 12 * 7, 8, glyph::SmallDigit(0)));
    const QImage& zero = dialog.Panel(1027)->Image();
    for (int i = 0; i < 7; ++i)
        QVERIFY(CellShows(zero, 2 + 12 * i, 8, glyph::SmallBlank()));
    // Entry 1 is 12345678, so cell i shows the digit i + 1.
    const QImage& full = dialog.Panel(1028)->Image();
    for (int i = 0; i < 8; ++i)
        QVERIFY(CellShows(full, 2 + 12 * i, 8, glyph::SmallDigit(i + 1)));
    // Entry 9 is 00000120: cell 4 is blank and cell 5 shows 1. Cell 7 shows 0, since a zero after
    // the first non-zero digit is drawn.
    const QImage& last = dialog.Panel(1036)->Image();
    QVERIFY(CellShows(last, 2 + 12 * 5, 8, glyph::SmallDigit(1)));
    QVERIFY(CellShows(last, 2 + 12 * 7, 8, glyph::SmallDigit(0)));
    QVERIFY(CellShows(last, 2 + 12 * 4, 8, glyph::SmallBlank()));
}

void TestGetNewId::modalRun() {
    // The keypad as its callers run it: modal, answered from the event loop.
    CGetNewID dialog;
    dialog.PlaceOver(kDesktop);
    dialog.m_setIdOnly = 0;
    // A zero-time timer fires inside exec's event loop once the dialog is shown, so
    // activeModalWidget returns the dialog by then.
    QTimer::singleShot(0, this, [] {
        QWidget* modal = QApplication::activeModalWidget();
        // QVERIFY in the lambda returns only from the lambda, but a failure is still recorded for
        // the test.
        QVERIFY(modal);
        PressKeys(modal, "1 2 3 4 5 6 7 8 Enter");
    });
    QCOMPARE(dialog.exec(), int(IDOK));
    QCOMPARE(dialog.m_id, 12345678);

    CGetNewID cancelled;
    cancelled.PlaceOver(kDesktop);
    QTimer::singleShot(0, this, [] { PressKeys(QApplication::activeModalWidget(), "5 Esc"); });
    QCOMPARE(cancelled.exec(), int(IDCANCEL));
    // Escape leaves the typed 5 in m_id; cancelling does not clear it.
    QCOMPARE(cancelled.m_id, 5);
}

QTEST_MAIN(TestGetNewId)
#include "tst_getnewid.moc"
