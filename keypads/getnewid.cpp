// SPDX-License-Identifier: GPL-3.0-or-later
#include "keypads/getnewid.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cstdio>

#include "keypads/keypaddigits.h"
#include "library/idhistory.h"
#include "mainwindow/glyphs.h"
#include "mainwindow/panelwidget.h"
#include "platform/messageseam.h"
#include "settings/settings.h"

namespace {
// Keypad buttons of dialog 150 with their places (client pixels).
constexpr ButtonSpec kButtons[] = {
    {1017, "7", 20, 92, 71, 71},
    {1018, "8", 92, 92, 71, 71},
    {1019, "9", 164, 92, 71, 71},
    {1014, "4", 20, 164, 71, 71},
    {1015, "5", 92, 164, 71, 71},
    {1016, "6", 164, 164, 71, 71},
    {1011, "1", 20, 236, 71, 71},
    {1012, "2", 92, 236, 71, 71},
    {1013, "3", 164, 236, 71, 71},
    {1020, "0", 20, 308, 71, 71},
    {1022, "C", 92, 308, 71, 71},
    {1021, "AC", 164, 308, 71, 71},
    {IDCANCEL, "Cancel", 20, 380, 106, 71},
    {IDOK, "Set ID", 129, 380, 106, 71},
};

}  // namespace

