// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "keypads/keypaddialog.h"

class PanelWidget;

// The new-ID keypad (dialog 149 "Input NEW ID") of the ID change: the recording's current ID
// above the ID being typed, which starts as a copy of it. The caller sets m_newId to the current
// ID, runs exec() (IDOK or IDCANCEL) and reads m_newId.
class CGetID : public KeypadDialog {
    Q_OBJECT

public:
    enum : int {
        kDigit1 = 1011,  // .. 1019 for the digits 1 to 9
        kDigit0 = 1020,
        kAllClear = 1021,
        kClear = 1022,
        kNewIdDisplay = 1026,
        kOldIdDisplay = 1042,
    };

    explicit CGetID(QWidget* parent = nullptr);
    ~CGetID() override;

    int m_oldId = 0;  // the recording's ID, shown above (set from m_newId when the dialog opens)
    int m_newId = 0;  // 0 .. 99,999,999: the ID being typed

    void OnCommand(int id);
    // A value of 100,000,000 or more is the current ID (its display); below, the new one.
    void DrawIdValue(int value);

protected:
    void OnInitDialog() override;
    int& TypedNumber() override { return m_newId; }
    void DrawTypedNumber(int value) override { DrawIdValue(value); }
};
