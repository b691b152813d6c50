#pragma once

#include "headpose/sensorcommands.h"
#include "mainwindow/controlids.h"

// The command numbers the main window dispatches. Each subsystem keeps the numbers of its own
// controls and commands beside them; this gathers them for the window's command table.

namespace cmd {
inline constexpr int kAbout = 16;  // system menu item
inline constexpr int kPlayToggle = 32790;
inline constexpr int kCamera1 = 32817;
inline constexpr int kCamera2 = 32816;
inline constexpr int kCamera3 = 32818;
inline constexpr int kCamera4 = 32819;
inline constexpr int kCamera5 = 32820;
inline constexpr int kIpCamera = 32896;
inline constexpr int kIpCameraAddress = 32846;
inline constexpr int kHelp = 32802;
}  // namespace cmd
