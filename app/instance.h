// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLockFile>

#include <memory>

// One workstation per user session: a lock file in the runtime folder named after the window
// title. Returns the held lock, or null after telling the operator "Now running !".
std::unique_ptr<QLockFile> AcquireSingleInstance();
QString InstanceLockPath();

// Names, fonts and the message boxes of the desktop program (and of the GUI tests).
void ConfigureApplication();
