/*
 * Two dialog helpers that read a recording's file name. TrimTargetId gives the ID that review mode
 * may trim, or 0 for a selected path that is too short or outside the "gazou" folder.
 * PaintDateCaption parses a recording's name and draws its date text into the caption strip.
 */
#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "library/listfile.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/panels.h"
#include "mainwindow/panelwidget.h"

int CKiravo2Dlg::TrimTargetId() const {
    std::string selected;
    {
        // The selected path is copied while m_pathMutex is held, so the checks below work on that
        // copy and not on the member.
        std::lock_guard lock(m_pathMutex);
        selected = m_selectedPath;
    }
    // Only recordings of the program's own folder can be trimmed from review.
    if (selected.size() <= 10 || selected.find("gazou") == std::string::npos)
        return 0;
    std::string text;
    // ParseVideoName's result is returned unchanged, and ApplyVisibility compares it with the
    // current ID to decide on the trim button.
    return ParseVideoName(VideoFileName(selected), text);
}

void CKiravo2Dlg::PaintDateCaption(const std::string& path) {
    PanelWidget* strip = Panel(ctl::kCaptionStrip);
    if (!strip)
        return;
    std::string text;
    // A name that does not parse returns early, so the strip keeps whatever it showed before.
    if (ParseVideoName(VideoFileName(path), text) < 0)
        return;
    DrawDateCaption(strip->Image(), g_videoRect.w, text);
    strip->Changed();
}
