// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include <functional>
#include <span>

#include "mainwindow/layoutcalc.h"

struct ButtonSpec;

class PanelWidget;

// What the keypads share: keys reach the keypad before the focused button sees them, the digits,
// "C" and "AC" type the keypad's number, Enter and the dialog's accept and reject reach its OK and
// Cancel, and the painted entries (recent IDs, recent dates) take taps, unlike the window's
// painted panels.
class KeypadDialog : public QDialog {
    Q_OBJECT

public:
    using QDialog::QDialog;
    ~KeypadDialog() override;

    // A control of the keypad by its number (its objectName), or null; a painted one as such.
    QWidget* Control(int id) const;
    PanelWidget* Panel(int id) const;

    // The main window's layout, which a keypad that opens over the window is placed by.
    void PlaceOver(const LayoutResult& windowLayout) { m_windowLayout = windowLayout; }

public slots:
    // OK and Cancel as the keypad's own commands (IDOK, IDCANCEL).
    void accept() override;
    void reject() override;

protected:
    // The control numbers the shared keys press on a keypad: "0", "1" (the digits 1 to 9 follow
    // it), "C" and "AC".
    struct KeypadKeys {
        int digit0;
        int digit1;
        int clear;
        int allClear;
    };
    // The family's frame: no close box (the keypad ends only by confirming or cancelling), its
    // font and the buttons, each reaching onCommand, which the shared keys reach too.
    void SetUpKeypad(std::span<const ButtonSpec> buttons, const KeypadKeys& keys,
                     const std::function<void(int id)>& onCommand);
    // A painted display of this control number at place.
    PanelWidget* AddDisplay(int id, const QRect& place);
    // The keys every keypad shares: the digits (J K L / U I O as 1 2 3 / 4 5 6, the numeric pad),
    // Backspace and Clear as "C", Delete as "AC", Enter as OK. True when the key was one of them.
    bool HandleFamilyKey(int key);
    // The digit, "C" and "AC" commands on the keypad's number: a digit is appended (a ninth digit
    // and a leading zero are ignored), "C" drops the last digit, "AC" clears it; the number is
    // drawn again after each but an ignored digit. True when id was one of them.
    bool HandleTypingCommand(int id);
    // The number the keypad types (an ID, a date's digits), and its display.
    virtual int& TypedNumber() = 0;
    virtual void DrawTypedNumber(int value) = 0;
    // Runs once, when the dialog is first shown.
    virtual void OnInitDialog() = 0;
    // True when the key belongs to the keypad (it is then consumed, even when ignored). The
    // shared keys unless a keypad has more.
    virtual bool HandleKey(int key) { return HandleFamilyKey(key); }
    // A tap on the entry with this control number; a keypad without entries has none.
    virtual void OnEntryTap(int /*id*/) {}
    const LayoutResult& WindowLayout() const { return m_windowLayout; }
    // A painted entry of this control number at place, taking taps.
    PanelWidget* AddEntry(int id, const QRect& place);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void TypeDigit(int d);

    KeypadKeys m_keys{};
    LayoutResult m_windowLayout;  // the window's layout when the keypad was made (UI thread)
    std::function<void(int id)> m_onCommand;
    bool m_initialised = false;
    bool m_filtering = false;  // installed on the application while shown
};
