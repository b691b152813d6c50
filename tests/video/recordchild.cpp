// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a recording in real time in a process of its own, for the test that kills it:
//   recordchild FILE FPS
// 320 x 240 indexed frames at FPS a second until killed; prints "frames N" as they are written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/indexedframes.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const double fps = std::atof(argv[2]);
    auto writer = NewVideoWriter();
    const cv::Size size(320, 240);
    if (!writer->Open(argv[1], "WMV2", fps, size))
        return 1;
    cv::Mat frame(size, CV_8UC3);
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < 100000; ++n) {
        IndexedFrames::Paint(frame, n);
        writer->Write(frame);
        std::printf("frames %d\n", n + 1);
        std::fflush(stdout);
        std::this_thread::sleep_until(start + std::chrono::duration<double>((n + 1) / fps));
    }
    writer->Release();
    return 0;
}
