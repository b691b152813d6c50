// SPDX-License-Identifier: GPL-3.0-or-later
// The "Menu" button's menus: their items and commands, and the capture menu's preparation for
// the sensor, direction, COM ports, cameras and network camera of the moment.
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "headpose/sensorcommands.h"
#include "mainwindow/mainmenu.h"
#include "settings/settings.h"
#include "video/camera.h"

// Registers MainMenuState with Qt's metatype system so it can serve as a QTest data column through
// addColumn and QFETCH.
Q_DECLARE_METATYPE(MainMenuState)

namespace {
// The helpers below find and compare items by exact text after QString::fromUtf8, so each of these
// constants must match the menu's text byte for byte.
constexpr char kManual[] = "頭位入力：手動";
constexpr char kM5Stick[] = "頭位入力：Gyro(M5StickCPlus)";
constexpr char kMpu6050[] = "頭位入力：Gyro(Arduino_MPU6050)";
constexpr char kPhone[] = "頭位入力：Gyro(phone_WiFi)";
constexpr char kDirection[] = "Gyroの向き";
constexpr char kCamera[] = "Camera選択";
constexpr char kAddress[] = "IP_Cameraアドレス設定";
constexpr char kRegister[] = "現ファイルを参照ファイル(左枠)へ登録";
constexpr char kSimulated[] = "頭位入力：Simulation(demo)";
constexpr char kAbout[] = "Version Kiravo(&A)...";
constexpr char kReport[] = "検査レポート(PDF)";
constexpr char kPrintReport[] = "検査レポートの印刷";
constexpr char kLiveMarking[] = "瞳孔のライブ表示";
// The expected library menu in order, with "-" for each separator. Its 13 entries match the action
// count that libraryMenu checks separately.
const QStringList kLibraryItems = {"バックアップ",
                                   "バックアップフォルダ設定",
                                   "-",
                                   "保存フォルダ設定",
                                   "保存映像のリスト作成",
                                   "-",
                                   "Helpの表示",
                                   "-",
                                   kAbout,
                                   "-",
                                   "PACSへ送信",
                                   "エクスポート設定(PACS)...",
                                   "PACS送信待ち..."};

// Five numbered cameras, then the network camera and the demo camera. The captureMenu cases trim
// only the numbered ones to cameraCount, for example to "Camera 1", "IP_Camera", "Demo camera"
// when the count is 1.
const QStringList kAllCameras = {"Camera 1", "Camera 2",  "Camera 3",   "Camera 4",
                                 "Camera 5", "IP_Camera", "Demo camera"};
// The port items as the definition holds them. The captureMenu cases expect BuildMainMenu to
// replace them with one item per discovered port.
const QStringList kNinePorts = {"com1", "com2", "com3", "com4", "com5",
                                "com6", "com7", "com8", "com9"};

// Labels as the port discovery writes them, in discovery order (not the list's order).
const std::array<std::string, 10> kLabels = {
    "COM3( ttyUSB2 CP2104 USB to UART Bridge Controller)",
    "COM7( ttyUSB6 FT232R USB UART)",
    "COM12( ttyUSB11 USB Serial)",
    "COM1( ttyUSB0 M5Stack)",
};

// A state with nothing special: phone input, direction 1, camera 1 of five, a network address.
MainMenuState Base(int mode) {
    // The mode is passed through unchanged. The rows treat 0 as recording, 1 as ID entry, 2 as
    // review and 3 as the library menu.
    MainMenuState state;
    state.mode = mode;
    // The cases map "0" to manual, "1" to the M5StickC, "2" to the MPU6050 and "5" to simulation.
    // "3" and unlisted values such as "4" check the phone item.
    state.sensorMode = "3";
    state.sensorDirection = "1";
    // ConfiguredPortIndex treats "0" as no port, so Base configures no port at all.
    state.comPort = "0";
    // The camera number is zero-based, so "0" checks "Camera 1" and "2" checks "Camera 3". In the
    // cases, "7" checks the demo camera and "9" the network camera.
    state.cameraNumber = "0";
    state.ipCameraAddress = "http://192.168.1.10:8080/video";
    // With five cameras every numbered item stays, so most rows can expect kAllCameras.
    state.cameraCount = 5;
    return state;
}

MainMenuState WithPorts(MainMenuState state, std::initializer_list<int> ports,
                        const std::array<std::string, 10>& labels = kLabels) {
    // Only as many entries as are given are written, starting at the front. Later entries keep
    // whatever the state already held.
    std::copy(ports.begin(), ports.end(), state.comPorts.begin());
    // The whole label array is replaced. Passing {} leaves all ten labels empty, so every port
    // shows as a bare "COMn".
    state.comNames = labels;
    return state;
}

// The texts of a menu's items, "-" for a separator.
QStringList Texts(const QMenu* menu) {
    QStringList texts;
    // Separators have no text, so "-" lets expected lists mark their place.
    for (const QAction* item : menu->actions())
        texts << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return texts;
}

const QMenu* Submenu(const QMenu* menu, const char* title) {
    // The first item that owns a submenu and has this title wins. Plain items with the same text
    // are ignored.
    for (const QAction* item : menu->actions())
        if (item->menu() && item->text() == QString::fromUtf8(title))
            return item->menu();
    return nullptr;
}

QStringList SubmenuTexts(const QMenu* menu, const char* title) {
    const QMenu* submenu = Submenu(menu, title);
    // A one-item marker list stands in for an absent submenu, so a comparison reports a visible
    // mismatch instead of dereferencing null.
    return submenu ? Texts(submenu) : QStringList{QStringLiteral("(missing)")};
}

// The checked, or the disabled, items anywhere in the menu, a submenu's title before its items.
template <typename Pick>
void Collect(const QMenu* menu, Pick pick, QStringList& out) {
    // This is a depth-first walk: an item is tested before its submenu. A checked kMpu6050
    // therefore precedes its checked port label, for example {kMpu6050, com3, "Direction 1",
    // "Camera 1"}.
    for (const QAction* item : menu->actions()) {
        if (pick(item))
            out << item->text();
        if (item->menu())
            Collect(item->menu(), pick, out);
    }
}
QStringList Checked(const QMenu* menu) {
    QStringList out;
    Collect(
        menu, [](const QAction* a) { return a->isChecked(); }, out);
    return out;
}
QStringList Disabled(const QMenu* menu) {
    QStringList out;
    // Separators are skipped, so the list names only real items that are switched off.
    Collect(
        menu, [](const QAction* a) { return !a->isSeparator() && !a->isEnabled(); }, out);
    return out;
}

// Pass registration as true for mode 2 and false for modes 0 and 1. True adds kRegister at
// position 9 and the two report items, giving 23 entries indexed 0 to 22. False gives 20 entries.
QStringList CaptureItems(bool registration) {
    QStringList items = {kManual, kM5Stick, kMpu6050, kPhone, kDirection,
                         "-",     kCamera,  kAddress, "-"};
    if (registration)
        items << kRegister;
    items << "Help"
          << "-" << kSimulated;
    // The examination report, of the recording under review, and the live marking switch.
    items << "-";
    if (registration)
        items << kReport << kPrintReport;
    items << kLiveMarking << "-" << kAbout << "-"
          << "PACSへ送信"
          << "エクスポート設定(PACS)..."
          << "PACS送信待ち...";
    return items;
}
}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data supplies the rows for the slot
// of the same name, which reads them with QFETCH.
class TestMainMenu : public QObject {
    Q_OBJECT

private slots:
    void definitions();
    void captureMenu_data();
    void captureMenu();
    void libraryMenu_data();
    void libraryMenu();
    void liveMarkingSwitch_data();
    void liveMarkingSwitch();
    void comItemText_data();
    void comItemText();
    void configuredPortIndex_data();
    void configuredPortIndex();
    void stateFromSettings();
    void longLabel();
    void chosenItemReachesTheWindow();
};

