// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QTest>
#include <QWidget>

#include <map>

// One key of a test script: "0".."9", the letters J K L U I O, "kp7" (numeric pad), "Back",
// "Clear", "Del", "Up", "Down", "Enter", "Return", "Esc".
inline void PressKey(QWidget* target, const QString& token) {
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString name = token;
    if (name.startsWith(QLatin1String("kp"))) {
        modifiers = Qt::KeypadModifier;
        name = name.mid(2);
    }
    static const std::map<QString, Qt::Key> kNamed = {
        {"Back", Qt::Key_Backspace}, {"Clear", Qt::Key_Clear}, {"Del", Qt::Key_Delete},
        {"Up", Qt::Key_Up},          {"Down", Qt::Key_Down},   {"Enter", Qt::Key_Enter},
        {"Return", Qt::Key_Return},  {"Esc", Qt::Key_Escape},
    };
    const auto it = kNamed.find(name);
    const Qt::Key key = it != kNamed.end() ? it->second : Qt::Key(name.at(0).unicode());
    QTest::keyClick(target, key, modifiers);
}

inline void PressKeys(QWidget* target, const QString& script) {
    for (const QString& token : script.split(' ', Qt::SkipEmptyParts)) {
        if (!target->isVisible())
            break;
        PressKey(target, token);
    }
}
