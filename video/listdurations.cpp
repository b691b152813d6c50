/*
 * Fills in the duration of each listed recording whose duration is still "0", measuring its video
 * file's length.
 */
#include "app/kiravo2dlg.h"

#include "library/recordinglistmodel.h"
#include "video/camera.h"

void CKiravo2Dlg::FillListDurations() {
    RecordingListModel* list = AllListModel();
    if (!list)
        return;
    for (int row = 0; row < list->Count(); ++row) {
        // Rows that already show a duration keep it; no file is opened for them.
        if (list->Entry(row).duration != "0")
            continue;
        const std::string path = list->Entry(row).path;
        list->SetField(row, RecordingEntry::kDuration, DurationText(VideoFileSeconds(path)));
    }
}
