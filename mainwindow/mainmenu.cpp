// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/mainmenu.h"

#include <QMenu>

#include <algorithm>
#include <span>

#include "platform/scan.h"
#include "platform/textcodec.h"
#include "settings/demosources.h"
#include "settings/settings.h"

namespace {
// An item of a menu definition: a command, a submenu (items given) or, without text, a separator.
struct MenuEntry {
    int command = 0;
    const char* text = nullptr;
    std::span<const MenuEntry> items{};
};
constexpr MenuEntry kSeparator{};

constexpr MenuEntry kM5StickPorts[] = {
    {32875, "com1"}, {32876, "com2"}, {32877, "com3"}, {32878, "com4"}, {32879, "com5"},
    {32880, "com6"}, {32881, "com7"}, {32882, "com8"}, {32883, "com9"},
};
constexpr MenuEntry kMpu6050Ports[] = {
    {32884, "com1"}, {32885, "com2"}, {32886, "com3"}, {32887, "com4"}, {32888, "com5"},
    {32889, "com6"}, {32890, "com7"}, {32891, "com8"}, {32892, "com9"},
};
constexpr MenuEntry kDirections[] = {
    {32830, "Direction 1"}, {32831, "Direction 2"}, {32832, "Direction 3"}, {32833, "Direction 4"},
    {32834, "Direction 5"}, {32835, "Direction 6"}, {32836, "Direction 7"}, {32837, "Direction 8"},
};
// The first command of each numbered run of items; the rest follow by one.
constexpr int kFirstM5StickPort = 32875;
constexpr int kFirstMpu6050Port = 32884;
constexpr int kFirstDirection = 32830;
constexpr int kIpCamera = 32896;
constexpr int kDemoCamera = 32897;
constexpr int kSimulatedHead = 32899;
constexpr MenuEntry kCameras[] = {
    {32817, "Camera 1"},          {32816, "Camera 2"}, {32818, "Camera 3"},
    {32819, "Camera 4"},          {32820, "Camera 5"}, {kIpCamera, "IP_Camera"},
    {kDemoCamera, "Demo camera"},
};

constexpr MenuEntry kCaptureMenuItems[] = {
    {32809, "頭位入力：手動"},
    {0, "頭位入力：Gyro(M5StickCPlus)", kM5StickPorts},
    {0, "頭位入力：Gyro(Arduino_MPU6050)", kMpu6050Ports},
    {32844, "頭位入力：Gyro(phone_WiFi)"},
    {0, "Gyroの向き", kDirections},
    kSeparator,
    {0, "Camera選択", kCameras},
    {32846, "IP_Cameraアドレス設定"},
    kSeparator,
    {cmd::kMenuRegisterReference, "現ファイルを参照ファイル(左枠)へ登録"},
    {cmd::kMenuHelp, "Help"},
    // The built-in head source comes after the items the preparation finds by position.
    kSeparator,
    {kSimulatedHead, "頭位入力：Simulation(demo)"},
    kSeparator,
    {cmd::kReportCommand, "検査レポート(PDF)"},
    {cmd::kPrintReportCommand, "検査レポートの印刷"},
    {cmd::kLiveMarkingCommand, kLiveMarkingItemText},
    kSeparator,
    {cmd::kMenuAbout, kAboutItemText},
    kSeparator,
    {cmd::kSendToPacsCommand, kSendToPacsItemText},
    {cmd::kExportSettingsCommand, kExportSettingsItemText},
    {cmd::kPacsJobsCommand, kPacsJobsItemText},
};

constexpr MenuEntry kLibraryMenuItems[] = {
    {cmd::kBackupCommand, "バックアップ"},
    {cmd::kBackupFolderCommand, "バックアップフォルダ設定"},
    kSeparator,
    {cmd::kSaveFolderCommand, "保存フォルダ設定"},
    {cmd::kMakeListCommand, "保存映像のリスト作成"},
    kSeparator,
    {cmd::kMenuHelp, "Helpの表示"},
    kSeparator,
    {cmd::kMenuAbout, kAboutItemText},
    kSeparator,
    {cmd::kSendToPacsCommand, kSendToPacsItemText},
    {cmd::kExportSettingsCommand, kExportSettingsItemText},
    {cmd::kPacsJobsCommand, kPacsJobsItemText},
};

// Positions in the capture menu.
enum : int {
    kManualPos = 0,
    kM5StickPos = 1,
    kMpu6050Pos = 2,
    kPhonePos = 3,
    kDirectionPos = 4,
    kCameraPos = 6,
    kRegisterPos = 9,
};
constexpr int kLocalCameraItems = 5;
// The longest label a port item shows, in bytes.
constexpr std::size_t kComLabelMaxBytes = 249;

void AddEntries(QMenu* menu, std::span<const MenuEntry> entries) {
    for (const MenuEntry& entry : entries) {
        if (!entry.text) {
            menu->addSeparator();
        } else if (!entry.items.empty()) {
            AddEntries(menu->addMenu(QString::fromUtf8(entry.text)), entry.items);
        } else {
            QAction* action = menu->addAction(QString::fromUtf8(entry.text));
            action->setData(entry.command);
        }
    }
}

QAction* ItemAt(const QMenu* menu, int pos) {
    const QList<QAction*> items = menu->actions();
    return pos >= 0 && pos < items.size() ? items[pos] : nullptr;
}

QMenu* SubmenuAt(const QMenu* menu, int pos) {
    QAction* item = ItemAt(menu, pos);
    return item ? item->menu() : nullptr;
}

QAction* FindCommand(const QMenu* menu, int command) {
    for (QAction* item : menu->actions())
        if (!item->menu() && item->data().isValid() && item->data().toInt() == command)
            return item;
    return nullptr;
}

void Check(QAction* item) {
    if (!item)
        return;
    item->setCheckable(true);
    item->setChecked(true);
}

void RemoveAt(QMenu* menu, int pos) {
    if (QAction* item = ItemAt(menu, pos)) {
        menu->removeAction(item);
        delete item;
    }
}

// Removes the items from position pos to the end.
void RemoveFrom(QMenu* menu, int pos) {
    while (menu->actions().size() > pos)
        RemoveAt(menu, int(menu->actions().size()) - 1);
}

// Names the first items after the ports present and keeps only as many items as ports.
void LabelPorts(QMenu* ports, const MainMenuState& state) {
    const QList<QAction*> items = ports->actions();
    int n = 0;
    for (; n < int(state.comPorts.size()) && n < items.size() && state.comPorts[n] != 0; ++n)
        items[n]->setText(QString::fromStdString(ComItemText(state.comPorts[n], state.comNames)));
    RemoveFrom(ports, n);
}

int CameraCommand(int cameraNumber) {
    switch (cameraNumber) {
        case 0:
            return 32817;
        case 1:
            return 32816;
        case 2:
            return 32818;
        case 3:
            return 32819;
        case 4:
            return 32820;
        case 9:
            return kIpCamera;
        case kDemoCameraNumber:
            return kDemoCamera;
        default:
            return -1;
    }
}

bool Has(const std::string& text, std::string_view needle) {
    return text.find(needle) != std::string::npos;
}
}  // namespace

