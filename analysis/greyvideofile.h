// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>

// A video file read frame by frame as 8-bit grey pictures, straight through FFmpeg: for the usual
// YUV formats the grey picture is the luma plane, so no colour conversion is made. Any file
// FFmpeg reads. Used by one thread at a time.
// Video-range luma (16..235) stretched to 0..255, rounded as a colour conversion to BGR and back to
// grey would: the picture the tracker sees is the same whichever way the frame came.
void StretchVideoRange(const cv::Mat& luma, cv::Mat& grey);

class GreyVideoFile {
public:
    GreyVideoFile();
    ~GreyVideoFile();
    GreyVideoFile(const GreyVideoFile&) = delete;
    GreyVideoFile& operator=(const GreyVideoFile&) = delete;

    // False with the reason in Error() when the file is missing or holds no video FFmpeg decodes.
    bool Open(const std::string& path);
    double Fps() const { return m_fps; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The frames the container announces, 0 when it does not tell (for progress only).
    long long ExpectedFrames() const { return m_expectedFrames; }

    // The next frame in decoding order, into grey (its buffer reused when the size fits); false
    // at the end. Damaged packets are passed over; Error() tells of the first.
    bool Read(cv::Mat& grey);
    const std::string& Error() const { return m_error; }

private:
    struct Av;
    bool Convert(cv::Mat& grey);

    std::unique_ptr<Av> m_av;
    std::string m_error;
    double m_fps = 0;
    int m_width = 0;
    int m_height = 0;
    long long m_expectedFrames = 0;
    bool m_draining = false;
    bool m_done = false;
};
