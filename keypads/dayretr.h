// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "keypads/keypaddialog.h"

#include <array>
#include <ctime>
#include <functional>
#include <string>

class PanelWidget;

// Today and the nine days before it on the local calendar of the moment now, each as YYYYMMDD
// (entry 0 is today). Counted in calendar days, so a daylight-saving change neither skips nor
// repeats a day.
std::array<int, 10> RecentDates(std::time_t now);

// The eight characters the date display shows for a value: its digits, then question marks.
std::string DateDisplayText(int value);

// The backup date keypad (dialog 151 "Backup / Year Month Day"): a year, a month or a day typed
// as the leading digits of YYYYMMDD, with today and the nine days before it as tappable entries.
// exec() returns IDOK or IDCANCEL; the digits typed are in m_date.
class CDayretr : public KeypadDialog {
    Q_OBJECT

public:
    // Control numbers of dialog 151.
    enum : int {
        kEntry0 = 1003,  // .. 1011 for the entries 0 to 8 (today to eight days ago)
        kAllClear = 1021,
        kClear = 1022,
        kEntry9 = 1023,  // nine days ago
        kDisplay = 1024,
        kDigit0 = 1025,
        kDigit1 = 1026,  // .. 1034 for the digits 1 to 9
    };
    static constexpr int kEntries = 10;

    // The control of date entry k (0 to 9), and the entry of a control (-1 for none).
    static constexpr int EntryControl(int k) { return k < 9 ? kEntry0 + k : kEntry9; }
    static constexpr int EntryIndex(int id) {
        return id >= kEntry0 && id < kEntry0 + 9 ? id - kEntry0 : id == kEntry9 ? 9 : -1;
    }

    explicit CDayretr(QWidget* parent = nullptr);
    ~CDayretr() override;

    int m_date = 0;                       // 0 .. 99,999,999: the digits typed, a prefix of YYYYMMDD
    std::array<int, 10> m_recentDates{};  // entry k: k days before now (YYYYMMDD), set on paint

    // Buttons, taps and keys arrive here with the control number.
    void OnCommand(int id);

    // The painted displays (public so the drawing can be checked).
    void DrawDate(int value);
    void DrawEntry(int k);

    // Where the dialog reads the time; the system clock unless a test sets another.
    void SetClock(std::function<std::time_t()> now);

protected:
    void paintEvent(QPaintEvent* event) override;
    void OnInitDialog() override;
    void OnEntryTap(int id) override;
    int& TypedNumber() override { return m_date; }
    void DrawTypedNumber(int value) override { DrawDate(value); }

private:
    std::function<std::time_t()> m_now;
};