// Every item carries the command its handler expects.
void TestMainMenu::definitions() {
    // LoadMainMenu yields the menu as defined, before any state is applied: the registration
    // entries, all nine ports, nothing checked and nothing disabled. The unique_ptr owns it
    // because its parent is null.
    std::unique_ptr<QMenu> capture(LoadMainMenu(kCaptureMenu, nullptr));
    // The object name tells the two menus apart. captureMenu and libraryMenu use it to confirm
    // which one BuildMainMenu chose.
    QCOMPARE(capture->objectName(), QStringLiteral("161"));
    QCOMPARE(Texts(capture.get()), CaptureItems(true));
    QCOMPARE(SubmenuTexts(capture.get(), kM5Stick), kNinePorts);
    QCOMPARE(SubmenuTexts(capture.get(), kMpu6050), kNinePorts);
    QCOMPARE(SubmenuTexts(capture.get(), kDirection),
             (QStringList{"Direction 1", "Direction 2", "Direction 3", "Direction 4", "Direction 5",
                          "Direction 6", "Direction 7", "Direction 8"}));
    QCOMPARE(SubmenuTexts(capture.get(), kCamera), kAllCameras);
    QVERIFY(Checked(capture.get()).isEmpty());
    QVERIFY(Disabled(capture.get()).isEmpty());

    // The command is the integer in the item's data. Positions count separators too, so position 9
    // is kRegister, just after the separator at 8.
    auto command = [](const QMenu* menu, int pos) { return menu->actions()[pos]->data().toInt(); };
    QCOMPARE(command(capture.get(), 0), cmd::kManual);
    QCOMPARE(command(capture.get(), 3), cmd::kPhone);
    QCOMPARE(command(capture.get(), 7), cmd::kIpCameraAddress);
    QCOMPARE(command(capture.get(), 9), cmd::kMenuRegisterReference);
    QCOMPARE(command(capture.get(), 10), cmd::kMenuHelp);
    QCOMPARE(command(capture.get(), 12), cmd::kSimulatedHead);
    // The report's items, then the about box, last of the first items: a desktop keeps the
    // window's system menu for itself. The PACS's items come after it.
    QCOMPARE(command(capture.get(), 14), cmd::kReportCommand);
    QCOMPARE(command(capture.get(), 15), cmd::kPrintReportCommand);
    QCOMPARE(command(capture.get(), 16), cmd::kLiveMarkingCommand);
    QCOMPARE(command(capture.get(), 18), cmd::kMenuAbout);
    // This pins the about command's value as well as its position.
    QCOMPARE(cmd::kMenuAbout, 16);
    QCOMPARE(command(capture.get(), 20), cmd::kSendToPacsCommand);
    QCOMPARE(command(capture.get(), 21), cmd::kExportSettingsCommand);
    QCOMPARE(command(capture.get(), 22), cmd::kPacsJobsCommand);
    // The port commands must run consecutively from each base. For example, the ninth M5StickC
    // port, k = 8, carries kM5StickPort0 + 8.
    for (int k = 0; k < 9; ++k) {
        QCOMPARE(command(Submenu(capture.get(), kM5Stick), k), cmd::kM5StickPort0 + k);
        QCOMPARE(command(Submenu(capture.get(), kMpu6050), k), cmd::kMpu6050Port0 + k);
    }
    for (int k = 0; k < 8; ++k)
        QCOMPARE(command(Submenu(capture.get(), kDirection), k), cmd::kDirection1 + k);
    // The camera commands are not assumed consecutive, so each one is listed.
    const int cameras[] = {cmd::kCamera1, cmd::kCamera2,  cmd::kCamera3,   cmd::kCamera4,
                           cmd::kCamera5, cmd::kIpCamera, cmd::kDemoCamera};
    for (int k = 0; k < 7; ++k)
        QCOMPARE(command(Submenu(capture.get(), kCamera), k), cameras[k]);

    std::unique_ptr<QMenu> library(LoadMainMenu(kLibraryMenu, nullptr));
    QCOMPARE(library->objectName(), QStringLiteral("151"));
    QCOMPARE(Texts(library.get()), kLibraryItems);
    // These are position and command pairs. The separators at positions 2, 5, 7 and 9 carry no
    // command and are left out.
    const std::pair<int, int> commands[] = {
        {0, cmd::kBackupCommand},      {1, cmd::kBackupFolderCommand},
        {3, cmd::kSaveFolderCommand},  {4, cmd::kMakeListCommand},
        {6, cmd::kMenuHelp},           {8, cmd::kMenuAbout},
        {10, cmd::kSendToPacsCommand}, {11, cmd::kExportSettingsCommand},
        {12, cmd::kPacsJobsCommand}};
    for (const auto& [pos, id] : commands)
        QCOMPARE(command(library.get(), pos), id);
    // Both values are pinned exactly, not only their place in the menus.
    QCOMPARE(cmd::kMenuHelp, 32802);
    QCOMPARE(cmd::kMenuRegisterReference, 32790);
}

