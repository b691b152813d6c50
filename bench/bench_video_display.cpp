// SPDX-License-Identifier: GPL-3.0-or-later
// From a frame read to the same frame painted: the live view path (scale, head figure, hand-over
// to the user-interface thread, paint into the video area) at 30 fps.
//   bench_video_display [seconds]   (default 10; the offscreen platform is fine)

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench_videosource.h"
#include "settings/settings.h"
#include "video/headmodel.h"
#include "video/pipeline.h"
#include "video/videosurface.h"

int main(int argc, char** argv) {
    // Picks the offscreen platform only when none is set, so the benchmark runs without a display
    // but keeps a platform the caller chose.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    InitHeadModel();
    g_settings.ResetToDefaults();
    UpdateCaptureSize();

    VideoSurface surface(nullptr);
    surface.resize(800, 600);
    surface.show();

    std::vector<double> latencyMs;
    std::unordered_set<quint64> seen;
    // Only the first paint of each sequence number is kept, so a repaint of the same frame does
    // not add a second latency.
    QObject::connect(&surface, &VideoSurface::FramePainted, [&](quint64 seq, qint64 us) {
        if (seen.insert(seq).second)
            latencyMs.push_back(static_cast<double>(us) / 1000.0);
    });

    const std::vector<cv::Mat> frames = MakeCameraFrames(640, 480, 30);
    std::atomic<bool> running{true};
    PacedSource source(frames, 30, seconds, running);
    // The live view runs on its own thread; the paced source clears running once its buffers are
    // drained, which ends RunLiveView.
    std::thread live([&] {
        RunLiveView(source, running, [&](const cv::Mat& frame, const FrameStamp& stamp) {
            surface.Present(frame, stamp);
        });
        source.Release();
        // The quit is queued onto the user-interface thread rather than called from this one.
        QMetaObject::invokeMethod(
            &app, [&] { app.quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    // The thread's lambdas capture locals by reference, so it must finish before they go out of
    // scope.
    live.join();

    // Sorting lets percentiles be read by index: with 300 latencies the median is index 150 and
    // p95 index 285.
    std::sort(latencyMs.begin(), latencyMs.end());
    if (latencyMs.empty()) {
        std::printf("no frame painted\n");
        return 1;
    }
    std::printf(
        "read to paint at 30 fps (%s): %zu frames painted of %d read, %llu dropped for the "
        "screen; median %.2f ms, p95 %.2f ms, max %.2f ms (one frame interval 33.3 ms)\n",
        qPrintable(QGuiApplication::platformName()), latencyMs.size(), source.Delivered(),
        static_cast<unsigned long long>(surface.DroppedFrames()), latencyMs[latencyMs.size() / 2],
        latencyMs[latencyMs.size() * 95 / 100], latencyMs.back());
    return 0;
}
