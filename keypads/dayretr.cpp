// SPDX-License-Identifier: GPL-3.0-or-later
#include "keypads/dayretr.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

#include <chrono>
#include <cstdio>

#include "keypads/keypaddigits.h"
#include "mainwindow/glyphs.h"
#include "mainwindow/panelwidget.h"
#include "platform/messageseam.h"

namespace {
// Keypad buttons of dialog 151 with their places (client pixels).
constexpr ButtonSpec kButtons[] = {
    {1032, "7", 20, 92, 71, 71},
    {1033, "8", 92, 92, 71, 71},
    {1034, "9", 164, 92, 71, 71},
    {1029, "4", 20, 164, 71, 71},
    {1030, "5", 92, 164, 71, 71},
    {1031, "6", 164, 164, 71, 71},
    {1026, "1", 20, 236, 71, 71},
    {1027, "2", 92, 236, 71, 71},
    {1028, "3", 164, 236, 71, 71},
    {1025, "0", 20, 308, 71, 71},
    {1022, "C", 92, 308, 71, 71},
    {1021, "AC", 164, 308, 71, 71},
    {IDCANCEL, "Cancel", 20, 380, 106, 71},
    {IDOK, "OK", 129, 380, 106, 71},
};

// Packs a date into one decimal YYYYMMDD number: year Y, month 3 and day 5 give Y * 10000 + 300 +
// 5.
int DateNumber(const std::chrono::year_month_day& date) {
    return int(date.year()) * 10000 + int(unsigned(date.month())) * 100 + int(unsigned(date.day()));
}
}  // namespace

std::array<int, 10> RecentDates(std::time_t now) {
    using namespace std::chrono;
    // localtime_r gives the local calendar fields, with tm_year counted from 1900 and tm_mon from
    // 0, hence the +1900 and +1 below.
    std::tm local{};
    localtime_r(&now, &local);
    const sys_days today =
        year_month_day(year(local.tm_year + 1900), month(unsigned(local.tm_mon + 1)),
                       day(unsigned(local.tm_mday)));
    std::array<int, 10> dates{};
    // Subtracting whole days from sys_days and converting back to year_month_day carries the steps
    // across month and year boundaries.
    for (int k = 0; k < int(dates.size()); ++k)
        dates[k] = DateNumber(year_month_day(today - days(k)));
    return dates;
}

std::string DateDisplayText(int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d????????", value);
    return std::string(text, 8);
}

CDayretr::CDayretr(QWidget* parent)
    : KeypadDialog(parent), m_now([] { return std::time(nullptr); }) {
    setObjectName(QStringLiteral("151"));
    setWindowTitle(QStringLiteral("Backup / Year Month Day"));
    SetUpKeypad(kButtons, {kDigit0, kDigit1, kClear, kAllClear}, [this](int id) { OnCommand(id); });
    AddDisplay(kDisplay, QRect(20, 21, 319, 70));

    // The ten entries form one column 36 pixels apart, so entry 0 starts at y 92 and entry 9 at y
    // 416.
    for (int k = 0; k < kEntries; ++k)
        AddEntry(EntryControl(k), QRect(236, 92 + 36 * k, 103, 35));
}

CDayretr::~CDayretr() = default;

void CDayretr::SetClock(std::function<std::time_t()> now) {
    m_now = std::move(now);
}

void CDayretr::OnInitDialog() {
    // Left of where the ID keypad opens, over the video.
    move(WindowLayout().clientWidth / 2 - 137, WindowLayout().clientHeight / 2 - 255);
    resize(378, 512);
}

// Only taps on the ten date entries go on to OnCommand; taps anywhere else are ignored.
void CDayretr::OnEntryTap(int id) {
    if (EntryIndex(id) >= 0)
        OnCommand(id);
}

// Digits, C and AC are handled by the shared typing handler first; what remains is an entry pick
// or closing the dialog.
void CDayretr::OnCommand(int id) {
    if (HandleTypingCommand(id))
        return;
    const int entry = EntryIndex(id);
    if (entry >= 0) {
        // The list used here is the one from the last paint, so a pick matches the dates currently
        // shown on the entries.
        m_date = m_recentDates[entry];
        DrawDate(m_date);
    } else if (id == IDOK || id == IDCANCEL) {
        // Closes the dialog with IDOK or IDCANCEL as the result, leaving m_date as it is.
        done(id);
    }
}

// Clears the display, then draws eight large glyphs 35 pixels apart: each digit of the value, and
// a question mark where no digit has been typed yet.
void CDayretr::DrawDate(int value) {
    PanelWidget* display = Panel(kDisplay);
    QImage& image = PanelImage(display);
    {
        QPainter p(&image);
        p.fillRect(0, 0, 315, 66, Qt::white);
    }
    const std::string text = DateDisplayText(value);
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        const QRect cell =
            c >= '0' && c <= '9' ? glyph::LargeDigit(c - '0') : glyph::LargeQuestion();
        DrawGlyphAnd(image, 20 + 35 * i, 10, cell);
    }
    display->Changed();
}

void CDayretr::DrawEntry(int k) {
    PanelWidget* entry = Panel(EntryControl(k));
    QImage& image = PanelImage(entry);
    {
        QPainter p(&image);
        p.fillRect(0, 0, 98, 33, Qt::white);
    }
    char text[16];
    // %08d pads with leading zeros, so every date up to eight digits fills exactly eight cells.
    std::snprintf(text, sizeof text, "%08d", m_recentDates[k]);
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        const QRect cell = c >= '0' && c <= '9' ? glyph::SmallDigit(c - '0') : glyph::SmallBlank();
        DrawGlyphAnd(image, 2 + 12 * i, 5, cell);
    }
    entry->Changed();
}

void CDayretr::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // A button redrawing itself (press, hover, focus) passes through here too; only a paint of
    // the dialog's own surface counts, or a cleared date would turn into today at once.
    QRegion own = event->region();
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            own -= child->geometry();
    if (own.isEmpty())
        return;
    // One reading of the clock, so today and the list agree even across midnight.
    const std::time_t now = m_now();
    m_recentDates = RecentDates(now);
    // A date cleared and left empty becomes today again.
    if (m_date == 0)
        m_date = m_recentDates[0];
    DrawDate(m_date);
    for (int k = 0; k < kEntries; ++k)
        DrawEntry(k);
}
