#include "video/camera.h"

std::atomic<int> g_cameraCount{0};

void ProbeCameras() {
    g_cameraCount = 0;
}
