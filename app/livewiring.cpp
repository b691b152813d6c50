// SPDX-License-Identifier: GPL-3.0-or-later
// The pupil marks of the live view and the recordings, with their trace under the picture, and
// the calibration marked on the reviewed file's trace.
#include "app/kiravo2dlg.h"

#include <QInputDialog>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "analysis/analysisjob.h"
#include "analysis/analysissettings.h"
#include "analysis/livemarker.h"
#include "mainwindow/tracestrip.h"
#include "mainwindow/tracestripdata.h"
#include "platform/messageseam.h"
#include "video/playbackcontroller.h"
#include "video/videosurface.h"

void CKiravo2Dlg::SetupLiveMarking() {
    m_liveMarker = new LiveMarker(this);
    m_liveStrip = new TraceStrip(this);
    m_liveStrip->SetSeekable(false);
    m_liveStrip->hide();
    connect(m_liveMarker, &LiveMarker::PupilsFound, this,
            [this](const LivePupils& pupils) { ShowLivePupils(pupils); });
}

void CKiravo2Dlg::FollowLiveMarking() {
    if (!m_liveMarker)
        return;
    const bool live = m_mode == 0 || m_mode == 1;
    if (live && !m_liveMarker->Running()) {
        m_liveSettings = LoadAnalysisSettings(m_startFolder);
        if (m_liveSettings.liveMarking) {
            m_liveTrace.Clear();
            m_liveMarker->Start();
        }
    } else if (!live && m_liveMarker->Running()) {
        StopLiveMarks();
    }
}

void CKiravo2Dlg::StopLiveMarks() {
    m_liveMarker->Stop();
    m_liveTrace.Clear();
    m_liveStrip->Clear();
    if (m_videoSurface)
        m_videoSurface->SetMarks({}, {});
}

void CKiravo2Dlg::ToggleLiveMarking(int) {
    const bool on = !LoadAnalysisSettings(m_startFolder).liveMarking;
    const std::string problem = SaveLiveMarking(m_startFolder, on);
    if (!problem.empty()) {
        ShowMessage(problem);
        return;
    }
    if (!m_liveMarker)
        return;
    if (!on && m_liveMarker->Running())
        StopLiveMarks();
    // On: started now when the window shows the live picture, else on the next return to it.
    FollowLiveMarking();
}

void CKiravo2Dlg::ShowLivePupils(const LivePupils& pupils) {
    // A result that crossed while the window left the live picture is not shown.
    if (m_mode != 0 && m_mode != 1)
        return;
    std::vector<QPointF> marks;
    for (const PupilObservation& eye : pupils.pupils.eyes)
        if (eye.visible)
            marks.emplace_back(eye.centre.x, eye.centre.y);
    m_videoSurface->SetMarks(std::move(marks), QSize(pupils.width, pupils.height));
    m_liveTrace.Add(pupils);
    m_liveStrip->SetData(LiveTraceStripData(m_liveTrace, m_liveSettings));
}

void CKiravo2Dlg::OnFixationMarked(int which, int frame) {
    if (which < 0 || which > 1)
        return;
    m_fixationFrames[which] = frame;
    m_traceStrip->SetFixationMarks(m_fixationFrames[0], m_fixationFrames[1]);
    if (m_fixationFrames[0] < 0 || m_fixationFrames[1] < 0)
        return;
    bool ok = false;
    const double angle =
        QInputDialog::getDouble(this, QStringLiteral("Calibration"),
                                QStringLiteral("The angle between the two targets (degrees):"),
                                kDefaultCalibrationAngle, 1, 90, 1, &ok);
    if (ok)
        CalibrateFromFixations(angle);
    m_fixationFrames[0] = m_fixationFrames[1] = -1;
    m_traceStrip->SetFixationMarks(-1, -1);
}

bool CKiravo2Dlg::CalibrateFromFixations(double angleDeg) {
    const auto& result = m_analysis->Result();
    if (!result || m_fixationFrames[0] < 0 || m_fixationFrames[1] < 0)
        return false;
    const double ppd =
        CalibrationFromMarks(*result, m_fixationFrames[0], m_fixationFrames[1], angleDeg);
    if (ppd <= 0) {
        ShowStatus(kCalibrationFailedText);
        return false;
    }
    // Marks on anything but two fixations give a scale far from the eye's own size: asked, never
    // taken silently, as every figure shown afterwards would be off by that much.
    AnalysisSettings uncalibrated = LoadAnalysisSettings(m_startFolder);
    uncalibrated.calibrationPxPerDegree = 0;
    double eyeScale = 0;
    for (const EyeAnalysis& eye : result->eyes) {
        std::vector<float> diameters;
        for (const EyeFrame& frame : eye.frames)
            if (frame.visible)
                diameters.push_back(frame.diameter);
        if (diameters.empty())
            continue;
        std::nth_element(diameters.begin(), diameters.begin() + diameters.size() / 2,
                         diameters.end());
        eyeScale = std::max(
            eyeScale,
            PixelsPerDegreeFor(uncalibrated, diameters[diameters.size() / 2], eye.irisDiameter));
    }
    if (eyeScale > 0 &&
        (ppd < eyeScale / kCalibrationTolerance || ppd > eyeScale * kCalibrationTolerance)) {
        char question[320];
        std::snprintf(question, sizeof question, kImplausibleCalibrationText, ppd, eyeScale);
        if (ShowMessage(question, MessageButtons::YesNo) != IDYES) {
            ShowStatus(kCalibrationNotKeptText);
            return false;
        }
    }
    AnalysisSettings settings = LoadAnalysisSettings(m_startFolder);
    settings.calibrationPxPerDegree = ppd;
    if (const std::string error = SaveAnalysisSettings(m_startFolder, settings); !error.empty()) {
        ShowStatus("The calibration could not be saved: " + error);
        return false;
    }
    char text[128];
    std::snprintf(text, sizeof text, "Calibrated: %.2f pixels a degree (saved).", ppd);
    ShowStatus(text);
    // The trace and its figures again in the calibration's degrees (from the cache's pupils).
    const std::string path = m_playback->SelectedPath();
    if (!path.empty() && !m_analysis->Running()) {
        m_tracedPath.clear();
        if (m_analysis->Start(path, settings))
            m_analysisProgress.start();
    }
    return true;
}
