// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/posterframe.h"

#include <filesystem>

#include "video/videoio.h"

int ReadPosterFrame(const std::string& path, cv::Mat& frame, double* fps, PosterProblem* problem) {
    frame.release();
    if (fps)
        *fps = 0;
    PosterProblem unused;
    PosterProblem& why = problem ? *problem : unused;
    why = PosterProblem::None;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        why = PosterProblem::Missing;
        return 0;
    }
    const auto cap = NewVideoReader();
    cap->OpenUrl(path);
    // A file whose writer never finished may report no count, or a garbage one.
    const double reported = cap->Get(VideoProperty::FrameCount);
    const int count = reported >= 0 && reported < 1e9 ? static_cast<int>(reported) : 0;
    if (cap->IsOpened()) {
        if (fps)
            *fps = cap->Get(VideoProperty::Fps);
        cap->Set(VideoProperty::PosFrames, count - 1 < 0 ? count - 1 : 0);
        cap->Read(frame);
    }
    // A file whose header tells frames it does not give is damaged: it is not read as a video.
    if (!cap->IsOpened())
        why = PosterProblem::NotAVideo;
    else if (frame.empty())
        why = count > 0 ? PosterProblem::NotAVideo : PosterProblem::NoFrames;
    return count;
}

std::string PosterProblemText(const std::string& path, PosterProblem problem) {
    switch (problem) {
        case PosterProblem::None:
            break;
        case PosterProblem::Missing:
            return "The recording " + path + " cannot be found.";
        case PosterProblem::NotAVideo:
            return "The recording " + path + " cannot be read as a video: it is damaged.";
        case PosterProblem::NoFrames:
            return "The recording " + path + " has no frames.";
    }
    return {};
}
