// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/clock.h"

class QWidget;

// What a key does in a mode of the main window.
enum class KeyAction {
    PassOn,   // the focused control gets the key
    Nothing,  // taken, and nothing happens
    StopRecording,
    TogglePlayback,
    ShowAllList,    // "ALL list", then the list of all recordings takes the focus
    ZeroHead,       // the heading is straight ahead from now (Space, 0)
    StepBack,       // one frame back
    StepForward,    // one frame on
    StepTenthOn,    // a tenth of the recording on
    StepTenthBack,  // a tenth of the recording back
    RowUp,          // the selection of the list of all recordings one row up
    RowDown,
    Erase,          // erase the selected recording once the operator has said OK
    Preset,         // a head position by hand (digits, U I O, J K L)
    ResetR,         // "ResetR": the recording starts again
    StartSequence,  // the playback ends and the patient ID keypad opens
    EditMemo,
    EditMemoOfSelection,  // the memo, when a row of the references or the ID list is selected
};

// The action of a key (Qt::Key) in a mode (0 recording, 1 ID entry, 2 review of the ID, 3 all
// recordings). Digits from the numeric keypad carry Qt::KeypadModifier.
KeyAction KeyActionFor(int mode, int key, Qt::KeyboardModifiers modifiers);

// The head-position preset of a key: 1 to 9 on the digits (top row and numeric pad), with
// U I O as 4 5 6 and J K L as 1 2 3 under 7 8 9; 0 for any other key.
int PresetForKey(int key);

// The frame a step goes to from position p of a recording of n frames (never 0 nor past its
// last frame when stepping beyond either end).
int SteppedFrame(KeyAction step, int p, int n);

// The double press of Space or 0 while recording: a press within 300 ms of the one before is the
// second of a double press. It reads the program's millisecond clock unless a test gives it
// another. UI thread only.
class DoubleSpaceRule {
public:
    using Clock = std::function<std::uint32_t()>;
    explicit DoubleSpaceRule(Clock now = TickMs) : m_now(std::move(now)) {}
    void SetClock(Clock now) { m_now = std::move(now); }

    // A press now: true when it is the second of a double press. Records it as the last press.
    bool Press();

private:
    Clock m_now;
    std::uint32_t m_lastSpaceTime = 0;  // milliseconds of the last press, 0 before the first
};

// The main window's keys, whichever of its controls has the focus: an application-wide event
// filter that acts on a key before the control sees it, and lets it through where the key has
// nothing to do in the mode. It is off while another window is active or a modal dialog or a
// menu is open over the main window, so keys typed there never reach it.
class KeyFilter : public QObject {
    Q_OBJECT

public:
    using Act = std::function<void(KeyAction action, int key)>;
    KeyFilter(QWidget* window, std::function<int()> mode, Act act, QObject* parent = nullptr);

    // True when the window takes keys now.
    bool Active() const;
    DoubleSpaceRule& DoubleSpace() { return m_doubleSpace; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    std::function<int()> m_mode;
    Act m_act;
    DoubleSpaceRule m_doubleSpace;
};
