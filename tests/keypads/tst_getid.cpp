// SPDX-License-Identifier: GPL-3.0-or-later
// The new-ID keypad of the ID change: the current ID above, the new one typed below.
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "keypads/getid.h"
#include "mainwindow/glyphs.h"
#include "mainwindow/panelwidget.h"
#include "platform/messageseam.h"
#include "support/keyscript.h"

namespace {
// Whether the last of the eight cells of a display shows the glyph cell (its neighbours overlap
// the others).
bool LastCellShows(const QImage& image, const QRect& cell) {
    const QImage want = GlyphSheet().copy(cell).convertToFormat(QImage::Format_RGB32);
    return image.copy(3 + 30 * 7, 10, cell.width(), cell.height())
               .convertToFormat(QImage::Format_RGB32) == want;
}
}  // namespace

class TestGetId : public QObject {
    Q_OBJECT

private slots:
    void editing();
    void keys_data();
    void keys();
    void keysReachTheKeypadThroughAFocusedButton();
    void frame();
    void endings_data();
    void endings();
    void displays();
};

// Opening with 123: "C" twice leaves 1 below and 123 above; a ninth digit and a leading 0 are
// ignored; "AC" empties the new ID.
void TestGetId::editing() {
    CGetID keypad;
    keypad.m_newId = 123;
    keypad.show();
    QVERIFY(QTest::qWaitForWindowExposed(&keypad));
    QCOMPARE(keypad.m_oldId, 123);
    QTest::mouseClick(keypad.Control(CGetID::kClear), Qt::LeftButton);
    QTest::keyClick(&keypad, Qt::Key_Backspace);
    QCOMPARE(keypad.m_newId, 1);
    QCOMPARE(keypad.m_oldId, 123);
    for (char c : QByteArray("23456789"))
        QTest::keyClick(&keypad, c);
    QCOMPARE(keypad.m_newId, 12345678);
    QTest::mouseClick(keypad.Control(CGetID::kAllClear), Qt::LeftButton);
    QCOMPARE(keypad.m_newId, 0);
    QTest::keyClick(&keypad, '0');
    QCOMPARE(keypad.m_newId, 0);
    QTest::mouseClick(keypad.Control(CGetID::kDigit1 + 6), Qt::LeftButton);  // "7"
    QTest::keyClick(&keypad, Qt::Key_Delete);
    QCOMPARE(keypad.m_newId, 0);
}

// The keys of the family's table, Enter ending with IDOK; Up and Down are not the keypad's.
void TestGetId::keys_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("newId");
    QTest::addColumn<int>("result");  // 0 while the dialog stays open

    // The dialog opens on 123.
    QTest::newRow("Backspace is C") << "Back" << 12 << 0;
    QTest::newRow("Clear is C") << "Clear Clear" << 1 << 0;
    QTest::newRow("C on 0 stays 0") << "Del Clear" << 0 << 0;
    QTest::newRow("Delete is AC") << "Del" << 0 << 0;
    QTest::newRow("0 after AC does nothing") << "Del 0 0" << 0 << 0;
    QTest::newRow("1 then 0 gives 10") << "Del 1 0" << 10 << 0;
    QTest::newRow("digits of the main row") << "Del 9 8 7 6 5 4 3 2" << 98765432 << 0;
    QTest::newRow("ninth digit ignored") << "Del 1 2 3 4 5 6 7 8 9" << 12345678 << 0;
    QTest::newRow("J K L U I O") << "Del J K L U I O" << 123456 << 0;
    QTest::newRow("J K L U I O appended") << "O I" << 12365 << 0;
    QTest::newRow("numeric pad") << "Del kp7 kp8 kp9 kp0 kp4 kp5 kp6 kp1" << 78904561 << 0;
    QTest::newRow("Up and Down are not the keypad's") << "Back Up Down" << 12 << 0;
    QTest::newRow("Enter of the numeric pad") << "Enter" << 123 << int(IDOK);
    QTest::newRow("Return") << "Del 4 2 Return 5" << 42 << int(IDOK);
    QTest::newRow("Escape") << "Back Esc" << 12 << int(IDCANCEL);
}

