#include "app/kiravo2dlg.h"

int g_tickCount = 0;
bool g_titleShowsSensor = false;

// The start sequence, the mode commands and the timers (being built out).

void CKiravo2Dlg::StartSequence() {
    SetMode(1);
}

void CKiravo2Dlg::OnTimer1() {}

void CKiravo2Dlg::OnTimer1001() {
    m_timer1001.stop();
}
