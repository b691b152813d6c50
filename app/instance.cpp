// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/instance.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QStandardPaths>

#include "app/kiravo2dlg.h"
#include "platform/guiseams.h"
#include "platform/messageseam.h"

QString InstanceLockPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QString name = QString::fromUtf8(kWindowTitle);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return dir + QLatin1Char('/') + name + QStringLiteral(".lock");
}

std::unique_ptr<QLockFile> AcquireSingleInstance() {
    auto lock = std::make_unique<QLockFile>(InstanceLockPath());
    // A lock left by a crashed instance is recognised by its process id and taken over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return lock;
    ShowMessage("Now running !", MessageButtons::Ok, kWindowTitle);
    return nullptr;
}

void ConfigureApplication() {
    QApplication::setApplicationName(QStringLiteral("Kiravo2"));
    QApplication::setDesktopFileName(QStringLiteral("kiravo"));
    // The Windows faces the program names, mapped to their metric twins on this system.
    QFont::insertSubstitution(QStringLiteral("メイリオ"), QStringLiteral("IPAPGothic"));
    QFont::insertSubstitution(QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"));
    QFont::insertSubstitution(QStringLiteral("ＭＳ 明朝"), QStringLiteral("IPAMincho"));
    QFont::insertSubstitution(QStringLiteral("MS UI Gothic"), QStringLiteral("IPAPGothic"));
    QApplication::setFont(QFont(QStringLiteral("メイリオ"), 10));
    InstallGuiMessageHandler();
}
