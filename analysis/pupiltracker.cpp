#include "analysis/pupiltracker.h"

PupilFrameResult FindPupils(const cv::Mat& frame, const PupilFrameResult* previous,
                            const PupilTrackerOptions& options) {
    (void)frame;
    (void)previous;
    (void)options;
    return {};
}
