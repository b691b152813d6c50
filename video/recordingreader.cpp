// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/recordingreader.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "video/videoio.h"

namespace {
// A target this close ahead is reached by decoding on, which beats a seek that decodes a whole
// group of frames again (a seek bar dragged slowly forward, a single step).
constexpr int kReadOnLimit = 12;
// How far before the target a retried seek starts when the back end landed past it; doubled
// on each retry.
constexpr int kFirstBackOff = 16;
}  // namespace

RecordingReader::RecordingReader(std::unique_ptr<VideoReader> reader)
    : m_reader(std::move(reader)) {
    if (!m_reader)
        m_frames = NewFrameFileReader();
}
RecordingReader::~RecordingReader() = default;

bool RecordingReader::Open(const std::string& path) {
    Close();
    if (m_frames ? !m_frames->Open(path) : !m_reader->OpenUrl(path)) {
        m_error = VideoIoAvailable() ? path + ": not a readable video" : VideoIoError();
        Release();
        return false;
    }
    const double count =
        m_frames ? m_frames->FrameCount() : m_reader->Get(VideoProperty::FrameCount);
    const double fps = m_frames ? m_frames->Fps() : m_reader->Get(VideoProperty::Fps);
    // A file whose writer never finished reports no count (or a garbage one).
    if (!(count >= 1 && count < 1e9) || !(fps > 0 && std::isfinite(fps))) {
        m_error = path + ": no frame count or rate (a recording cut short?)";
        Release();
        return false;
    }
    m_frameCount = static_cast<int>(count);
    m_fps = fps;
    m_pos = 0;
    return true;
}

void RecordingReader::Release() {
    if (m_frames)
        m_frames->Release();
    else
        m_reader->Release();
}

void RecordingReader::Close() {
    Release();
    m_error.clear();
    m_frameCount = 0;
    m_fps = 0;
    m_pos = 0;
}

long long RecordingReader::DecodedFrames() const {
    return m_frames ? m_frames->DecodedFrames() : 0;
}

bool RecordingReader::ReadNext(cv::Mat& frame) {
    if (!IsOpen() || m_pos >= m_frameCount)
        return false;
    if (m_frames) {
        if (!m_frames->ReadFrame(m_pos, frame, {}))
            return false;
    } else if (!m_reader->Read(frame)) {
        return false;
    }
    ++m_pos;
    return true;
}

bool RecordingReader::ReadFrame(int k, cv::Mat& frame) {
    return ReadFrame(k, frame, {});
}

bool RecordingReader::ReadFrame(int k, cv::Mat& frame, const std::function<bool()>& giveUp) {
    if (!IsOpen() || k < 0 || k >= m_frameCount)
        return false;
    if (m_frames) {
        // The module's reader reaches any frame by itself.
        if (!m_frames->ReadFrame(k, frame, giveUp))
            return false;
        m_pos = k + 1;
        return true;
    }
    if (k != m_pos) {
        const bool reached = k > m_pos && k - m_pos <= kReadOnLimit ? SkipTo(k) : SeekTo(k);
        if (!reached)
            return false;
    }
    return ReadNext(frame);
}

// The back end's own seek may land on the nearest key frame rather than on k, and it says
// where it landed: from there on the frames are counted while decoding forward. One that lands
// past k is asked again for an earlier frame.
bool RecordingReader::SeekTo(int k) {
    for (int backOff = 0;; backOff = backOff == 0 ? kFirstBackOff : backOff * 2) {
        const int target = std::max(0, k - backOff);
        if (m_reader->Set(VideoProperty::PosFrames, target)) {
            const double landed = m_reader->Get(VideoProperty::PosFrames);
            if (landed >= 0 && landed <= k) {
                m_pos = static_cast<int>(landed);
                return SkipTo(k);
            }
        }
        if (target == 0)
            break;
    }
    m_pos = m_frameCount;  // where the decoder is is unknown: nothing reads on until a seek
    return false;
}

// A frame that cannot be decoded ends the file here, shorter than its count.
bool RecordingReader::SkipTo(int k) {
    while (m_pos < k) {
        if (!m_reader->Read(m_scratch)) {
            m_pos = m_frameCount;
            return false;
        }
        ++m_pos;
    }
    return true;
}