void TestMainMenu::captureMenu_data() {
    QTest::addColumn<MainMenuState>("state");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QStringList>("disabled");
    QTest::addColumn<QStringList>("m5Stick");
    QTest::addColumn<QStringList>("mpu6050");
    QTest::addColumn<QStringList>("cameras");

    // These are named by the port number inside the label, not by index: kLabels[0] is COM3.
    const QString com7 = QString::fromStdString(kLabels[1]);
    const QString com3 = QString::fromStdString(kLabels[0]);
    const QString com12 = QString::fromStdString(kLabels[2]);
    const QString com1 = QString::fromStdString(kLabels[3]);

    {
        // The port order follows comPorts (7, then 3), not numeric order. Setting "3" sits at
        // index 1, so com3 is checked under the checked kMpu6050.
        MainMenuState s = WithPorts(Base(2), {7, 3});
        s.sensorMode = "2";
        s.comPort = "3";
        QTest::newRow("two ports, configured second, MPU6050")
            << s << CaptureItems(true) << QStringList{kMpu6050, com3, "Direction 1", "Camera 1"}
            << QStringList{} << QStringList{com7, com3} << QStringList{com7, com3} << kAllCameras;
    }
    {
        // Mode 0 uses the list without the registration and report items. Direction "4" checks
        // "Direction 4".
        MainMenuState s = WithPorts(Base(0), {12, 7, 3, 1});
        s.sensorMode = "1";
        s.comPort = "12";
        s.sensorDirection = "4";
        QTest::newRow("M5StickC on the first port, recording")
            << s << CaptureItems(false) << QStringList{kM5Stick, com12, "Direction 4", "Camera 1"}
            << QStringList{} << QStringList{com12, com7, com3, com1}
            << QStringList{com12, com7, com3, com1} << kAllCameras;
    }
    {
        // The configured port 5 is not among {7, 3}. The sensor item stays checked, but no port
        // item is.
        MainMenuState s = WithPorts(Base(2), {7, 3});
        s.sensorMode = "1";
        s.comPort = "5";
        QTest::newRow("configured port not present")
            << s << CaptureItems(true) << QStringList{kM5Stick, "Direction 1", "Camera 1"}
            << QStringList{} << QStringList{com7, com3} << QStringList{com7, com3} << kAllCameras;
    }
    {
        // Labels are found by the number they carry, not by slot. Port 9 in slot 0 gets a bare
        // "COM9", while port 2 in slot 1 gets the label from slot 0.
        MainMenuState s = WithPorts(Base(2), {9, 2}, {"COM2( ttyUSB1 ?)"});
        s.sensorMode = "2";
        s.comPort = "9";
        QTest::newRow("a port without a label")
            << s << CaptureItems(true) << QStringList{kMpu6050, "COM9", "Direction 1", "Camera 1"}
            << QStringList{} << QStringList{"COM9", "COM2( ttyUSB1 ?)"}
            << QStringList{"COM9", "COM2( ttyUSB1 ?)"} << kAllCameras;
    }
    {
        // With no ports given, both port submenus come out empty even though the setting names
        // port 3.
        MainMenuState s = Base(2);
        s.sensorMode = "2";
        s.comPort = "3";
        QTest::newRow("no port found")
            << s << CaptureItems(true) << QStringList{kMpu6050, "Direction 1", "Camera 1"}
            << QStringList{} << QStringList{} << QStringList{} << kAllCameras;
    }
    {
        // This guards against prefix matches. COM10 must not take COM100's label, and COM1 must
        // take neither.
        MainMenuState s = WithPorts(
            Base(2), {100, 10, 1},
            {"COM100( ttyUSB99 Hub B)", "COM1( ttyUSB0 M5Stack)", "COM10( ttyUSB9 Hub A)"});
        s.sensorMode = "1";
        s.comPort = "10";
        const QStringList labels = {"COM100( ttyUSB99 Hub B)", "COM10( ttyUSB9 Hub A)",
                                    "COM1( ttyUSB0 M5Stack)"};
        QTest::newRow("COM10 beside COM100 and COM1")
            << s << CaptureItems(true)
            << QStringList{kM5Stick, "COM10( ttyUSB9 Hub A)", "Direction 1", "Camera 1"}
            << QStringList{} << labels << labels << kAllCameras;
    }
    {
        // Empty labels give bare names. All nine slots are used, and the setting "10" matches the
        // last one, index 8.
        MainMenuState s = WithPorts(Base(2), {90, 80, 70, 60, 50, 40, 30, 20, 10}, {});
        s.sensorMode = "2";
        s.comPort = "10";
        const QStringList ports = {"COM90", "COM80", "COM70", "COM60", "COM50",
                                   "COM40", "COM30", "COM20", "COM10"};
        QTest::newRow("nine ports")
            << s << CaptureItems(true) << QStringList{kMpu6050, "COM10", "Direction 1", "Camera 1"}
            << QStringList{} << ports << ports << kAllCameras;
    }
    {
        // The manual row expects kDirection to be disabled and no direction item checked, despite
        // the "1357" setting.
        MainMenuState s = Base(2);
        s.sensorMode = "0";
        s.sensorDirection = "1357";
        QTest::newRow("manual input disables the direction")
            << s << CaptureItems(true) << QStringList{kManual, "Camera 1"}
            << QStringList{kDirection} << QStringList{} << QStringList{} << kAllCameras;
    }
    {
        MainMenuState s = Base(2);
        // A comma-separated setting checks each direction it lists, here 2 and 8.
        s.sensorDirection = "2,8";
        QTest::newRow("phone with two directions")
            << s << CaptureItems(true)
            << QStringList{kPhone, "Direction 2", "Direction 8", "Camera 1"} << QStringList{}
            << QStringList{} << QStringList{} << kAllCameras;
    }
    {
        MainMenuState s = Base(2);
        // One camera leaves "Camera 1" plus the two fixed items.
        s.cameraCount = 1;
        QTest::newRow("one camera in review")
            << s << CaptureItems(true) << QStringList{kPhone, "Direction 1", "Camera 1"}
            << QStringList{} << QStringList{} << QStringList{}
            << QStringList{"Camera 1", "IP_Camera", "Demo camera"};
    }
    {
        MainMenuState s = Base(0);
        // With no camera, only the network and demo items remain, and camera number "0" checks
        // nothing.
        s.cameraCount = 0;
        QTest::newRow("no camera while recording")
            << s << CaptureItems(false) << QStringList{kPhone, "Direction 1"} << QStringList{}
            << QStringList{} << QStringList{} << QStringList{"IP_Camera", "Demo camera"};
    }
    {
        // Mode 1 keeps all seven camera items despite a count of 1, and checks none of them.
        MainMenuState s = Base(1);
        s.cameraCount = 1;
        s.cameraNumber = "9";
        s.ipCameraAddress = "";
        QTest::newRow("ID entry keeps the camera list as it is")
            << s << CaptureItems(false) << QStringList{kPhone, "Direction 1"} << QStringList{}
            << QStringList{} << QStringList{} << kAllCameras;
    }
    {
        MainMenuState s = Base(2);
        // In review, an empty address disables only the network camera item. Everything else stays
        // enabled.
        s.ipCameraAddress = "";
        QTest::newRow("no address, review")
            << s << CaptureItems(true) << QStringList{kPhone, "Direction 1", "Camera 1"}
            << QStringList{"IP_Camera"} << QStringList{} << QStringList{} << kAllCameras;
    }
    {
        MainMenuState s = Base(0);
        // An address without a scheme leaves the IP_Camera item disabled, yet camera number "9"
        // still checks it.
        s.ipCameraAddress = "192.168.1.10/video";
        s.cameraNumber = "9";
        QTest::newRow("address without a scheme, recording")
            << s << CaptureItems(false) << QStringList{kPhone, "Direction 1", "IP_Camera"}
            << QStringList{"IP_Camera"} << QStringList{} << QStringList{} << kAllCameras;
    }
    {
        MainMenuState s = Base(2);
        // An rtsp address leaves the item enabled, and "9" checks it.
        s.ipCameraAddress = "rtsp://10.0.0.2:554/stream1";
        s.cameraNumber = "9";
        QTest::newRow("network camera chosen")
            << s << CaptureItems(true) << QStringList{kPhone, "Direction 1", "IP_Camera"}
            << QStringList{} << QStringList{} << QStringList{} << kAllCameras;
    }
    {
        MainMenuState s = Base(2);
        // Zero-based: "2" with three cameras checks "Camera 3".
        s.cameraNumber = "2";
        s.cameraCount = 3;
        QTest::newRow("third camera chosen")
            << s << CaptureItems(true) << QStringList{kPhone, "Direction 1", "Camera 3"}
            << QStringList{} << QStringList{} << QStringList{}
            << QStringList{"Camera 1", "Camera 2", "Camera 3", "IP_Camera", "Demo camera"};
    }
    {
        MainMenuState s = Base(2);
        // Index 4 is beyond two cameras, so no camera item is checked.
        s.cameraNumber = "4";
        s.cameraCount = 2;
        QTest::newRow("chosen camera no longer present")
            << s << CaptureItems(true) << QStringList{kPhone, "Direction 1"} << QStringList{}
            << QStringList{} << QStringList{}
            << QStringList{"Camera 1", "Camera 2", "IP_Camera", "Demo camera"};
    }
    {
        MainMenuState s = Base(2);
        // No item among the first four input items is checked. kSimulated comes last in the
        // checked list because it follows the camera submenu in menu order.
        s.sensorMode = "5";
        QTest::newRow("simulated head")
            << s << CaptureItems(true) << QStringList{"Direction 1", "Camera 1", kSimulated}
            << QStringList{} << QStringList{} << QStringList{} << kAllCameras;
    }
    {
        MainMenuState s = Base(0);
        s.sensorMode = "5";
        QTest::newRow("simulated head while recording")
            << s << CaptureItems(false) << QStringList{"Direction 1", "Camera 1", kSimulated}
            << QStringList{} << QStringList{} << QStringList{} << kAllCameras;
    }
    {
        MainMenuState s = Base(2);
        // "15" checks the M5StickC item, not the simulation item.
        s.sensorMode = "15";
        QTest::newRow("15 is the M5StickC, not the simulated head")
            << s << CaptureItems(true) << QStringList{kM5Stick, "Direction 1", "Camera 1"}
            << QStringList{} << QStringList{} << QStringList{} << kAllCameras;
    }
    {
        MainMenuState s = Base(2);
        s.sensorMode = "4";
        QTest::newRow("an unknown mode still falls to the phone")
            << s << CaptureItems(true) << QStringList{kPhone, "Direction 1", "Camera 1"}
            << QStringList{} << QStringList{} << QStringList{} << kAllCameras;
    }
    {
        MainMenuState s = Base(2);
        // The demo camera stays available and checkable when no numbered camera exists.
        s.cameraCount = 0;
        s.cameraNumber = "7";
        QTest::newRow("demo camera without a camera")
            << s << CaptureItems(true) << QStringList{kPhone, "Direction 1", "Demo camera"}
            << QStringList{} << QStringList{} << QStringList{}
            << QStringList{"IP_Camera", "Demo camera"};
    }
    {
        MainMenuState s = Base(0);
        // A combined camera setting checks no camera item.
        s.cameraNumber = "7,9";
        QTest::newRow("a 9 beside the 7 is the network camera")
            << s << CaptureItems(false) << QStringList{kPhone, "Direction 1"} << QStringList{}
            << QStringList{} << QStringList{} << kAllCameras;
    }
    {
        MainMenuState s = Base(2);
        // A number with no matching item checks nothing.
        s.cameraNumber = "17";
        QTest::newRow("17 checks no camera")
            << s << CaptureItems(true) << QStringList{kPhone, "Direction 1"} << QStringList{}
            << QStringList{} << QStringList{} << kAllCameras;
    }
}

