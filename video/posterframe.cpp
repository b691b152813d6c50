#include "video/posterframe.h"

#include "video/videoio.h"

int ReadPosterFrame(const std::string& path, cv::Mat& frame) {
    frame.release();
    const auto cap = NewVideoReader();
    cap->OpenUrl(path);
    const int count = static_cast<int>(cap->Get(VideoProperty::FrameCount));
    if (cap->IsOpened()) {
        cap->Set(VideoProperty::PosFrames, count - 1 < 0 ? count - 1 : 0);
        cap->Read(frame);
    }
    return count;
}
