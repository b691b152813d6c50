// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/reportjob.h"

#include <QSysInfo>

#include <opencv2/imgproc.hpp>

#include "analysis/analysisjob.h"
#include "analysis/eyestill.h"
#include "report/reportpdf.h"

namespace {

// Returns a null QImage for an empty frame. One-channel frames are treated as grey and others as
// BGR, both converted to the R,G,B byte order that Format_RGB888 reads.
QImage ToImage(const cv::Mat& frame) {
    if (frame.empty())
        return {};
    cv::Mat rgb;
    if (frame.channels() == 1)
        cv::cvtColor(frame, rgb, cv::COLOR_GRAY2RGB);
    else
        cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    // The QImage only wraps rgb's buffer, which dies with rgb. copy() gives the returned image its
    // own pixels.
    return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step),
                  QImage::Format_RGB888)
        .copy();
}

}  // namespace

// Values set in the request are kept; only empty or invalid ones are filled. With no recordings
// the path is empty, so the ID stays "" and the date stays invalid.
ReportHeader CompleteHeader(const ReportRequest& request) {
    ReportHeader header = request.header;
    const std::filesystem::path first =
        request.recordings.empty() ? std::filesystem::path() : request.recordings.front().file;
    if (header.patientId.empty())
        header.patientId = RecordingId(first);
    if (!header.examinationDate.isValid())
        header.examinationDate = RecordingStart(first).date();
    if (header.workstation.empty())
        header.workstation = QSysInfo::machineHostName().toStdString();
    if (!header.madeAt.isValid())
        header.madeAt = QDateTime::currentDateTime();
    return header;
}

bool GatherReport(const ReportRequest& request, const AnalysisCache* cache,
                  const std::atomic<bool>* cancel, ReportProgress* progress,
                  ReportContent& content) {
    content.header = CompleteHeader(request);
    content.recordings.clear();
    // Cancel is checked before and after each analysis. A cancel during a recording therefore
    // returns false without adding it.
    for (std::size_t i = 0; i < request.recordings.size(); ++i) {
        if (cancel && cancel->load())
            return false;
        const ReportSource& source = request.recordings[i];
        // The counts are zeroed with the index change, so a reader shows 0 % for the new recording
        // rather than the last one's frames.
        if (progress) {
            progress->framesDone = 0;
            progress->framesTotal = 0;
            progress->recording = static_cast<int>(i);
        }
        ReportRecording rec;
        rec.file = source.file;
        rec.memo = source.memo;
        std::string error;
        // The frame counts are updated through the progress atomics while the analysis runs. An
        // empty result means failure, with the reason left in error.
        rec.analysis =
            AnalyseRecordingFile(source.file, request.settings, cache, cancel,
                                 progress ? &progress->framesDone : nullptr,
                                 progress ? &progress->framesTotal : nullptr, nullptr, error);
        if (cancel && cancel->load())
            return false;
        // The still is the frame that StillFrameIndex picks from the analysis. A frame that cannot
        // be read gives a null image, which the section omits.
        if (rec.analysis)
            rec.still = ToImage(ReadStillFrame(source.file, StillFrameIndex(*rec.analysis)));
        else
            rec.error = error;
        content.recordings.push_back(std::move(rec));
    }
    // Set once every recording has been measured. Readers then report the page-drawing phase.
    if (progress)
        progress->drawing = true;
    return true;
}

// Returns "cancelled" when gathering stops. Otherwise it returns WriteReportPdf's text, which is
// empty on success.
std::string MakeReport(const ReportRequest& request, const AnalysisCache* cache,
                       const std::atomic<bool>* cancel, ReportProgress* progress, int* pages) {
    ReportContent content;
    if (!GatherReport(request, cache, cancel, progress, content))
        return "cancelled";
    return WriteReportPdf(request.output, content, pages);
}

ReportJob::ReportJob(AnalysisCache cache, QObject* parent)
    : Job(parent), m_cache(std::move(cache)) {}

// Cancel is asked for before the members that a run reads are destroyed.
ReportJob::~ReportJob() {
    Cancel();
}

// Everything a run reads or reports is reset before Launch, so Progress never mixes the new
// request with the last run's counts.
bool ReportJob::Start(ReportRequest request) {
    if (!PrepareStart())
        return false;
    m_request = std::move(request);
    m_pages = 0;
    m_content = {};
    // Atomic because Progress may be read on the owner's thread while the run is going.
    m_count = static_cast<int>(m_request.recordings.size());
    m_progress.recording = 0;
    m_progress.framesDone = 0;
    m_progress.framesTotal = 0;
    m_progress.drawing = false;
    Launch();
    return true;
}

// The whole is (count + 1) × 1000. For example, with 3 recordings the whole is 4000. Recording
// index 1 at 150 of 600 frames gives 1000 + 250 = 1250, and drawing gives 3000.
JobProgress ReportJob::Progress() const {
    constexpr int kPart = 1000;
    const int count = m_count;
    JobProgress p{0, (count + 1) * kPart};
    if (m_progress.drawing) {
        p.done = count * kPart;
        return p;
    }
    const int total = m_progress.framesTotal;
    const int done = m_progress.framesDone;
    // min() keeps a count that is briefly past its total within one part. The long long product
    // avoids int overflow of 1000 × done.
    p.done =
        m_progress.recording * kPart +
        (total > 0 ? static_cast<int>(static_cast<long long>(kPart) * std::min(done, total) / total)
                   : 0);
    return p;
}

void ReportJob::Run() {
    // Cleared before gathering, so a cancelled run leaves no content from an earlier one.
    m_content = {};
    if (!GatherReport(m_request, &m_cache, &m_cancel, &m_progress, m_content)) {
        SetError("cancelled");
        return;
    }
    // pages is stored even when the write fails; it is 0 if nothing was drawn.
    int pages = 0;
    const std::string error = WriteReportPdf(m_request.output, m_content, &pages);
    m_pages = pages;
    if (!error.empty())
        SetError(error);
}