void TestMainMenu::captureMenu() {
    QFETCH(MainMenuState, state);
    QFETCH(QStringList, items);
    QFETCH(QStringList, checked);
    QFETCH(QStringList, disabled);
    QFETCH(QStringList, m5Stick);
    QFETCH(QStringList, mpu6050);
    QFETCH(QStringList, cameras);
    // BuildMainMenu applies the row's state. For modes 0 to 2 it must yield the capture menu.
    std::unique_ptr<QMenu> menu(BuildMainMenu(state, nullptr));
    QCOMPARE(menu->objectName(), QStringLiteral("161"));
    QCOMPARE(Texts(menu.get()), items);
    QCOMPARE(Checked(menu.get()), checked);
    QCOMPARE(Disabled(menu.get()), disabled);
    QCOMPARE(SubmenuTexts(menu.get(), kM5Stick), m5Stick);
    QCOMPARE(SubmenuTexts(menu.get(), kMpu6050), mpu6050);
    QCOMPARE(SubmenuTexts(menu.get(), kCamera), cameras);
    // A port item keeps the command of its position in the port list.
    for (const auto& [title, first] :
         {std::pair{kM5Stick, cmd::kM5StickPort0}, std::pair{kMpu6050, cmd::kMpu6050Port0}}) {
        // A command is tied to the port's position in the list, not to its port number, so port 3
        // at index 1 sends kMpu6050Port0 + 1.
        const QList<QAction*> ports = Submenu(menu.get(), title)->actions();
        for (int k = 0; k < ports.size(); ++k)
            QCOMPARE(ports[k]->data().toInt(), first + k);
    }
}

