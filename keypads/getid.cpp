// SPDX-License-Identifier: GPL-3.0-or-later
#include "keypads/getid.h"

#include <QPainter>

#include "keypads/keypaddigits.h"
#include "mainwindow/panelwidget.h"
#include "platform/messageseam.h"

namespace {
constexpr ButtonSpec kButtons[] = {
    {1017, "7", 20, 159, 85, 60},
    {1018, "8", 106, 159, 85, 60},
    {1019, "9", 192, 159, 85, 60},
    {1014, "4", 20, 220, 85, 60},
    {1015, "5", 106, 220, 85, 60},
    {1016, "6", 192, 220, 85, 60},
    {1011, "1", 20, 281, 85, 60},
    {1012, "2", 106, 281, 85, 60},
    {1013, "3", 192, 281, 85, 60},
    {1020, "0", 20, 342, 85, 60},
    {1022, "C", 106, 342, 85, 60},
    {1021, "AC", 192, 342, 85, 60},
    {IDCANCEL, "キャンセル", 20, 403, 127, 60},
    {IDOK, "OK", 149, 403, 127, 60},
};
}  // namespace

// The old and new ID displays sit one above the other, both above the keypad.
CGetID::CGetID(QWidget* parent) : KeypadDialog(parent) {
    setObjectName(QStringLiteral("149"));
    setWindowTitle(QStringLiteral("Input NEW ID"));
    SetUpKeypad(kButtons, {kDigit0, kDigit1, kClear, kAllClear}, [this](int id) { OnCommand(id); });
    AddDisplay(kOldIdDisplay, QRect(20, 17, 257, 70));
    AddDisplay(kNewIdDisplay, QRect(20, 88, 257, 70));
    // It keeps the place the window system gives it.
    setFixedSize(313, 521);
}

CGetID::~CGetID() = default;

// The old display starts from the incoming ID. Adding 100,000,000 sends the value to the old
// display: for an ID of 42, 100,000,042 is passed and 42 is drawn.
void CGetID::OnInitDialog() {
    m_oldId = m_newId;
    DrawIdValue(m_oldId + 100'000'000);
    DrawIdValue(m_newId);
}

// A value of at least 100,000,000 selects the old display, and the remainder modulo 100,000,000
// strips that marker. Only the new display is cleared before drawing.
void CGetID::DrawIdValue(int value) {
    const bool old = value >= 100'000'000;
    auto* display = static_cast<PanelWidget*>(Control(old ? kOldIdDisplay : kNewIdDisplay));
    QImage& image = PanelImage(display);
    if (!old) {
        QPainter p(&image);
        p.fillRect(0, 0, 255, 66, Qt::white);
    }
    DrawDigits(image, value % 100'000'000, 3, 30, 10, true, !old);
    display->Changed();
}

// Typing commands go to the shared handler; only OK and Cancel close the dialog, with that id as
// its result.
void CGetID::OnCommand(int id) {
    if (HandleTypingCommand(id))
        return;
    if (id == IDOK || id == IDCANCEL)
        done(id);
}
