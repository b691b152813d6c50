#include "app/kiravo2dlg.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "video/videosurface.h"

void CKiravo2Dlg::ShowPosterFrame(const std::string& path) {
    cv::VideoCapture cap(path, cv::CAP_ANY);
    const int count = static_cast<int>(cap.get(cv::CAP_PROP_FRAME_COUNT));
    m_frameCount = count;
    cv::Mat frame;
    if (cap.isOpened()) {
        cap.set(cv::CAP_PROP_POS_FRAMES, count - 1 < 0 ? count - 1 : 0);
        cap.read(frame);
    }
    m_videoSurface->ShowStill(frame, true);
}
