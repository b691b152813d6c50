// SPDX-License-Identifier: GPL-3.0-or-later
// Which key does what in which mode, the presets of the keys, the frame steps and the double
// Space.
#include <QtTest>

#include "app/keyfilter.h"

// Registering KeyAction as a metatype lets it sit in QTest columns: both QList<KeyAction> in
// actions_data and the plain KeyAction column in steps_data need it.
Q_DECLARE_METATYPE(KeyAction)

class TestKeys : public QObject {
    Q_OBJECT

private slots:
    void actions_data();
    void actions();
    void presetLayout();
    void steps_data();
    void steps();
    void doubleSpace();
};

// Each row names a key and its modifiers, and gives the expected action in each of the four modes.
// The list's index is the mode number passed to KeyActionFor.
void TestKeys::actions_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // The action in modes 0 (recording), 1 (ID entry), 2 (review), 3 (all recordings).
    QTest::addColumn<QList<KeyAction>>("inMode");
    using A = KeyAction;
    // The modifiers travel as an int column, and actions() turns them back into
    // Qt::KeyboardModifiers.
    const int none = Qt::NoModifier;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none
                               << QList<A>{A::Nothing, A::Nothing, A::ShowAllList, A::Nothing};
    QTest::newRow("Enter") << int(Qt::Key_Return) << none
                           << QList<A>{A::StopRecording, A::Nothing, A::TogglePlayback,
                                       A::TogglePlayback};
    // The keypad's Enter, which carries KeypadModifier, must give the same actions as Return in
    // every mode.
    QTest::newRow("Enter of the keypad")
        << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
        << QList<A>{A::StopRecording, A::Nothing, A::TogglePlayback, A::TogglePlayback};
    QTest::newRow("Esc never closes anything")
        << int(Qt::Key_Escape) << none << QList<A>{A::Nothing, A::Nothing, A::Nothing, A::Nothing};
    QTest::newRow("Space") << int(Qt::Key_Space) << none
                           << QList<A>{A::ZeroHead, A::ZeroHead, A::TogglePlayback, A::Nothing};
    QTest::newRow("0") << int(Qt::Key_0) << none
                       << QList<A>{A::ZeroHead, A::ZeroHead, A::TogglePlayback, A::Nothing};
    // On the keypad, 0 is set apart from the other keypad digits. Plain 0 zeroes the heading or
    // toggles playback, and keypad 3 below picks a preset, but keypad 0 only passes on.
    QTest::newRow("0 of the numeric pad goes on")
        << int(Qt::Key_0) << int(Qt::KeypadModifier)
        << QList<A>{A::PassOn, A::PassOn, A::PassOn, A::PassOn};
    QTest::newRow("Left") << int(Qt::Key_Left) << none
                          << QList<A>{A::Nothing, A::Nothing, A::StepBack, A::Nothing};
    QTest::newRow("Right") << int(Qt::Key_Right) << none
                           << QList<A>{A::Nothing, A::Nothing, A::StepForward, A::Nothing};
    QTest::newRow("Up") << int(Qt::Key_Up) << none
                        << QList<A>{A::Nothing, A::Nothing, A::StepTenthOn, A::RowUp};
    QTest::newRow("Down") << int(Qt::Key_Down) << none
                          << QList<A>{A::Nothing, A::Nothing, A::StepTenthBack, A::RowDown};
    // Modifiers are part of the match: plain Right steps forward in review, but with Shift it
    // gives Nothing in every mode.
    QTest::newRow("Shift+Right does nothing in review")
        << int(Qt::Key_Right) << int(Qt::ShiftModifier)
        << QList<A>{A::Nothing, A::Nothing, A::Nothing, A::Nothing};
    QTest::newRow("Delete") << int(Qt::Key_Delete) << none
                            << QList<A>{A::Nothing, A::Nothing, A::Nothing, A::Erase};
    // Preset keys act only in recording and ID entry; in review and the list of all recordings
    // they pass on.
    QTest::newRow("7") << int(Qt::Key_7) << none
                       << QList<A>{A::Preset, A::Preset, A::PassOn, A::PassOn};
    QTest::newRow("3 of the numeric pad") << int(Qt::Key_3) << int(Qt::KeypadModifier)
                                          << QList<A>{A::Preset, A::Preset, A::PassOn, A::PassOn};
    QTest::newRow("U") << int(Qt::Key_U) << none
                       << QList<A>{A::Preset, A::Preset, A::PassOn, A::PassOn};
    QTest::newRow("F1") << int(Qt::Key_F1) << none
                        << QList<A>{A::ResetR, A::StartSequence, A::StartSequence,
                                    A::StartSequence};
    QTest::newRow("F2") << int(Qt::Key_F2) << none
                        << QList<A>{A::StopRecording, A::Nothing, A::EditMemoOfSelection,
                                    A::EditMemo};
    QTest::newRow("any other key goes on")
        << int(Qt::Key_A) << none << QList<A>{A::PassOn, A::PassOn, A::PassOn, A::PassOn};
}

