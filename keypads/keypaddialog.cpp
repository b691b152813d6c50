// SPDX-License-Identifier: GPL-3.0-or-later
#include "keypads/keypaddialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "keypads/keypaddigits.h"
#include "mainwindow/panelwidget.h"
#include "platform/messageseam.h"

// A keypad destroyed while still shown would otherwise leave its filter installed on the
// application.
KeypadDialog::~KeypadDialog() {
    if (m_filtering)
        qApp->removeEventFilter(this);
}

QWidget* KeypadDialog::Control(int id) const {
    // Only direct children are searched, so controls must be created with the dialog as their
    // parent.
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

PanelWidget* KeypadDialog::Panel(int id) const {
    // Null when the number is missing or names a button rather than a painted panel.
    return qobject_cast<PanelWidget*>(Control(id));
}

void KeypadDialog::SetUpKeypad(std::span<const ButtonSpec> buttons, const KeypadKeys& keys,
                               const std::function<void(int id)>& onCommand) {
    // Without the close-button hint the title bar has no close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(QFont(QStringLiteral("メイリオ"), 14));
    // Stored before the buttons are made; HandleFamilyKey and HandleTypingCommand rely on both.
    m_keys = keys;
    m_onCommand = onCommand;
    AddKeypadButtons(this, buttons, onCommand);
}

PanelWidget* KeypadDialog::AddDisplay(int id, const QRect& place) {
    auto* display = new PanelWidget(this);
    display->setObjectName(QString::number(id));
    display->setGeometry(place);
    return display;
}

bool KeypadDialog::HandleFamilyKey(int key) {
    // Before SetUpKeypad there is no command to press, so every key passes on.
    if (!m_onCommand)
        return false;
    if (key == Qt::Key_Backspace || key == Qt::Key_Clear) {
        m_onCommand(m_keys.clear);
        return true;
    }
    if (key == Qt::Key_Delete) {
        m_onCommand(m_keys.allClear);
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        m_onCommand(IDOK);
        return true;
    }
    const int d = KeypadDigit(key);
    if (d < 0)
        return false;
    // A digit key becomes its button's control number: 3 gives digit1 + 2, which on CGetNewID is
    // 1013, the "3" button.
    m_onCommand(d == 0 ? m_keys.digit0 : m_keys.digit1 + d - 1);
    return true;
}

bool KeypadDialog::HandleTypingCommand(int id) {
    // digit1 to digit1 + 8 are the digits 1 to 9 in order.
    if (id >= m_keys.digit1 && id < m_keys.digit1 + 9) {
        TypeDigit(id - m_keys.digit1 + 1);
    } else if (id == m_keys.digit0) {
        TypeDigit(0);
    } else if (id == m_keys.clear) {
        // Integer division drops the last digit: 1234 becomes 123, and 0 stays 0.
        TypedNumber() /= 10;
        DrawTypedNumber(TypedNumber());
    } else if (id == m_keys.allClear) {
        TypedNumber() = 0;
        DrawTypedNumber(TypedNumber());
    } else {
        return false;
    }
    return true;
}

void KeypadDialog::TypeDigit(int d) {
    int& value = TypedNumber();
    // A ninth digit and a leading zero are ignored.
    if (value > kMaxTypedId || (d == 0 && value == 0))
        return;
    // Eight digits at most: 9,999,999 can still grow to 99,999,999, but 12,345,678 takes no more.
    value = value * 10 + d;
    DrawTypedNumber(value);
}

void KeypadDialog::accept() {
    // Routed through the keypad's command handler, so closing takes the same steps as its own OK
    // and Cancel buttons.
    if (m_onCommand)
        m_onCommand(IDOK);
    else
        done(IDOK);
}

void KeypadDialog::reject() {
    if (m_onCommand)
        m_onCommand(IDCANCEL);
    else
        done(IDCANCEL);
}

PanelWidget* KeypadDialog::AddEntry(int id, const QRect& place) {
    auto* entry = new PanelWidget(this);
    entry->setObjectName(QString::number(id));
    entry->setGeometry(place);
    // Cleared so the entry receives presses and releases for the tap test in eventFilter.
    entry->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    entry->installEventFilter(this);
    return entry;
}

void KeypadDialog::showEvent(QShowEvent* event) {
    if (!m_initialised) {
        m_initialised = true;
        // Runs once, before the base class handles the show; later shows do not run it again.
        OnInitDialog();
    }
    QDialog::showEvent(event);
    if (!m_filtering) {
        // Filtering the whole application lets a key reach HandleKey before the focused button
        // consumes it.
        qApp->installEventFilter(this);
        m_filtering = true;
    }
}

void KeypadDialog::hideEvent(QHideEvent* event) {
    if (m_filtering) {
        // Removed while hidden so keys meant for other windows are not examined.
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    QDialog::hideEvent(event);
}

bool KeypadDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only keys aimed at this dialog or its children are taken, and a true result from
        // HandleKey swallows the key.
        if (widget && (widget == this || isAncestorOf(widget)))
            return HandleKey(static_cast<QKeyEvent*>(event)->key());
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* entry = qobject_cast<PanelWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A tap counts only for a left release inside the entry, so dragging off an entry cancels
        // it; the entry's object name gives its control number.
        if (entry && entry->parent() == this && mouse->button() == Qt::LeftButton &&
            entry->rect().contains(mouse->position().toPoint())) {
            OnEntryTap(entry->objectName().toInt());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
