#include "app/kiravo2dlg.h"
#include "library/recordinglistmodel.h"

// The recording list operations of the main window (being built out).

int CKiravo2Dlg::LoadListFile() {
    return -1;
}

bool CKiravo2Dlg::SaveListFile() {
    return true;
}

void CKiravo2Dlg::FillIdList(int) {}

void CKiravo2Dlg::AddRecordingEntry(const std::string&, const std::string&) {}

bool CKiravo2Dlg::HasVideoFile() const {
    return false;
}
void CKiravo2Dlg::OnAllListColumnClick(int) {}