// Mode 3 shows the library menu as defined, whatever the capture settings say.
void TestMainMenu::libraryMenu_data() {
    QTest::addColumn<MainMenuState>("state");
    QTest::newRow("ordinary") << Base(3);
    // This row sets values that change the capture menu (manual input, no camera, no address, a
    // configured port) to show they leave mode 3's menu untouched.
    MainMenuState odd = WithPorts(Base(3), {7, 3});
    odd.sensorMode = "0";
    odd.comPort = "7";
    odd.cameraCount = 0;
    odd.ipCameraAddress = "";
    QTest::newRow("manual input, no camera, no address") << odd;
}

// The live marking switch is in the capture menu of every mode, checked as the setting stands.
void TestMainMenu::liveMarkingSwitch_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("on");
    // This makes six rows, for modes 0 to 2, each with the switch off and on, named like "mode 1,
    // on".
    for (int mode = 0; mode <= 2; ++mode)
        for (const bool on : {false, true})
            QTest::addRow("mode %d, %s", mode, on ? "on" : "off") << mode << on;
}

void TestMainMenu::liveMarkingSwitch() {
    QFETCH(int, mode);
    QFETCH(bool, on);
    MainMenuState state = Base(mode);
    state.liveMarking = on;
    std::unique_ptr<QMenu> menu(BuildMainMenu(state, nullptr));
    const QList<QAction*> items = menu->actions();
    // The switch is found by its command rather than its position, because it sits at 16 with
    // registration and at 13 without.
    const auto it = std::find_if(items.begin(), items.end(), [](const QAction* a) {
        return a->data().toInt() == cmd::kLiveMarkingCommand;
    });
    QVERIFY(it != items.end());
    QCOMPARE((*it)->text(), QString::fromUtf8(kLiveMarking));
    QVERIFY((*it)->isCheckable());
    QCOMPARE((*it)->isChecked(), on);
    QVERIFY((*it)->isEnabled());
}

