#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "video/pipeline.h"

// How long "stop" waits for the recording thread to write its last frame and close the file, so
// that the recording is listed at once: a frame and the writer's queue take far less. A thread
// that is not done by then (its camera has not answered yet, or stalls mid-frame) ends the
// recording by itself once the camera lets it go; the window does not wait for it.
inline constexpr std::chrono::milliseconds kStopWaitLimit{500};

// The recordings of the main window: how many were started, stopped and settled, and how the
// last one ended. Written by the recording thread and the user-interface thread under the lock.
struct VideoRunState {
    std::mutex mutex;
    std::condition_variable ended;  // notified when finished is set
    std::uint64_t started = 0;      // recordings begun (StartRecording counts)
    std::uint64_t stopped = 0;      // the last recording the window has left recording mode for
    std::uint64_t settled = 0;      // the last recording listed, or told why it was not
    bool finished = false;          // report holds the outcome of recording number started
    bool opening = false;           // recording number started is still opening its camera
    bool stopPending = false;       // the window was stopped before the thread ended: the thread
                                    // hands the recording's end to the window when it does
    RecordingReport report;
};

inline constexpr char kStoppedWhileOpeningText[] =
    "Stopped before the camera answered: nothing was recorded.";
inline constexpr char kStoppedWhileStalledText[] =
    "Stopped. The camera does not answer: the recording is listed as soon as it lets go.";
