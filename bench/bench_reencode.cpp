// The re-encoding of the trim and the ID change on a 60 s 1280x720 recording: its throughput
// against a bare OpenCV read + caption + write loop on the same file (the reference, in the same
// run) and against ffmpeg's own WMV2 encoder at the same bitrate; how often its progress moves;
// and whether a live view running beside it loses frames.
//   bench_reencode [file]   (a 60 s recording of indexed frames is written there when missing)

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "bench_videosource.h"
#include "peerprocess.h"
#include "settings/settings.h"
#include "support/indexedframes.h"
#include "video/annotate.h"
#include "video/headmodel.h"
#include "video/pipeline.h"
#include "video/recordingreader.h"
#include "video/reencodejob.h"
#include "video/videosurface.h"

namespace fs = std::filesystem;

namespace {
double Seconds(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_settings.ResetToDefaults();
    g_settings.SetText(kSlotCaptureFps, "30");
    g_settings.SetText(kSlotWriteId, "1");
    InitHeadModel();
    const fs::path folder = fs::temp_directory_path() / "kiravo-bench-reencode";
    fs::create_directories(folder);
    const std::string source =
        argc > 1 ? argv[1] : (folder / "0000012320250303090507.wmv").string();
    {
        RecordingReader probe;
        if (!probe.Open(source) && !IndexedFrames::Write(source, cv::Size(1280, 720), 60 * 30)) {
            std::printf("cannot write %s\n", source.c_str());
            return 1;
        }
    }
    RecordingReader probe;
    probe.Open(source);
    const int frames = probe.FrameCount();
    const double bitrate = fs::file_size(source) * 8.0 / (frames / 30.0);
    std::printf("%s: %d frames, %.1f Mbit/s\n", source.c_str(), frames, bitrate / 1e6);

    // The reference: OpenCV reads, draws the caption and writes, nothing else.
    const std::string bare = (folder / "bare.wmv").string();
    QElapsedTimer t;
    t.start();
    {
        cv::VideoCapture in(source);
        cv::VideoWriter out(bare, cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 30,
                            cv::Size(1280, 720), true);
        cv::Mat frame;
        while (in.read(frame)) {
            DrawCaptions(frame, false, true, IdCaptionText(5678), std::tm{}, frame.cols,
                         frame.rows);
            out.write(frame);
        }
    }
    const double bareSeconds = Seconds(t);
    fs::remove(bare);

    // The job, with a live view at 30 fps painting beside it and the progress sampled as the
    // dialog does.
    VideoSurface surface(nullptr);
    surface.resize(1272, 716);
    surface.show();
    const std::vector<cv::Mat> cameraFrames = MakeCameraFrames(1280, 720, 30);
    std::atomic<bool> running{true};
    PacedSource camera(cameraFrames, 30, 30, running);  // longer than the job takes
    std::thread live([&] {
        RunLiveView(camera, running, [&](const cv::Mat& frame, const FrameStamp& stamp) {
            surface.Present(frame, stamp);
        });
    });
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const int deliveredBefore = camera.Delivered();
    const auto droppedBefore = surface.DroppedFrames();
    const std::string target = (folder / "0000567820250303090507.wmv").string();
    fs::remove(target);
    ReencodeJob job;
    std::vector<double> progressAt;  // seconds at which the count moved, as the box sees it
    int lastDone = -1;
    QTimer box;
    box.setInterval(100);
    QObject::connect(&box, &QTimer::timeout, [&] {
        if (job.Done() != lastDone) {
            lastDone = job.Done();
            progressAt.push_back(Seconds(t));
        }
    });
    bool finished = false;
    QObject::connect(&job, &ReencodeJob::Finished, [&] { finished = true; });
    t.restart();
    job.Start({source, target, 0, -1, 5678});
    box.start();
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const double jobSeconds = Seconds(t);
    box.stop();
    running = false;
    live.join();
    const int delivered = camera.Delivered() - deliveredBefore;
    const auto dropped = surface.DroppedFrames() - droppedBefore;
    std::printf("bare OpenCV read + caption + write: %.2f s (%.0f frames/s)\n", bareSeconds,
                frames / bareSeconds);
    std::printf(
        "re-encoding job (ID change):          %.2f s (%.0f frames/s) = %.2f x the bare "
        "loop%s\n",
        jobSeconds, frames / jobSeconds, bareSeconds / jobSeconds,
        job.Error().empty() ? "" : (" FAILED: " + job.Error()).c_str());
    std::printf("  progress moved %zu times in %.1f s (%.1f a second)\n", progressAt.size(),
                jobSeconds, progressAt.size() / jobSeconds);
    std::printf("  live view beside it: %d frames from the camera, %llu dropped for the screen\n",
                delivered, static_cast<unsigned long long>(dropped));
    fs::remove(target);

    const std::string peer = (folder / "peer.wmv").string();
    const PeerRun ffmpeg =
        RunPeer({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source, "-c:v", "wmv2",
                 "-b:v", std::to_string(static_cast<long long>(bitrate)), peer});
    if (ffmpeg.ran)
        std::printf("ffmpeg -c:v wmv2 at the same bitrate: %.2f s (%.0f frames/s)\n",
                    ffmpeg.seconds, frames / ffmpeg.seconds);
    fs::remove(peer);
    return 0;
}
