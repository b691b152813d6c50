// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <string>
#include <string_view>

class QMenu;
class QWidget;

// The commands of the library menu, and the two of the capture menu that the window itself
// handles. The head-position and camera commands live beside their handlers.
namespace cmd {
inline constexpr int kBackupCommand = 32786;
inline constexpr int kBackupFolderCommand = 32788;
inline constexpr int kMenuRegisterReference = 32790;
inline constexpr int kMenuHelp = 32802;
inline constexpr int kSaveFolderCommand = 32840;
inline constexpr int kMakeListCommand = 32842;
// The examination report of the patient under review (all recordings of that ID and day): made
// and opened, or made and printed. Usable in review only.
inline constexpr int kReportCommand = 32920;
inline constexpr int kPrintReportCommand = 32921;
// The pupils marked on the live picture, on or off (checked when on); kept in the analysis
// settings. In every mode of the capture menu.
inline constexpr int kLiveMarkingCommand = 32922;
// The about box, last of the first items in both menus (a desktop keeps the window's system
// menu for itself).
inline constexpr int kMenuAbout = 16;
// After those, in both menus: the recording shown (or the rows selected in the list of all
// recordings) to the PACS, the export settings and the jobs waiting to be sent.
inline constexpr int kSendToPacsCommand = 32900;
inline constexpr int kExportSettingsCommand = 32901;
// The jobs of the outbox not yet sent, each to retry or drop.
inline constexpr int kPacsJobsCommand = 32902;
}  // namespace cmd

inline constexpr char kAboutItemText[] = "Version Kiravo(&A)...";
inline constexpr char kSendToPacsItemText[] = "PACSへ送信";
inline constexpr char kExportSettingsItemText[] = "エクスポート設定(PACS)...";
inline constexpr char kPacsJobsItemText[] = "PACS送信待ち...";
inline constexpr char kLiveMarkingItemText[] = "瞳孔のライブ表示";

// Menu numbers: the capture menu (modes 0 to 2) and the library menu (mode 3).
inline constexpr int kCaptureMenu = 161;
inline constexpr int kLibraryMenu = 151;

// What the "Menu" button's menu is prepared from.
struct MainMenuState {
    int mode = 1;  // m_mode
    // The settings "Sensor Mode ...:", "Sensor Direction (1-8):", "COM-PORT:", "Camera Number:"
    // and "IPcamera_Address:".
    std::string sensorMode, sensorDirection, comPort, cameraNumber, ipCameraAddress;
    int cameraCount = 0;            // g_cameraCount
    std::array<int, 9> comPorts{};  // g_comPorts: descending, zero-terminated unless all nine
    std::array<std::string, 10> comNames;  // g_comNames: "COM%d( %s)" labels
    bool liveMarking = false;              // the analysis settings' live_marking
};

// The mode and the five settings texts; the caller adds the camera count, the ports it has just
// enumerated and the live marking setting.
MainMenuState MainMenuStateFromSettings(int mode);

// Menu 161 or 151 as defined, not yet prepared. Every item carries its command number in
// QAction::data(); submenus are QMenus whose menuAction() holds the position. Caller owns it.
QMenu* LoadMainMenu(int menuId, QWidget* parent);

// The menu the "Menu" button shows in this state: in modes 0 to 2 the capture menu with its check
// marks, labelled COM ports and unusable items removed or disabled; in mode 3 the library menu as
// defined. A chosen item reaches the window through QMenu::triggered (also for submenu items)
// with its command in data(). Caller owns it and deletes it once it has closed.
QMenu* BuildMainMenu(const MainMenuState& state, QWidget* parent);

// A port's menu text: the label that begins with "COM<port>(", cut to 249 bytes on a character
// boundary, or "COM<port>" when no label names it.
std::string ComItemText(int port, const std::array<std::string, 10>& names);

// Position (0 to 8) of the port "COM-PORT:" names in the port list, the last one when it occurs
// twice, or -1 when it is not there.
int ConfiguredPortIndex(std::string_view comPortSetting, const std::array<int, 9>& ports);
