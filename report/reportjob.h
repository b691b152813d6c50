// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/analysiscache.h"
#include "analysis/analysissettings.h"
#include "platform/job.h"
#include "report/reportcontent.h"

// What a report is made of: the recordings with their memos, the header's texts and where the
// PDF goes. An empty patient ID, date or workstation is taken from the first recording's name and
// the host.
struct ReportSource {
    std::filesystem::path file;
    std::string memo;
};

struct ReportRequest {
    std::vector<ReportSource> recordings;
    ReportHeader header;
    AnalysisSettings settings;
    std::filesystem::path output;
};

// How far a report has come, written by the thread that makes it and read by any.
struct ReportProgress {
    std::atomic<int> recording{0};   // the recording being measured
    std::atomic<int> framesDone{0};  // its frames measured, of ...
    std::atomic<int> framesTotal{0};
    std::atomic<bool> drawing{false};  // all measured: the pages are being drawn
};

// The header with what the request left empty filled in (ID and day from the first recording,
// the host's name, now).
ReportHeader CompleteHeader(const ReportRequest& request);

// The content of the report on the calling thread: each recording's analysis from the cache, or
// measured (and stored) when missing, and a still of its eyes. A recording that cannot be measured
// gets a section that says why. False only when cancelled.
bool GatherReport(const ReportRequest& request, const AnalysisCache* cache,
                  const std::atomic<bool>* cancel, ReportProgress* progress,
                  ReportContent& content);

// Gathers and writes the report to request.output; "" or the reason.
std::string MakeReport(const ReportRequest& request, const AnalysisCache* cache,
                       const std::atomic<bool>* cancel, ReportProgress* progress,
                       int* pages = nullptr);

// The same as a job, for the window: progress runs over the recordings' frames and the drawing.
class ReportJob : public Job {
    Q_OBJECT

public:
    explicit ReportJob(AnalysisCache cache, QObject* parent = nullptr);
    ~ReportJob() override;

    // False while a run is under way.
    bool Start(ReportRequest request);
    // Thousandths of each recording, and a last thousand for the drawing.
    JobProgress Progress() const override;
    // The request of the last start (owner's thread).
    const ReportRequest& Request() const { return m_request; }
    // Pages of the report written by the last run.
    int Pages() const { return m_pages; }
    // What the last run drew, for printing it (owner's thread, after Finished).
    const ReportContent& Content() const { return m_content; }

protected:
    void Run() override;

private:
    AnalysisCache m_cache;
    ReportRequest m_request;  // set by the start, read by the run
    int m_pages = 0;          // written by the run, read by the owner after Finished
    ReportContent m_content;  // the same
    ReportProgress m_progress;
    std::atomic<int> m_count{0};  // recordings of the run
};
