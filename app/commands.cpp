#include "app/commandids.h"
#include "app/kiravo2dlg.h"

// One table of command number -> handler. Buttons, menu items, keys and tests all arrive at
// OnCommand with the number.
void CKiravo2Dlg::RegisterCommands() {
    m_commands[ctl::kQuit] = &CKiravo2Dlg::OnQuit;
    m_commands[cmd::kAbout] = &CKiravo2Dlg::OnAbout;
}

void CKiravo2Dlg::OnCommand(int id) {
    const auto it = m_commands.find(id);
    if (it != m_commands.end())
        (this->*(it->second))(id);
}
