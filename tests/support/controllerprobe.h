// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "video/liveview.h"
#include "video/playbackcontroller.h"
#include "video/recordingcontroller.h"

// Puts the video controllers into states their threads would reach (a recording flag without a
// camera, a thread that will not end yet), so that a test can see how the window meets them.
struct ControllerProbe {
    static void SetPlaying(PlaybackController& playback, bool playing) {
        playback.m_playing = playing;
    }
    static void SetPosition(PlaybackController& playback, int frame) {
        playback.m_framePos = frame;
    }
    static void SetRecording(RecordingController& recorder, bool recording) {
        recorder.m_recording = recording;
    }
    static WorkerThread& RecordThread(RecordingController& recorder) {
        return recorder.m_recordThread;
    }
    static void SetLiveWanted(LiveView& live, bool wanted) { live.m_liveRunning = wanted; }
};
