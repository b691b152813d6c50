// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/keyfilter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

#include "keypads/keypaddigits.h"

// std::max turns any negative result of KeypadDigit into 0, the value for "no preset".
int PresetForKey(int key) {
    // The keypad's digits, 0 not being a preset.
    return std::max(0, KeypadDigit(key));
}

// Outside modes 0 to 3 every key goes to the focused control.
KeyAction KeyActionFor(int mode, int key, Qt::KeyboardModifiers modifiers) {
    if (mode < 0 || mode > 3)
        return KeyAction::PassOn;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool keypad = modifiers & Qt::KeypadModifier;
    switch (key) {
        case Qt::Key_Backspace:
            return mode == 2 ? KeyAction::ShowAllList : KeyAction::Nothing;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return mode == 0   ? KeyAction::StopRecording
                   : mode == 1 ? KeyAction::Nothing
                               : KeyAction::TogglePlayback;
        case Qt::Key_Escape:
            return KeyAction::Nothing;
        // A top-row 0 falls through and acts like Space (zero the head, toggle playback, or
        // nothing). The keypad 0 passes on here, before the preset check below is reached.
        case Qt::Key_0:
            // The numeric pad's 0 is no key of the window.
            if (keypad)
                return KeyAction::PassOn;
            [[fallthrough]];
        case Qt::Key_Space:
            return mode <= 1   ? KeyAction::ZeroHead
                   : mode == 2 ? KeyAction::TogglePlayback
                               : KeyAction::Nothing;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            // In mode 3 Up and Down move the list row even with Shift, while Left and Right do
            // nothing. Frame steps exist only in mode 2 without Shift.
            if (mode == 3 && (key == Qt::Key_Up || key == Qt::Key_Down))
                return key == Qt::Key_Up ? KeyAction::RowUp : KeyAction::RowDown;
            if (mode != 2 || shift)
                return KeyAction::Nothing;
            return key == Qt::Key_Left    ? KeyAction::StepBack
                   : key == Qt::Key_Right ? KeyAction::StepForward
                   : key == Qt::Key_Up    ? KeyAction::StepTenthOn
                                          : KeyAction::StepTenthBack;
        case Qt::Key_Delete:
            return mode == 3 ? KeyAction::Erase : KeyAction::Nothing;
        case Qt::Key_F1:
            return mode == 0 ? KeyAction::ResetR : KeyAction::StartSequence;
        case Qt::Key_F2:
            return mode == 0   ? KeyAction::StopRecording
                   : mode == 1 ? KeyAction::Nothing
                   : mode == 2 ? KeyAction::EditMemoOfSelection
                               : KeyAction::EditMemo;
        default:
            break;
    }
    // Preset keys act only in modes 0 and 1; in review and in the full list they pass to the
    // focused control, for example as text.
    if (PresetForKey(key) > 0)
        return mode <= 1 ? KeyAction::Preset : KeyAction::PassOn;
    return KeyAction::PassOn;
}

// Worked examples with n = 100: from p = 95, StepTenthOn gives 105, which is above n, so the
// result is 95. From p = 3, StepTenthBack gives -7, so the result is 1. k == 100 becomes 99. Any
// non-step action returns p unchanged. With n < 10 a tenth step moves 0 frames.
int SteppedFrame(KeyAction step, int p, int n) {
    int k = p;
    switch (step) {
        case KeyAction::StepBack:
            k = p - 1;
            break;
        case KeyAction::StepForward:
            k = p + 1;
            break;
        case KeyAction::StepTenthOn:
            k = p + n / 10;
            break;
        case KeyAction::StepTenthBack:
            k = p - n / 10;
            break;
        default:
            return p;
    }
    if (k < 0)
        return 1;
    if (k > n)
        return n - 5;
    // Frame n is past the last one.
    return k == n ? n - 1 : k;
}

// The first press is never a double press, because the stored time is 0. The unsigned subtraction
// keeps the difference right across a wrap of the 32-bit clock. Each press is recorded, so with
// presses at 1000, 1250 and 1500 ms both the second and the third count as double presses.
bool DoubleSpaceRule::Press() {
    const std::uint32_t now = m_now();
    const bool twice = m_lastSpaceTime != 0 && now - m_lastSpaceTime < 300;
    m_lastSpaceTime = now;
    return twice;
}

KeyFilter::KeyFilter(QWidget* window, std::function<int()> mode, Act act, QObject* parent)
    : QObject(parent), m_window(window), m_mode(std::move(mode)), m_act(std::move(act)) {}

bool KeyFilter::Active() const {
    // A popup such as a menu, or a modal dialog other than the window itself, turns the filter
    // off.
    if (!m_window->isActiveWindow() || QApplication::activePopupWidget())
        return false;
    QWidget* modal = QApplication::activeModalWidget();
    return !modal || modal == m_window;
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() || !Active())
        return QObject::eventFilter(watched, event);
    // Only keys aimed at the window or one of its controls.
    auto* widget = static_cast<QWidget*>(watched);
    // Keys aimed at widgets of other top-level windows are left alone.
    if (widget->window() != m_window)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const KeyAction action = KeyActionFor(m_mode(), key->key(), key->modifiers());
    // PassOn lets the event continue to the control. Every other action, including Nothing, is
    // consumed, so the focused control never sees the key.
    if (action == KeyAction::PassOn)
        return false;
    m_act(action, key->key());
    return true;
}