void TestMainMenu::libraryMenu() {
    QFETCH(MainMenuState, state);
    std::unique_ptr<QMenu> menu(BuildMainMenu(state, nullptr));
    QCOMPARE(menu->objectName(), QStringLiteral("151"));
    // Exactly 13 actions; Texts would also catch extra ones, but the count states the rule
    // directly.
    QCOMPARE(menu->actions().size(), 13);
    QCOMPARE(Texts(menu.get()), kLibraryItems);
    QVERIFY(Checked(menu.get()).isEmpty());
    QVERIFY(Disabled(menu.get()).isEmpty());
    // No library item may be checkable, so a stale check state cannot appear there.
    for (const QAction* item : menu->actions())
        QVERIFY(!item->isCheckable());
}

void TestMainMenu::comItemText_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("text");
    const QStringList hub = {"COM100( ttyUSB99 Hub B)", "COM1( ttyUSB0 M5Stack)",
                             "COM10( ttyUSB9 Hub A)"};
    // Each row gives a port number, labels in discovery order and the expected item text. COM10
    // must not take COM100's label, even though COM100 comes first.
    QTest::newRow("COM10 is not COM100") << 10 << hub << "COM10( ttyUSB9 Hub A)";
    QTest::newRow("COM100") << 100 << hub << "COM100( ttyUSB99 Hub B)";
    QTest::newRow("COM1 is not COM10 or COM100") << 1 << hub << "COM1( ttyUSB0 M5Stack)";
    // A COM10 label does not serve port 1, so the text falls back to the bare name.
    QTest::newRow("COM1 alone with COM10") << 1 << QStringList{"COM10( ttyUSB9 A)"} << "COM1";
    QTest::newRow("no labels") << 5 << QStringList{} << "COM5";
    // A label in the tenth and last slot is still found, so the search covers all ten entries.
    QTest::newRow("a label in the last place")
        << 256 << QStringList{"", "", "", "", "", "", "", "", "", "COM256( ttyS55 ?)"}
        << "COM256( ttyS55 ?)";
    // When two labels carry the same number, the first one wins.
    QTest::newRow("the first of two labels")
        << 4 << QStringList{"COM4( ttyUSB3 first)", "COM4( ttyUSB3 second)"}
        << "COM4( ttyUSB3 first)";
}

