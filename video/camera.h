#pragma once

#include <atomic>

// Number of local capture devices found at start-up (0 to 10); written once by ProbeCameras.
extern std::atomic<int> g_cameraCount;

// Opens the capture devices 0, 1, ... in turn and counts those that open before the first that
// does not.
void ProbeCameras();
