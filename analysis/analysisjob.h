// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include "analysis/analysiscache.h"
#include "analysis/analysisresult.h"
#include "analysis/analysissettings.h"
#include "platform/job.h"

// The eye analysis of one recording as a job: the cache's copy when it still matches the file,
// otherwise every frame is read, its pupils found and the nystagmus measured, and the result is
// stored in the cache for the next time. The video module must be loaded.
class AnalysisJob : public Job {
    Q_OBJECT

public:
    explicit AnalysisJob(AnalysisCache cache, QObject* parent = nullptr);
    ~AnalysisJob() override;

    // False while a run is under way.
    bool Start(const std::filesystem::path& recording, const AnalysisSettings& settings);
    // Frames read of the file's frames.
    JobProgress Progress() const override;
    // The recording of the last start.
    const std::filesystem::path& Recording() const { return m_recording; }
    // The analysis once the run has finished without error (owner's thread).
    const std::optional<AnalysisResult>& Result() const { return m_result; }
    // The last run took the cache's copy.
    bool FromCache() const { return m_fromCache; }

protected:
    void Run() override;

private:
    AnalysisCache m_cache;
    std::filesystem::path m_recording;       // set by the start, read by the run
    AnalysisSettings m_settings;             // set by the start, read by the run
    std::optional<AnalysisResult> m_result;  // written by the run, read by the owner after Finished
    bool m_fromCache = false;                // the same
    std::atomic<int> m_done{0};              // written by the run, read by any thread
    std::atomic<int> m_total{0};
};

// The same work on the calling thread, for the command line and tests: the cache's copy or a
// new analysis (stored). cancel (may be null) stops it; error says why it failed.
std::optional<AnalysisResult> AnalyseRecordingFile(const std::filesystem::path& recording,
                                                   const AnalysisSettings& settings,
                                                   const AnalysisCache* cache,
                                                   const std::atomic<bool>* cancel,
                                                   std::atomic<int>* done, std::atomic<int>* total,
                                                   bool* fromCache, std::string& error);
