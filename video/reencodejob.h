// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/job.h"

// What a re-encoding copies: frames [firstFrame, firstFrame + frameCount) of source (frameCount
// below 0: to the end), into a new file at target, with the ID caption redrawn for newId when
// it is above 0 (and the settings burn ID captions in).
struct ReencodeRequest {
    std::string source;
    std::string target;
    int firstFrame = 0;
    int frameCount = -1;
    int newId = 0;
};

// Copies frames of a recording into a new WMV2 file on a thread of its own: the trim and the ID
// change. The frames go into a temporary file beside the target; only when the source opened,
// every frame of the range was written and the new file reads back with that many frames does
// it take the target's name (never over a file). A failure or a cancel removes the partial
// file, so the original is never the price of a copy. The thread is joined when the job goes.
class ReencodeJob : public Job {
    Q_OBJECT

public:
    explicit ReencodeJob(QObject* parent = nullptr);
    ~ReencodeJob() override;

    // Starts copying; false while a copy runs. A cancel stops it after the frame in hand. After
    // Finished, Error() is "" when the target is in place, otherwise why there is none.
    bool Start(ReencodeRequest request);

    // Progress, read by any thread: frames written and frames to write.
    JobProgress Progress() const override { return {m_done, m_total}; }
    // While it runs: its source and its target.
    bool Holds(const std::string& path) const override {
        return Running() && (path == m_request.source || path == m_request.target);
    }
    int Done() const { return m_done; }
    int Total() const { return m_total; }

    // The same copy on the calling thread (tests, benchmarks); "" or the reason.
    static std::string Copy(const ReencodeRequest& request, std::atomic<bool>& cancel,
                            std::atomic<int>& done, std::atomic<int>& total);

private:
    void Run() override;

    ReencodeRequest m_request;   // set by Start before the run, then read-only
    std::atomic<int> m_done{0};  // written by the run
    std::atomic<int> m_total{0};
};

// The room a copy of frames of a recording of sourceBytes with sourceFrames frames takes: the
// copy is encoded as its source was, so at about its share of the source's size, with a margin.
std::uint64_t ReencodeBytesNeeded(std::uint64_t sourceBytes, int sourceFrames, int frames);
// Whether the disk of the target has room for the copy the request asks for: "" or the reason
// ("the trimmed copy needs about 12 MB; the disk of ... has only 3.0 MB free"). A source or a disk
// that cannot be asked is left to the copy to report.
std::string ReencodeRoomProblem(const ReencodeRequest& request, int sourceFrames);

// The name of a trimmed copy: the source's folder and ID with its start time moved on by the
// offset of the range's first frame in whole seconds (one second at least), and on by a second
// while a file of that name exists. "" when the source's name is not a recording's or its time
// is no valid date.
std::string MakeTrimmedName(const std::string& source, int firstFrame, double fps);