void TestMainMenu::comItemText() {
    QFETCH(int, port);
    QFETCH(QStringList, labels);
    QFETCH(QString, text);
    std::array<std::string, 10> names;
    // Unused slots of the ten-entry array stay empty strings.
    for (int k = 0; k < labels.size(); ++k)
        names[k] = labels[k].toStdString();
    QCOMPARE(QString::fromStdString(ComItemText(port, names)), text);
}

void TestMainMenu::configuredPortIndex_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<int>("index");
    // Duplicates resolve to the last index: "3" in {3, 3} gives 1. A leading number is read past
    // trailing text ("12abc") and after a leading blank. "", "COM3" and "0" give -1.
    QTest::newRow("second") << "3" << QList<int>{7, 3} << 1;
    QTest::newRow("first") << "7" << QList<int>{7, 3} << 0;
    QTest::newRow("the last of two equal") << "3" << QList<int>{3, 3} << 1;
    QTest::newRow("not present") << "5" << QList<int>{7, 3} << -1;
    QTest::newRow("no ports") << "5" << QList<int>{} << -1;
    QTest::newRow("ninth") << "10" << QList<int>{90, 80, 70, 60, 50, 40, 30, 20, 10} << 8;
    QTest::newRow("trailing text") << "12abc" << QList<int>{12} << 0;
    QTest::newRow("leading blank") << " 7" << QList<int>{7, 3} << 0;
    QTest::newRow("empty setting") << "" << QList<int>{7, 3} << -1;
    // The unused slots 2 to 8 hold zero, so matching "0" would have given 8. The expected -1 shows
    // that zero is never a port.
    QTest::newRow("0 is no port") << "0" << QList<int>{7, 3} << -1;
    QTest::newRow("not a number") << "COM3" << QList<int>{3} << -1;
}

