#include "app/commandids.h"
#include "app/kiravo2dlg.h"

// One table of command number -> handler. Buttons, menu items, keys and tests all arrive at
// OnCommand with the number.
void CKiravo2Dlg::RegisterCommands() {
    m_commands[ctl::kQuit] = &CKiravo2Dlg::OnQuit;
    m_commands[cmd::kAbout] = &CKiravo2Dlg::OnAbout;
    m_commands[ctl::kRecord] = &CKiravo2Dlg::OnRecord;
    m_commands[ctl::kAllList] = &CKiravo2Dlg::OnAllList;
    m_commands[ctl::kResetR] = &CKiravo2Dlg::OnResetR;
    m_commands[ctl::kResetHead] = &CKiravo2Dlg::OnResetHead;
    m_commands[ctl::kSetId] = &CKiravo2Dlg::OnSetId;
    // Video (video/).
    m_commands[ctl::kStop] = &CKiravo2Dlg::StopRecording;
    for (int id : {cmd::kCamera1, cmd::kCamera2, cmd::kCamera3, cmd::kCamera4, cmd::kCamera5,
                   cmd::kIpCamera})
        m_commands[id] = &CKiravo2Dlg::OnCameraCommand;
    m_commands[cmd::kIpCameraAddress] = &CKiravo2Dlg::OnSetIpCameraAddress;
    // Head position (headpose/sensorcommands.cpp).
    m_commands[cmd::kManual] = &CKiravo2Dlg::OnSensorManual;
    for (int i = 0; i < 9; ++i) {
        m_commands[cmd::kM5StickPort0 + i] = &CKiravo2Dlg::OnSensorM5Stick;
        m_commands[cmd::kMpu6050Port0 + i] = &CKiravo2Dlg::OnSensorMpu6050;
    }
    for (int id = cmd::kDirection1; id <= cmd::kDirection8; ++id)
        m_commands[id] = &CKiravo2Dlg::OnSensorDirection;
    m_commands[cmd::kPhone] = &CKiravo2Dlg::OnSensorPhone;
    WatchKeyboardModifiers();
}

void CKiravo2Dlg::OnCommand(int id) {
    const auto it = m_commands.find(id);
    if (it != m_commands.end())
        (this->*(it->second))(id);
}