void TestGetId::keys() {
    QFETCH(QString, script);
    QFETCH(int, newId);
    QFETCH(int, result);
    CGetID keypad;
    keypad.m_newId = 123;
    keypad.show();
    QVERIFY(QTest::qWaitForWindowExposed(&keypad));
    PressKeys(&keypad, script);
    QCOMPARE(keypad.m_newId, newId);
    QCOMPARE(keypad.m_oldId, 123);
    QCOMPARE(keypad.isVisible(), result == 0);
    if (result != 0)
        QCOMPARE(keypad.result(), result);
}

// A button that has the focus (tapped, or reached by Tab) does not take the keypad's keys.
void TestGetId::keysReachTheKeypadThroughAFocusedButton() {
    CGetID keypad;
    keypad.m_newId = 123;
    keypad.show();
    QVERIFY(QTest::qWaitForWindowExposed(&keypad));
    QWidget* button = keypad.Control(CGetID::kDigit1 + 4);  // "5"
    button->setFocus();
    PressKeys(button, "Del 2 0 J Clear K");
    QCOMPARE(keypad.m_newId, 202);
    PressKeys(button, "Enter");
    QVERIFY(!keypad.isVisible());
    QCOMPARE(keypad.result(), int(IDOK));
    QCOMPARE(keypad.m_newId, 202);
}

// The family's frame: a caption without a close box (the keypad ends only by its buttons and
// keys), the title and the fixed size.
void TestGetId::frame() {
    CGetID keypad;
    keypad.show();
    QVERIFY(QTest::qWaitForWindowExposed(&keypad));
    QCOMPARE(keypad.objectName(), QStringLiteral("149"));
    QCOMPARE(keypad.windowTitle(), QStringLiteral("Input NEW ID"));
    const Qt::WindowFlags flags = keypad.windowFlags();
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(!(flags & Qt::WindowCloseButtonHint));
    QVERIFY(!(flags & Qt::WindowSystemMenuHint));
    QCOMPARE(keypad.size(), QSize(313, 521));
}

void TestGetId::endings_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(IDOK);
    QTest::newRow("Enter of the pad") << int(Qt::Key_Enter) << int(IDOK);
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(IDCANCEL);
}

void TestGetId::endings() {
    QFETCH(int, key);
    QFETCH(int, result);
    CGetID keypad;
    keypad.m_newId = 42;
    QTimer::singleShot(50, &keypad, [&] { QTest::keyClick(&keypad, Qt::Key(key)); });
    QCOMPARE(keypad.exec(), result);
    QCOMPARE(keypad.m_newId, 42);
}

// The current ID's display always shows its last digit (an ID of 0 reads "0"); the new ID's
// shows nothing for 0.
void TestGetId::displays() {
    QVERIFY(!GlyphSheet().isNull());
    CGetID keypad;
    keypad.m_newId = 0;
    keypad.show();
    QVERIFY(QTest::qWaitForWindowExposed(&keypad));
    auto image = [&](int id) { return static_cast<PanelWidget*>(keypad.Control(id))->Image(); };
    QVERIFY(LastCellShows(image(CGetID::kOldIdDisplay), glyph::LargeDigit(0)));
    QVERIFY(LastCellShows(image(CGetID::kNewIdDisplay), glyph::LargeBlank()));
    QTest::keyClick(&keypad, '3');
    QVERIFY(LastCellShows(image(CGetID::kNewIdDisplay), glyph::LargeDigit(3)));
    QVERIFY(LastCellShows(image(CGetID::kOldIdDisplay), glyph::LargeDigit(0)));
}

QTEST_MAIN(TestGetId)
#include "tst_getid.moc"
