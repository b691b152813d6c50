/*
 * Opens a recorded file, stores its frame count for the dialog, reads one frame from it and shows
 * that frame on the video surface as a still.
 */
#include "app/kiravo2dlg.h"

#include <opencv2/core.hpp>

#include "video/videoio.h"
#include "video/videosurface.h"

void CKiravo2Dlg::ShowPosterFrame(const std::string& path) {
    const auto cap = NewVideoReader();
    cap->OpenUrl(path);
    const int count = static_cast<int>(cap->Get(VideoProperty::FrameCount));
    m_frameCount = count;
    cv::Mat frame;
    if (cap->IsOpened()) {
        cap->Set(VideoProperty::PosFrames, count - 1 < 0 ? count - 1 : 0);
        cap->Read(frame);
    }
    // When the file did not open, frame is still empty here, and that empty frame is what gets
    // shown.
    m_videoSurface->ShowStill(frame, true);
}
