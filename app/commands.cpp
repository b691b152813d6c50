// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "library/listactions.h"

// One table of command number -> handler. Buttons, menu items, keys and tests all arrive at
// OnCommand with the number.
void CKiravo2Dlg::RegisterCommands() {
    // Assigning to an existing number replaces its handler, so each number reaches at most one
    // handler. Every handler takes the command number, which lets a member be registered under
    // several numbers below.
    m_commands[ctl::kQuit] = &CKiravo2Dlg::OnQuit;
    m_commands[cmd::kAbout] = &CKiravo2Dlg::OnAbout;
    m_commands[ctl::kRecord] = &CKiravo2Dlg::OnRecord;
    m_commands[ctl::kAllList] = &CKiravo2Dlg::OnAllList;
    m_commands[ctl::kResetR] = &CKiravo2Dlg::OnResetR;
    m_commands[ctl::kResetHead] = &CKiravo2Dlg::OnResetHead;
    m_commands[ctl::kSetId] = &CKiravo2Dlg::OnSetId;
    // Video (video/).
    m_commands[ctl::kStop] = &CKiravo2Dlg::StopRecording;
    m_commands[cmd::kRegisterReference] = &CKiravo2Dlg::RegisterAsReference;
    // The lists (library/ListActions).
    m_commands[ctl::kIdListButton] = &CKiravo2Dlg::OnIdListButton;
    // The static_cast gives the braced list a single element type, which a range-for over a braced
    // list needs; the ctl ids are cast to int in each list below where they are mixed with cmd
    // ids.
    for (int id : {static_cast<int>(ctl::kErase), cmd::kAllErase})
        m_commands[id] = &CKiravo2Dlg::EraseAllListFile;
    // One member serves several numbers; it receives the number it was called for, so the menu of
    // each list reaches the same code.
    for (int id : {cmd::kRefDelete, cmd::kIdDelete})
        m_commands[id] = &CKiravo2Dlg::DeleteSelectedFile;
    for (int id : {cmd::kRefSaveAs, cmd::kIdSaveAs, cmd::kAllSaveAs})
        m_commands[id] = &CKiravo2Dlg::OnSaveAsCommand;
    m_commands[ctl::kSave] = &CKiravo2Dlg::OnSave;
    for (int id : {static_cast<int>(ctl::kMemo), cmd::kRefMemo, cmd::kAllMemo})
        m_commands[id] = &CKiravo2Dlg::EditMemo;
    // Re-encodings.
    m_commands[ctl::kTrim] = &CKiravo2Dlg::TrimSelection;
    for (int id : {static_cast<int>(ctl::kChangeId), cmd::kAllChangeId, cmd::kIdChangeId})
        m_commands[id] = &CKiravo2Dlg::OnChangeIdCommand;
    for (int id : {cmd::kCamera1, cmd::kCamera2, cmd::kCamera3, cmd::kCamera4, cmd::kCamera5,
                   cmd::kIpCamera, cmd::kDemoCamera})
        m_commands[id] = &CKiravo2Dlg::OnCameraCommand;
    m_commands[cmd::kIpCameraAddress] = &CKiravo2Dlg::OnSetIpCameraAddress;
    // The main menu, help and the archive (app/archivewiring.cpp).
    m_commands[ctl::kMenu] = &CKiravo2Dlg::OnMenuButton;
    m_commands[cmd::kHelp] = &CKiravo2Dlg::OnHelp;
    for (int id : {static_cast<int>(ctl::kBackup), cmd::kBackupCommand})
        m_commands[id] = &CKiravo2Dlg::RunBackup;
    for (int id : {static_cast<int>(ctl::kBackupFolder), cmd::kBackupFolderCommand})
        m_commands[id] = &CKiravo2Dlg::ChooseBackupFolder;
    m_commands[cmd::kSaveFolderCommand] = &CKiravo2Dlg::ChooseSaveFolder;
    m_commands[cmd::kMakeListCommand] = &CKiravo2Dlg::MakeListFile;
    // The PACS (app/pacswiring.cpp).
    m_commands[cmd::kSendToPacsCommand] = &CKiravo2Dlg::SendToPacs;
    m_commands[cmd::kExportSettingsCommand] = &CKiravo2Dlg::EditExportSettings;
    m_commands[cmd::kPacsJobsCommand] = &CKiravo2Dlg::ShowPacsJobs;
    // The examination report (app/reportwiring.cpp).
    for (int id : {cmd::kReportCommand, cmd::kPrintReportCommand})
        m_commands[id] = &CKiravo2Dlg::ReportOfPatient;
    for (int id : {cmd::kIdReport, cmd::kAllReport})
        m_commands[id] = &CKiravo2Dlg::ReportOfSelection;
    m_commands[cmd::kLiveMarkingCommand] = &CKiravo2Dlg::ToggleLiveMarking;
    // Head position: its commands are SensorCommands'.
    m_sensorCommands = new SensorCommands(
        *m_headPose, [this] { return m_mode == 0; }, this);
    // SensorCommands is given the head-pose hub, a test that is true only in mode 0, and this
    // window. Its signals repaint the sensor panel, and for RecordingModeApplied switch the window
    // to mode 0. The watch on the keyboard modifiers starts only after both connections are made.
    connect(m_sensorCommands, &SensorCommands::SensorModeShown, this,
            [this](int mode) { PaintSensorPanel(mode); });
    connect(m_sensorCommands, &SensorCommands::RecordingModeApplied, this, [this] { SetMode(0); });
    m_sensorCommands->WatchKeyboardModifiers();
}

void CKiravo2Dlg::OnCommand(int id) {
    // The sensor commands are checked first, so any number SensorCommands::Handles claims goes to
    // it even if the table also held an entry for it.
    if (SensorCommands::Handles(id)) {
        m_sensorCommands->Run(id);
        return;
    }
    // A number with no entry in the table is ignored without any message.
    const auto it = m_commands.find(id);
    if (it != m_commands.end())
        (this->*(it->second))(id);
}
