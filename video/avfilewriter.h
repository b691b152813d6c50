// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "video/videoio.h"

// A video file written with FFmpeg's libavformat and libavcodec directly, so that the file on the
// disk never lags the recording by more than a second: every second the muxer's buffer is
// handed to the system, and a process killed at any moment leaves all but the last second of
// frames in the file (its header still saying 0 frames, which RemuxVideoFile mends). The codec
// settings are those OpenCV's writer uses, so the files are the same. Lives in the video module.
class AvFileWriter final : public VideoFileWriter {
public:
    AvFileWriter();
    ~AvFileWriter() override;

    bool Open(const std::string& path, const char fourcc[4], double fps, cv::Size size) override;
    void Write(const cv::Mat& frame) override;
    // A picture already in the encoder's format: planar YUV 4:2:0 of the file's size. edit, when
    // given, changes the writer's own copy of it before it is encoded.
    using PlaneEdit = std::function<void(std::uint8_t* const planes[3], const int strides[3])>;
    void WriteYuv(const std::uint8_t* const planes[3], const int strides[3],
                  const PlaneEdit& edit = {});
    void Release() override;
    int Error() const override;

private:
    struct State;
    std::unique_ptr<State> m_state;
    int m_error = 0;  // the last file's, kept once its state is gone
};

// Writes the packets of the file at path anew, with a header that tells the true frame count and
// length, into temporaryPath; fps, when given, times them anew at that rate (as Open would).
// Returns "" or the reason; the number of frames in frames.
std::string RemuxVideoFile(const std::string& path, const std::string& temporaryPath,
                           long long& frames, double fps);