// The buttons reach OnCommand with their control numbers, and the shared keys press kDigit0,
// kDigit1 + d - 1, kClear and kAllClear through the same path.
CGetNewID::CGetNewID(QWidget* parent) : KeypadDialog(parent) {
    setObjectName(QStringLiteral("150"));
    setWindowTitle(QStringLiteral("Input ID"));
    SetUpKeypad(kButtons, {kDigit0, kDigit1, kClear, kAllClear}, [this](int id) { OnCommand(id); });
    AddDisplay(kDisplay, QRect(20, 21, 319, 70));

    // "Start capture" sits exactly where "Set ID" (IDOK) sits; OnInitDialog shows only one of the
    // two, and both end in Confirm.
    auto* start = new QToolButton(this);
    start->setObjectName(QString::number(kStartCapture));
    start->setText(QStringLiteral("Start capture"));
    start->setToolTip(start->text());
    start->setGeometry(129, 380, 106, 71);
    // Without a loadable icon the button keeps its plain text.
    const QIcon startIcon(QStringLiteral(":/bitmaps/139.png"));
    if (!startIcon.isNull()) {
        start->setIcon(startIcon);
        start->setIconSize(QSize(106, 71));
        start->setAutoRaise(true);
        start->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    connect(start, &QToolButton::clicked, this, [this] { OnCommand(kStartCapture); });

    // Ten entries in a column 36 pixels apart: entry k is at y = 92 + 36 k, so entry 9 spans 416
    // to 451, beside the keypad's bottom rows.
    for (int k = 0; k < kIdHistoryEntries; ++k)
        AddEntry(kHistory0 + k, QRect(236, 92 + 36 * k, 103, 35));
}

CGetNewID::~CGetNewID() = default;

void CGetNewID::OnInitDialog() {
    // m_setIdOnly must be set before the first show, since OnInitDialog runs only once.
    const bool startCapture = m_setIdOnly == 0;
    Control(IDOK)->setVisible(!startCapture);
    Control(kStartCapture)->setVisible(startCapture);
    // Only the label changes; the button still sends IDCANCEL, so it closes without saving the
    // position.
    if (startCapture)
        static_cast<QPushButton*>(Control(IDCANCEL))->setText(QStringLiteral("SET ID"));
    // Beside the main window's video, whatever position was saved last time.
    move(WindowLayout().clientWidth / 2 + 275, WindowLayout().clientHeight / 2 - 255);
    resize(378, 512);
}

// Taps on any other painted panel, such as the ID display, are ignored.
void CGetNewID::OnEntryTap(int id) {
    if (id >= kHistory0 && id < kHistory0 + kIdHistoryEntries)
        OnCommand(id);
}

// Up and Down are consumed even at the ends of the history.
bool CGetNewID::HandleKey(int key) {
    switch (key) {
        case Qt::Key_Up:
            HistoryBack();
            return true;
        case Qt::Key_Down:
            HistoryForward();
            return true;
        default:
            return HandleFamilyKey(key);
    }
}

void CGetNewID::OnCommand(int id) {
    // Digits, "C" and "AC" are handled by the shared keypad code, which edits m_id and redraws it.
    if (HandleTypingCommand(id))
        return;
    if (id >= kHistory0 && id < kHistory0 + kIdHistoryEntries) {
        LoadHistoryEntry(id - kHistory0);
    } else if (id == kStartCapture || id == IDOK) {
        Confirm();
    } else if (id == IDCANCEL) {
        done(IDCANCEL);
    }
}

// Loading an entry replaces the typed number, so further digits are appended to the chosen ID.
void CGetNewID::LoadHistoryEntry(int k) {
    // A hand-edited negative entry is no patient ID.
    m_id = std::max(0, IdHistoryEntry(g_settings.Text(kSlotIdHistory), k));
    DrawIdDisplay(m_id);
}

// The cursor counts from 1 and loads entry cursor - 1: from 3, Up goes to 2 and loads entry 1;
// from 1 it drops to 0 and loads nothing, leaving the display as it was.
void CGetNewID::HistoryBack() {
    --m_historyCursor;
    if (m_historyCursor <= 0) {
        m_historyCursor = 0;
        return;
    }
    LoadHistoryEntry(m_historyCursor - 1);
}

// Capped at 10, so repeated Down keeps reloading entry 9; from 0 it loads entry 0.
void CGetNewID::HistoryForward() {
    m_historyCursor = std::min(m_historyCursor + 1, kIdHistoryEntries);
    LoadHistoryEntry(m_historyCursor - 1);
}

void CGetNewID::Confirm() {
    SavePosition();
    done(IDOK);
}

void CGetNewID::SavePosition() {
    // The frame's corner, title bar included, stored as text such as "915,105".
    const QPoint corner = frameGeometry().topLeft();
    char text[48];
    std::snprintf(text, sizeof text, "%d,%d", corner.x(), corner.y());
    g_settings.SetText(kSlotIdDialogOffset, text);
}

void CGetNewID::DrawIdDisplay(int value) {
    emit IdDisplayDrawn();
    PanelWidget* display = Panel(kDisplay);
    QImage& image = PanelImage(display);
    {
        QPainter p(&image);
        // The whole display is blanked first so digits of a longer earlier number do not remain.
        p.fillRect(0, 0, 315, 66, Qt::white);
    }
    // Only the last eight digits are drawn: 123,456,789 shows as 23,456,789, and 0 shows as an
    // empty display.
    DrawDigits(image, value % 100'000'000, 20, 35, 10, true, true);
    display->Changed();
}

void CGetNewID::DrawHistoryEntry(int control, int value) {
    PanelWidget* entry = Panel(control);
    if (!entry)
        return;
    QImage& image = PanelImage(entry);
    {
        QPainter p(&image);
        p.fillRect(0, 0, 98, 33, Qt::white);
    }
    // An entry too long for eight digits shows as "0", and unlike the display a 0 is drawn, so an
    // unused entry reads "0".
    DrawDigits(image, value > 99'999'999 ? 0 : value, 2, 12, 8, false, false);
    entry->Changed();
}

void CGetNewID::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // Entries missing from the setting stay 0: a history of "5,7" fills entries 0 and 1 and leaves
    // eight zeros.
    int values[kIdHistoryEntries] = {};
    const std::string history = g_settings.Text(kSlotIdHistory);
    std::sscanf(history.c_str(), "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", &values[0], &values[1],
                &values[2], &values[3], &values[4], &values[5], &values[6], &values[7], &values[8],
                &values[9]);
    // The display and every entry are redrawn from m_id and the setting on each paint.
    DrawIdDisplay(m_id);
    for (int k = 0; k < kIdHistoryEntries; ++k)
        DrawHistoryEntry(kHistory0 + k, values[k]);
}