MainMenuState MainMenuStateFromSettings(int mode) {
    MainMenuState state;
    state.mode = mode;
    state.sensorMode = g_settings.Text(kSlotSensorMode);
    state.sensorDirection = g_settings.Text(kSlotSensorDirection);
    state.comPort = g_settings.Text(kSlotComPort);
    state.cameraNumber = g_settings.Text(kSlotCameraNumber);
    state.ipCameraAddress = g_settings.Text(kSlotIpCameraAddress);
    return state;
}

QMenu* LoadMainMenu(int menuId, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QString::number(menuId));
    menu->setTitle(QStringLiteral("コンテキスト メニュー"));
    AddEntries(menu, menuId == kLibraryMenu ? std::span<const MenuEntry>(kLibraryMenuItems)
                                            : std::span<const MenuEntry>(kCaptureMenuItems));
    return menu;
}

QMenu* BuildMainMenu(const MainMenuState& state, QWidget* parent) {
    if (state.mode == 3)
        return LoadMainMenu(kLibraryMenu, parent);
    QMenu* menu = LoadMainMenu(kCaptureMenu, parent);
    const std::string& sensor = state.sensorMode;
    const bool manual = Has(sensor, "0");

    const int sourcePos = manual             ? kManualPos
                          : Has(sensor, "1") ? kM5StickPos
                          : Has(sensor, "2") ? kMpu6050Pos
                                             : kPhonePos;
    // The simulated head's "5" is none of the digits above, so it would fall to the phone.
    if (IsSimulatedSensorModeText(sensor))
        Check(FindCommand(menu, kSimulatedHead));
    else
        Check(ItemAt(menu, sourcePos));

    // The report is of the patient under review: its items only in review. The live marking
    // switch beside them stays in every mode.
    if (state.mode != 2) {
        const int reportPos =
            static_cast<int>(menu->actions().indexOf(FindCommand(menu, cmd::kReportCommand)));
        for (int k = 0; k < 2; ++k)
            RemoveAt(menu, reportPos);
    }
    if (QAction* live = FindCommand(menu, cmd::kLiveMarkingCommand)) {
        live->setCheckable(true);
        live->setChecked(state.liveMarking);
    }
    // Registration needs a reviewed recording: not while recording or typing an ID.
    if (state.mode == 0 || state.mode == 1)
        RemoveAt(menu, kRegisterPos);

    QMenu* directions = SubmenuAt(menu, kDirectionPos);
    if (manual) {
        directions->menuAction()->setEnabled(false);
    } else {
        for (int d = 1; d <= 8; ++d)
            if (Has(state.sensorDirection, std::string(1, char('0' + d))))
                Check(FindCommand(directions, kFirstDirection + d - 1));
    }

    const int portIndex = ConfiguredPortIndex(state.comPort, state.comPorts);
    QMenu* m5Stick = SubmenuAt(menu, kM5StickPos);
    LabelPorts(m5Stick, state);
    if (Has(sensor, "1") && portIndex >= 0)
        Check(FindCommand(m5Stick, kFirstM5StickPort + portIndex));
    QMenu* mpu6050 = SubmenuAt(menu, kMpu6050Pos);
    LabelPorts(mpu6050, state);
    if (Has(sensor, "2") && portIndex >= 0)
        Check(FindCommand(mpu6050, kFirstMpu6050Port + portIndex));

    // While an ID is typed the camera list is left whole.
    if (state.mode == 0 || state.mode == 2) {
        QMenu* cameras = SubmenuAt(menu, kCameraPos);
        const int present = std::clamp(state.cameraCount, 0, kLocalCameraItems);
        for (int pos = kLocalCameraItems - 1; pos >= present; --pos)
            RemoveAt(cameras, pos);
        const int chosen = FirstNumberOf(state.cameraNumber);
        // A "9" anywhere selects the network camera: the demo camera then is not the one used.
        if (chosen != kDemoCameraNumber || !Has(state.cameraNumber, "9"))
            Check(FindCommand(cameras, CameraCommand(chosen)));
        if (!Has(state.ipCameraAddress, "http") && !Has(state.ipCameraAddress, "rtsp"))
            FindCommand(cameras, kIpCamera)->setEnabled(false);
    }
    return menu;
}

std::string ComItemText(int port, const std::array<std::string, 10>& names) {
    const std::string item = "COM" + std::to_string(port);
    // The whole prefix, parenthesis included: COM10 must not take the label of COM100.
    const std::string prefix = item + "(";
    for (const std::string& name : names)
        if (name.starts_with(prefix))
            return std::string(CutUtf8(name, kComLabelMaxBytes));
    return item;
}

int ConfiguredPortIndex(std::string_view comPortSetting, const std::array<int, 9>& ports) {
    const std::optional<int> port = ScanInt(comPortSetting);
    // 0 is no port: it only fills the list after its last entry.
    if (!port || *port == 0)
        return -1;
    int index = -1;
    for (int k = 0; k < int(ports.size()); ++k)
        if (ports[k] == *port)
            index = k;
    return index;
}
