// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/analysisjob.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "analysis/pupiltracker.h"
#include "platform/threadpriority.h"
#include "video/videoio.h"

std::optional<AnalysisResult> AnalyseRecordingFile(const std::filesystem::path& recording,
                                                   const AnalysisSettings& settings,
                                                   const AnalysisCache* cache,
                                                   const std::atomic<bool>* cancel,
                                                   std::atomic<int>* done, std::atomic<int>* total,
                                                   bool* fromCache, std::string& error) {
    // fromCache is cleared first, so the caller also sees false on every failure path below.
    if (fromCache)
        *fromCache = false;
    // The key is taken before the cache or the video is touched. A file whose size or time cannot
    // be read fails here even when a cached analysis exists.
    const std::optional<RecordingKey> key = KeyOfRecording(recording);
    if (!key) {
        error = "the file cannot be read";
        return std::nullopt;
    }
    if (cache) {
        // The cache keeps the pupils; the figures are made again with the settings of now (a
        // calibration marked since, another mirroring), which takes no frame's reading.
        if (std::optional<AnalysisResult> cached = cache->Load(*key)) {
            if (fromCache)
                *fromCache = true;
            return Reanalysed(*cached, settings);
        }
    }
    if (!VideoIoAvailable()) {
        error = VideoIoError();
        return std::nullopt;
    }
    std::unique_ptr<VideoReader> reader = NewVideoReader();
    if (!reader || !reader->OpenUrl(recording.string())) {
        error = "the file cannot be played";
        return std::nullopt;
    }
    const double fps = reader->Get(VideoProperty::Fps);
    // Both properties come from the reader and may be 0 when the file lacks them. The total then
    // shows 0 and nothing is reserved, but the loop below still reads until Read returns false.
    const double count = reader->Get(VideoProperty::FrameCount);
    if (total)
        *total = count > 0 ? static_cast<int>(count) : 0;

    std::vector<PupilFrameResult> frames;
    frames.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    cv::Mat frame, grey;
    int width = 0, height = 0;
    while (reader->Read(frame)) {
        // Cancellation is checked once per frame, before that frame's work. The frames gathered so
        // far are dropped, and nothing is stored.
        if (cancel && cancel->load()) {
            error = "cancelled";
            return std::nullopt;
        }
        // Three-channel frames are taken in OpenCV's BGR order and made grey. Any other channel
        // count goes to the tracker as it is.
        if (frame.channels() == 3)
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        else
            grey = frame;
        // The size kept is that of the last frame read, and it is the size passed to the analysis.
        width = grey.cols;
        height = grey.rows;
        // Each search gets the previous frame's result as a hint; the first frame gets none.
        frames.push_back(FindPupils(grey, frames.empty() ? nullptr : &frames.back()));
        if (done)
            *done = static_cast<int>(frames.size());
    }
    if (frames.empty()) {
        error = "the file holds no picture";
        return std::nullopt;
    }
    // A reader that reports no frame rate is given 30 fps, so all times and velocities are on that
    // scale.
    AnalysisResult result = AnalyseRecording(frames, fps > 0 ? fps : 30.0, width, height, settings);
    result.sourceName = key->name;
    result.sourceSize = key->size;
    result.sourceModified = key->modified;
    if (cache)
        cache->Store(result);  // a cache that cannot be written costs time next time, nothing else
    return result;
}

AnalysisJob::AnalysisJob(AnalysisCache cache, QObject* parent)
    : Job(parent), m_cache(std::move(cache)) {}

// The run reads this object's members, so Cancel is called before they are destroyed.
AnalysisJob::~AnalysisJob() {
    Cancel();
}

bool AnalysisJob::Start(const std::filesystem::path& recording, const AnalysisSettings& settings) {
    // When the start is refused, the previous recording, settings and result stay as they were.
    if (!PrepareStart())
        return false;
    m_recording = recording;
    m_settings = settings;
    // The result, the flag and the counters are cleared before Launch. Otherwise Result and
    // Progress would show the previous run's values while the new one begins.
    m_result.reset();
    m_fromCache = false;
    m_done = 0;
    m_total = 0;
    Launch();
    return true;
}

JobProgress AnalysisJob::Progress() const {
    // Each counter is loaded on its own, so the pair is not a single snapshot of the run.
    return {m_done.load(), m_total.load()};
}

void AnalysisJob::Run() {
    // Below the recording's and the playback's threads: a measurement can wait, a frame cannot.
    SetThisThreadNice(kBackgroundNice);
    std::string error;
    bool fromCache = false;
    std::optional<AnalysisResult> result = AnalyseRecordingFile(
        m_recording, m_settings, &m_cache, &m_cancel, &m_done, &m_total, &fromCache, error);
    // On failure m_result stays empty, as Start left it, and the reason goes to the job. A
    // cancelled run reports "cancelled".
    if (!result) {
        SetError(error);
        return;
    }
    m_result = std::move(result);
    m_fromCache = fromCache;
}
