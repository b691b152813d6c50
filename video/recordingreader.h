// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>

class FrameFileReader;
class VideoReader;

// A recording opened for review: its frame count and rate, the next frame, and exactly frame k
// for the seek bar. Used by one thread at a time (the playback thread).
class RecordingReader {
public:
    // Reads through the video module's frame reader (FrameFileReader: frame k from the key frame
    // at or before it, recent frames kept), or through the given reader, whose seeks may land
    // elsewhere than asked (they are then made good by decoding on).
    explicit RecordingReader(std::unique_ptr<VideoReader> reader = nullptr);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // False when the file is missing, not a video, or has no frame count (a recording cut short
    // before its header was written); Error() then says which.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_frameCount > 0; }
    const std::string& Error() const { return m_error; }

    int FrameCount() const { return m_frameCount; }
    double Fps() const { return m_fps; }
    // The index of the frame the next ReadNext gives.
    int Position() const { return m_pos; }

    // The frame at Position(), which then moves on by one; false at the end.
    bool ReadNext(cv::Mat& frame);
    // Exactly frame k into frame, whatever the file's key frames; the next ReadNext then gives
    // k + 1. False when k is outside the file (the position is then left as it was).
    bool ReadFrame(int k, cv::Mat& frame);
    // The same, giving up (false, the position left as it was) when giveUp says so between
    // decoded frames: a seek bar's drag that has moved on.
    bool ReadFrame(int k, cv::Mat& frame, const std::function<bool()>& giveUp);
    // Pictures decoded so far (the module's frame reader only; 0 otherwise).
    long long DecodedFrames() const;

private:
    void Release();
    bool SeekTo(int k);
    bool SkipTo(int k);

    std::unique_ptr<FrameFileReader> m_frames;  // or m_reader
    std::unique_ptr<VideoReader> m_reader;
    std::string m_error;
    int m_frameCount = 0;
    double m_fps = 0;
    int m_pos = 0;
    cv::Mat m_scratch;  // frames decoded on the way to the one asked for
};