// The loop checks all four modes for one row. The message carries the mode, so a failure shows
// which column of the list was wrong.
void TestKeys::actions() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QList<KeyAction>, inMode);
    for (int mode = 0; mode < 4; ++mode)
        QVERIFY2(KeyActionFor(mode, key, Qt::KeyboardModifiers(modifiers)) == inMode[mode],
                 qPrintable(QStringLiteral("mode %1").arg(mode)));
}

// 7 8 9 over U I O over J K L, as on the numeric pad.
void TestKeys::presetLayout() {
    // rows[r][c] and pad[r][c] line up cell for cell. For example, L at row 2, column 2 must give
    // preset 3, and U at row 1, column 0 must give preset 4.
    const int rows[3][3] = {{Qt::Key_7, Qt::Key_8, Qt::Key_9},
                            {Qt::Key_U, Qt::Key_I, Qt::Key_O},
                            {Qt::Key_J, Qt::Key_K, Qt::Key_L}};
    const int pad[3][3] = {{7, 8, 9}, {4, 5, 6}, {1, 2, 3}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            QCOMPARE(PresetForKey(rows[r][c]), pad[r][c]);
            // Qt's digit key codes run consecutively from Key_0, so Key_0 + n is the code of digit
            // n, and each digit must map to itself.
            QCOMPARE(PresetForKey(Qt::Key_0 + pad[r][c]), pad[r][c]);
        }
    // A result of 0 means "no preset", both for 0 and for a key outside the grid such as P.
    QCOMPARE(PresetForKey(Qt::Key_0), 0);
    QCOMPARE(PresetForKey(Qt::Key_P), 0);
}

// Each row gives the step, the current position, the frame count N and the frame expected.
void TestKeys::steps_data() {
    QTest::addColumn<KeyAction>("step");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("frame");
    QTest::newRow("one back") << KeyAction::StepBack << 10 << 300 << 9;
    QTest::newRow("back from frame 0 gives 1") << KeyAction::StepBack << 0 << 300 << 1;
    QTest::newRow("one on") << KeyAction::StepForward << 10 << 300 << 11;
    QTest::newRow("on from the last frame stays on it")
        << KeyAction::StepForward << 299 << 300 << 299;
    QTest::newRow("on past the end gives N - 5") << KeyAction::StepForward << 300 << 300 << 295;
    // A tenth of 300 frames is 30, so 100 goes to 130. From 280 the sum 310 passes the end and
    // gives N - 5 = 295. From 270 the sum lands on exactly N = 300 and gives 299 instead.
    QTest::newRow("a tenth on") << KeyAction::StepTenthOn << 100 << 300 << 130;
    QTest::newRow("a tenth on past the end") << KeyAction::StepTenthOn << 280 << 300 << 295;
    QTest::newRow("a tenth on to exactly N") << KeyAction::StepTenthOn << 270 << 300 << 299;
    QTest::newRow("a tenth back") << KeyAction::StepTenthBack << 100 << 300 << 70;
    // 20 - 30 = -10 is below the start, so the result is clamped to frame 1, the same as stepping
    // back from frame 0.
    QTest::newRow("a tenth back near the start gives 1")
        << KeyAction::StepTenthBack << 20 << 300 << 1;
}

void TestKeys::steps() {
    QFETCH(KeyAction, step);
    QFETCH(int, position);
    QFETCH(int, frames);
    QFETCH(int, frame);
    QCOMPARE(SteppedFrame(step, position, frames), frame);
}

// Two presses 250 ms apart are a double press; 350 ms apart are not; the first ever is not.
void TestKeys::doubleSpace() {
    // The lambda captures now by reference, so the rule reads whatever value the loop stores
    // before each Press.
    std::uint32_t now = 0;
    DoubleSpaceRule rule([&now] { return now; });
    // Each pair is a press time and whether that press counts as a double. 5250 is 250 after 5000,
    // and 5899 is 299 after 5600, so both are doubles; 5600 is 350 after 5250, so it is not. After
    // the wrap, 0x20 - 0xFFFFFF00 in uint32 is 0x120, or 288 ms, so that press counts as a double.
    const std::pair<std::uint32_t, bool> presses[] = {{5000, false},
                                                      {5250, true},
                                                      {5600, false},
                                                      {5899, true},
                                                      // The millisecond clock wraps around.
                                                      {0xFFFFFF00u, false},
                                                      {0x20, true}};
    for (const auto& [at, twice] : presses) {
        now = at;
        QCOMPARE(rule.Press(), twice);
    }
}

// Only free functions and the clock rule are tested, so a QCoreApplication without widgets is
// enough.
QTEST_GUILESS_MAIN(TestKeys)
#include "tst_keys.moc"
