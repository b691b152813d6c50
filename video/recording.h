#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "video/pipeline.h"

// How long "stop" waits for the recording thread before it leaves the end of the recording to
// that thread (a camera that stalls mid-frame): a frame and the writer's queue take far less.
inline constexpr std::chrono::milliseconds kStopWaitLimit{500};

// The recordings of the main window: how many were started and stopped, and how the last one
// ended. Written by the recording thread and the user-interface thread under the lock.
struct VideoRunState {
    std::mutex mutex;
    std::condition_variable ended;  // notified when finished is set
    std::uint64_t started = 0;      // recordings begun (StartRecording counts)
    std::uint64_t stopped = 0;      // recordings StopRecording has finished with (UI thread)
    bool finished = false;          // report holds the outcome of recording number started
    bool opening = false;           // recording number started is still opening its camera
    bool stopPending = false;       // StopRecording came while it was, and left the end to it
    RecordingReport report;
};
