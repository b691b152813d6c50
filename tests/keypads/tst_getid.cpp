// The new-ID keypad of the ID change: the current ID above, the new one typed below.
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "keypads/getid.h"
#include "mainwindow/glyphs.h"
#include "mainwindow/panelwidget.h"
#include "platform/messageseam.h"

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
