// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "keypads/keypaddialog.h"

class PanelWidget;

// The patient ID keypad (dialog 150 "Input ID"): eight large digits, the keypad, and the ten most
// recent IDs as tappable entries. Opened before a capture ("Start capture" / "SET ID") or by
// "setid" ("Set ID" / "Cancel"). exec() returns IDOK or IDCANCEL; the ID is in m_id.
class CGetNewID : public KeypadDialog {
    Q_OBJECT

public:
    // Control numbers of dialog 150.
    enum : int {
        kStartCapture = 1010,
        kDigit1 = 1011,  // .. 1019 for the digits 1 to 9
        kDigit0 = 1020,
        kAllClear = 1021,
        kClear = 1022,
        kDisplay = 1026,
        kHistory0 = 1027,  // .. 1036 for the history entries 0 to 9
    };

    explicit CGetNewID(QWidget* parent = nullptr);
    ~CGetNewID() override;

    int m_id = 0;             // 0 .. 99,999,999: the ID being typed; set by the caller, read after
    int m_setIdOnly = 0;      // 0: start-capture layout; otherwise the set-ID layout
    int m_historyCursor = 0;  // 0 .. 10: position of Up/Down in the history; 0 = none chosen

    // Buttons, taps and keys arrive here with the control number.
    void OnCommand(int id);

    // The painted display and history entries (public so the drawing can be checked).
    void DrawIdDisplay(int value);
    void DrawHistoryEntry(int control, int value);

signals:
    // The ID display was drawn anew: a key was taken (the window zeroes the heading then).
    void IdDisplayDrawn();

protected:
    void paintEvent(QPaintEvent* event) override;
    void OnInitDialog() override;
    bool HandleKey(int key) override;
    void OnEntryTap(int id) override;
    int& TypedNumber() override { return m_id; }
    void DrawTypedNumber(int value) override { DrawIdDisplay(value); }

private:
    void LoadHistoryEntry(int k);
    void HistoryBack();
    void HistoryForward();
    void Confirm();
    void SavePosition();
};
