#include "video/posterframe.h"

#include <filesystem>

#include "video/videoio.h"

int ReadPosterFrame(const std::string& path, cv::Mat& frame, double* fps) {
    frame.release();
    if (fps)
        *fps = 0;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return 0;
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
    return count;
}
