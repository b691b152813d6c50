/*
 * Places and shows the main dialog's controls. LayoutWindow computes the layout from the client
 * size and the capture size the video threads use. It publishes that layout, moves each listed
 * control, then places the video surface and the status line. ApplyVisibility shows or hides
 * controls from a per-mode table, then decides on the trim button. SetMode stores the mode and
 * applies it.
 */
#include <QTableView>

#include <algorithm>

#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/statusline.h"
#include "settings/settings.h"
#include "video/videosurface.h"

void CKiravo2Dlg::LayoutWindow(int cx, int cy) {
    // The capture size as the video threads use it (a setting out of bounds gives the default).
    const LayoutResult layout =
        ComputeLayout(cx, cy, g_captureWidth.load(), g_captureHeight.load());
    PublishLayout(layout);
    for (const auto& [id, rect] : layout.controls) {
        // An ID that names no control is skipped, so the layout may list controls the window does
        // not have.
        if (QWidget* w = Control(id))
            w->setGeometry(rect.x, rect.y, rect.w, rect.h);
    }
    if (m_videoSurface)
        m_videoSurface->setGeometry(g_videoRect.x, g_videoRect.y, g_videoRect.w, g_videoRect.h);
    if (m_statusLine)
        m_statusLine->Place(std::max(cx, 850), std::max(cy, 400));
}

namespace {
struct VisibilityRow {
    int id;
    bool shown[4];  // modes 0 to 3
};

// Controls that share a place are never shown in the same mode.
constexpr VisibilityRow kVisibility[] = {
    {ctl::kSetId, {false, true, true, false}},
    {ctl::kCurrentIdPanel, {false, true, true, false}},
    {ctl::kStop, {true, false, false, false}},
    {ctl::kQuit, {true, true, true, true}},
    {ctl::kResetR, {true, false, false, false}},
    {ctl::kResetHead, {true, true, false, false}},
    {ctl::kIdListButton, {false, false, false, true}},
    {ctl::kAllList, {false, true, true, false}},
    {ctl::kAllListView, {false, false, false, true}},
    {ctl::kRefList, {true, true, true, false}},
    {ctl::kIdList, {true, true, true, false}},
    {ctl::kCaptionStrip, {true, false, true, false}},
    {ctl::kSeekBarArea, {false, false, true, false}},
    {ctl::kMemo, {false, false, true, false}},
    {ctl::kErase, {false, false, false, false}},
    {ctl::kChangeId, {false, false, false, false}},
    {ctl::kRecord, {false, true, true, true}},
    {ctl::kSave, {false, false, false, true}},
    {ctl::kBackup, {false, false, false, true}},
    {ctl::kBackupFolder, {false, false, false, true}},
};
}  // namespace

void CKiravo2Dlg::ApplyVisibility(int mode) {
    // Only modes 0 to 3 have a column in the table; any other mode leaves every control as it was.
    if (mode < 0 || mode > 3)
        return;
    for (const VisibilityRow& row : kVisibility) {
        if (QWidget* w = Control(row.id))
            w->setVisible(row.shown[mode]);
    }
    if (QWidget* trim = Control(ctl::kTrim))
        trim->setVisible(mode == 2 && TrimTargetId() == m_currentId.load());
    ApplyButtonImages();
}

void CKiravo2Dlg::SetMode(int mode) {
    // The mode is stored even when ApplyVisibility ignores it for being out of range.
    m_mode = mode;
    ApplyVisibility(mode);
}