void TestMainMenu::configuredPortIndex() {
    QFETCH(QString, setting);
    QFETCH(QList<int>, ports);
    QFETCH(int, index);
    // The nine slots start at zero, and the copy fills only the front.
    std::array<int, 9> list{};
    std::copy(ports.begin(), ports.end(), list.begin());
    QCOMPARE(ConfiguredPortIndex(setting.toStdString(), list), index);
}

void TestMainMenu::stateFromSettings() {
    // g_settings is global and shared across tests, so it is reset first to keep earlier values
    // out of this check.
    g_settings.ResetToDefaults();
    g_settings.SetText(kSlotSensorMode, "2");
    g_settings.SetText(kSlotSensorDirection, "5");
    g_settings.SetText(kSlotComPort, "7");
    g_settings.SetText(kSlotCameraNumber, "1");
    g_settings.SetText(kSlotIpCameraAddress, "rtsp://cam");
    // The mode comes from the argument, and the five text fields come from their setting slots
    // unchanged.
    const MainMenuState state = MainMenuStateFromSettings(2);
    QCOMPARE(state.mode, 2);
    QCOMPARE(state.sensorMode, std::string("2"));
    QCOMPARE(state.sensorDirection, std::string("5"));
    QCOMPARE(state.comPort, std::string("7"));
    QCOMPARE(state.cameraNumber, std::string("1"));
    QCOMPARE(state.ipCameraAddress, std::string("rtsp://cam"));
}

// A long label is cut to 249 bytes without splitting a character.
void TestMainMenu::longLabel() {
    std::array<std::string, 10> names;
    std::string description;
    for (int i = 0; i < 100; ++i)
        description += "ポート";  // three bytes a character
    // The label is 14 ASCII bytes, then 300 bytes of three-byte characters, then ")", for 315
    // bytes.
    names[0] = "COM7( ttyUSB6 " + description + ")";
    const std::string text = ComItemText(7, names);
    // Cutting to at most 249 bytes leaves 235 bytes after the ASCII prefix. 235 / 3 gives 78 whole
    // characters, for a total of 248, which falls within the 247 to 249 window.
    QVERIFY(text.size() <= 249);
    QVERIFY(text.size() >= 247);
    QVERIFY(names[0].starts_with(text));
    // A partial UTF-8 sequence at the end would change in the round trip, so equality shows the
    // cut falls between characters.
    QCOMPARE(QString::fromUtf8(text).toUtf8().toStdString(), text);  // whole characters only
    MainMenuState s = WithPorts(Base(2), {7}, names);
    s.sensorMode = "2";
    s.comPort = "7";
    std::unique_ptr<QMenu> menu(BuildMainMenu(s, nullptr));
    // The menu item shows the same cut text, and the configured port 7 is still checked under the
    // MPU6050.
    QCOMPARE(Submenu(menu.get(), kMpu6050)->actions().at(0)->text().toStdString(), text);
    QVERIFY(Submenu(menu.get(), kMpu6050)->actions().at(0)->isChecked());
}

// The window hears a submenu's item through the top menu, with the item's command.
void TestMainMenu::chosenItemReachesTheWindow() {
    MainMenuState state = WithPorts(Base(2), {7, 3});
    std::unique_ptr<QMenu> menu(BuildMainMenu(state, nullptr));
    // The spy watches the top menu only, not the submenu that holds the item.
    QSignalSpy spy(menu.get(), &QMenu::triggered);
    Submenu(menu.get(), kMpu6050)->actions().at(1)->trigger();
    QCOMPARE(spy.count(), 1);
    // The second MPU6050 port item carries kMpu6050Port0 + 1, and that command must arrive through
    // the top menu's signal.
    QCOMPARE(spy.at(0).at(0).value<QAction*>()->data().toInt(), cmd::kMpu6050Port0 + 1);
}

QTEST_MAIN(TestMainMenu)
#include "tst_mainmenu.moc"
