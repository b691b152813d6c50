// SPDX-License-Identifier: GPL-3.0-or-later
// The eye trace under the seek bar in review: the reviewed recording is measured by a job (or
// taken from the cache), the strip follows the playback's position and a press on it seeks.

#include "app/kiravo2dlg.h"

#include "analysis/analysisjob.h"
#include "analysis/analysissettings.h"
#include "analysis/livemarker.h"
#include "mainwindow/statusline.h"
#include "mainwindow/tracestrip.h"
#include "mainwindow/tracestripdata.h"
#include "video/playbackcontroller.h"

namespace {
// The strip needs this much height to show two rows that can be read.
constexpr int kMinStripHeight = 50;
}  // namespace

void CKiravo2Dlg::SetupTraceStrip() {
    m_traceStrip = new TraceStrip(this);
    m_traceStrip->hide();
    m_analysis = new AnalysisJob(AnalysisCache(AnalysisCache::DefaultFolder()), this);
    m_jobs.push_back(m_analysis);
    connect(m_playback, &PlaybackController::PositionChanged, m_traceStrip,
            &TraceStrip::SetCursorFrame);
    connect(m_traceStrip, &TraceStrip::SeekRequested, m_playback, &PlaybackController::SeekToFrame);
    connect(m_traceStrip, &TraceStrip::FixationMarked, this,
            [this](int which, int frame) { OnFixationMarked(which, frame); });
    connect(m_playback, &PlaybackController::SelectedPathChanged, this,
            [this] { AnalyseReviewedFile(); });
    connect(m_analysis, &Job::Finished, this, [this] { ShowAnalysis(); });
    m_analysisProgress.setInterval(250);
    connect(&m_analysisProgress, &QTimer::timeout, this, [this] {
        const JobProgress p = m_analysis->Progress();
        m_traceStrip->SetProgressText(
            p.total > 0 ? QStringLiteral("Measuring the eyes: %1 %").arg(100LL * p.done / p.total)
                        : QStringLiteral("Measuring the eyes…"));
    });
}

bool CKiravo2Dlg::Measuring() const {
    return m_analysis && m_analysis->Running();
}

void CKiravo2Dlg::AnalyseReviewedFile() {
    const std::string path = m_playback->SelectedPath();
    if (m_analysis->Running() && m_analysis->Recording() == std::filesystem::path(path))
        return;
    if (m_traceStrip->HasData() && m_tracedPath == path)
        return;
    m_analysis->Cancel();
    m_analysisProgress.stop();
    m_traceStrip->Clear();
    m_tracedPath.clear();
    m_fixationFrames[0] = m_fixationFrames[1] = -1;
    if (!path.empty() && m_analysis->Start(path, LoadAnalysisSettings(m_startFolder))) {
        m_traceStrip->SetProgressText(QStringLiteral("Measuring the eyes…"));
        m_analysisProgress.start();
    }
    PlaceTraceStrip();
}

void CKiravo2Dlg::ShowAnalysis() {
    m_analysisProgress.stop();
    // A result for a file that is no longer reviewed is dropped; the new one has its own run.
    if (m_analysis->Recording() != std::filesystem::path(m_playback->SelectedPath()))
        return;
    if (m_analysis->Cancelled())
        return;
    if (const auto& result = m_analysis->Result()) {
        m_traceStrip->SetData(TraceStripDataFrom(*result));
        m_traceStrip->SetProgressText({});
        m_traceStrip->SetCursorFrame(m_playback->Position());
        m_tracedPath = m_playback->SelectedPath();
    } else {
        m_traceStrip->SetProgressText(
            QStringLiteral("No eye trace: %1").arg(QString::fromStdString(m_analysis->Error())));
    }
    PlaceTraceStrip();
}

void CKiravo2Dlg::PlaceTraceStrip() {
    if (!m_traceStrip)
        return;
    // Measuring is for review: a recording or the live view must not share the machine with it.
    if (m_mode != 2 && m_analysis->Running()) {
        m_analysis->Cancel();
        m_analysisProgress.stop();
        m_traceStrip->SetProgressText({});
    }
    // Under the seek bar, between the side lists, above the status line; only in review of a
    // file, and only where the window leaves room for it.
    if (!m_statusLine)
        return;
    // The status line is placed between the side lists: the strip takes the same span above it.
    const QRect foot = m_statusLine->geometry();
    const int left = foot.left();
    const int top = m_layout.seekBarTop + m_layout.seekBarHeight + 6;
    const int bottom = foot.top() - 4;
    const int width = foot.width();
    const bool room = bottom - top >= kMinStripHeight && width > TraceStrip::kTextWidth + 100;
    const bool show = m_mode == 2 && !m_playback->SelectedPath().empty() && room;
    if (show)
        m_traceStrip->setGeometry(left, top, width, bottom - top);
    m_traceStrip->setVisible(show);
    // The live trace takes the same place while the live view or a recording marks the pupils.
    const bool live =
        (m_mode == 0 || m_mode == 1) && m_liveMarker && m_liveMarker->Running() && room;
    if (live)
        m_liveStrip->setGeometry(left, top, width, bottom - top);
    if (m_liveStrip)
        m_liveStrip->setVisible(live);
}
