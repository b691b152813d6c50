#pragma once

#include "headpose/sensorcommands.h"
#include "mainwindow/controlids.h"
#include "video/camera.h"

// The command numbers the main window dispatches. Each subsystem keeps the numbers of its own
// controls and commands beside them; this gathers them for the window's command table.

namespace cmd {
inline constexpr int kAbout = 16;                 // system menu item
inline constexpr int kRegisterReference = 32790;  // the picture's context menu
inline constexpr int kHelp = 32802;
}  // namespace cmd
