#include "keypads/getid.h"

#include <QKeyEvent>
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

CGetID::CGetID(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("149"));
    setWindowTitle(QStringLiteral("Input NEW ID"));
    setFont(QFont(QStringLiteral("メイリオ"), 14));
    // The keys go to the keypad, never to a focused button.
    AddKeypadButtons(
        this, kButtons, [this](int id) { OnCommand(id); }, Qt::NoFocus);
    for (const auto& [id, y] : {std::pair{kOldIdDisplay, 17}, std::pair{kNewIdDisplay, 88}}) {
        auto* display = new PanelWidget(this);
        display->setObjectName(QString::number(id));
        display->setGeometry(20, y, 257, 70);
    }
    setFixedSize(313, 521);
}

QWidget* CGetID::Control(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CGetID::showEvent(QShowEvent* event) {
    if (!m_initialised) {
        m_initialised = true;
        m_oldId = m_newId;
        DrawIdValue(m_oldId + 100'000'000);
        DrawIdValue(m_newId);
    }
    QDialog::showEvent(event);
}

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

void CGetID::TypeDigit(int d) {
    // A ninth digit and a leading zero are ignored.
    if (m_newId > kMaxTypedId || (d == 0 && m_newId == 0))
        return;
    m_newId = m_newId * 10 + d;
    DrawIdValue(m_newId);
}

void CGetID::OnCommand(int id) {
    if (id >= kDigit1 && id < kDigit1 + 9) {
        TypeDigit(id - kDigit1 + 1);
    } else if (id == kDigit0) {
        TypeDigit(0);
    } else if (id == kClear) {
        m_newId /= 10;
        DrawIdValue(m_newId);
    } else if (id == kAllClear) {
        m_newId = 0;
        DrawIdValue(m_newId);
    } else if (id == IDOK || id == IDCANCEL) {
        done(id);
    }
}

void CGetID::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        OnCommand(key == Qt::Key_0 ? kDigit0 : kDigit1 + (key - Qt::Key_1));
    } else if (key == Qt::Key_Backspace) {
        OnCommand(kClear);
    } else if (key == Qt::Key_Delete) {
        OnCommand(kAllClear);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        OnCommand(IDOK);
    } else if (key == Qt::Key_Escape) {
        OnCommand(IDCANCEL);
    } else {
        QDialog::keyPressEvent(event);
        return;
    }
    event->accept();
}
