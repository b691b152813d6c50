// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "headpose/sensorcommands.h"
#include "mainwindow/controlids.h"
#include "mainwindow/mainmenu.h"
#include "video/camera.h"

// The command numbers the main window dispatches. Each subsystem keeps the numbers of its own
// controls and commands beside them; this gathers them for the window's command table.

namespace cmd {
inline constexpr int kAbout = kMenuAbout;  // the main menus' last item, and Alt+Space
inline constexpr int kRegisterReference = kMenuRegisterReference;  // also the picture's menu
inline constexpr int kHelp = kMenuHelp;
}  // namespace cmd
