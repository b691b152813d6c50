#include "keypads/keypaddialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "keypads/keypaddigits.h"
#include "mainwindow/panelwidget.h"

KeypadDialog::~KeypadDialog() {
    if (m_filtering)
        qApp->removeEventFilter(this);
}

QWidget* KeypadDialog::Control(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

PanelWidget* KeypadDialog::Panel(int id) const {
    return qobject_cast<PanelWidget*>(Control(id));
}

void KeypadDialog::SetUpKeypad(int displayId, std::span<const ButtonSpec> buttons,
                               const std::function<void(int id)>& onCommand) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(QFont(QStringLiteral("メイリオ"), 14));
    auto* display = new PanelWidget(this);
    display->setObjectName(QString::number(displayId));
    display->setGeometry(20, 21, 319, 70);
    AddKeypadButtons(this, buttons, onCommand);
}

PanelWidget* KeypadDialog::AddEntry(int id, const QRect& place) {
    auto* entry = new PanelWidget(this);
    entry->setObjectName(QString::number(id));
    entry->setGeometry(place);
    entry->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    entry->installEventFilter(this);
    return entry;
}

void KeypadDialog::showEvent(QShowEvent* event) {
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
}

void KeypadDialog::hideEvent(QHideEvent* event) {
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    QDialog::hideEvent(event);
}

bool KeypadDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (widget == this || isAncestorOf(widget)))
            return HandleKey(static_cast<QKeyEvent*>(event)->key());
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* entry = qobject_cast<PanelWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (entry && entry->parent() == this && mouse->button() == Qt::LeftButton &&
            entry->rect().contains(mouse->position().toPoint())) {
            OnEntryTap(entry->objectName().toInt());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
