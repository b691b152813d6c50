// SPDX-License-Identifier: GPL-3.0-or-later
// The window and the live picture while the outbox sends: a 720p recording of the demo camera
// (the live view taking the newest frame at 60 Hz, as the screen does) alone, and again while
// the outbox converts recordings of 1280x720 WMV2 to DICOM and sends them to an Orthanc started
// for the bench. Figures of each: the frames the recording lost (goal: none while sending) and
// how late the user-interface thread's 16 ms timer came (its worst and its 99th percentile,
// goal: the worst under 100 ms), with the outbox's status signals taken on that thread as the
// status line takes them.
//   bench_pacslive [--seconds S] [--fps F] [--sources N]
//       S seconds of each recording (default 30), the camera at F frames a second (default 60),
//       N recordings of 20 s sent (default 2)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_videosource.h"
#include "pacs/dicomconvert.h"
#include "pacs/outbox.h"
#include "settings/settings.h"
#include "support/orthancpeer.h"
#include "video/democamera.h"
#include "video/headmodel.h"
#include "video/latestframeslot.h"
#include "video/pipeline.h"
#include "video/videoio.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr double kWorstLateGoalMs = 100;

// A 1280x720 30 fps WMV2 recording of the demo camera with a sensor's noise, as the recorder
// writes them; named as the recorder names them.
bool WriteSource(const fs::path& path, double seconds) {
    const cv::Size size(1280, 720);
    auto writer = NewVideoWriter();
    if (!writer->Open(path.string(), "WMV2", 30.0, size))
        return false;
    const DemoEyePainter painter(size, DemoScenario::Nystagmus, 2);
    cv::Mat frame;
    cv::Mat noise(size, CV_8UC3);
    for (int n = 0; n < seconds * 30; ++n) {
        painter.Paint(frame, n / 30.0);
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
        cv::add(frame, noise, frame, cv::noArray(), CV_8UC3);
        writer->Write(frame);
    }
    writer->Release();
    return writer->Error() == 0;
}

struct Run {
    RecordingReport report;
    long long missed = 0;
    long long shown = 0;         // frames the screen side took
    std::vector<double> lateMs;  // how late each timer tick came
    int statusTexts = 0;         // outbox signals taken on the UI thread
    double sendSeconds = 0;      // from the first job added to the last confirmed (0: none)
    int confirmed = 0;
};

long long Lost(const Run& run) {
    return run.missed + run.report.framesRepeated +
           (run.report.framesQueued - run.report.framesWritten);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

Run Record(const fs::path& folder, double fps, double seconds, Outbox* outbox,
           const std::vector<fs::path>& sources, const PacsAddress& to) {
    Run run;
    const cv::Size size(1280, 720);
    LatestFrameSlot slot;
    DemoSource source(size, fps);
    std::atomic<bool> recording{true};
    std::atomic<bool> done{false};
    std::atomic<bool> screenRun{true};
    std::atomic<long long> shown{0};
    // The screen side takes the newest frame at 60 Hz.
    std::thread screen([&] {
        cv::Mat frame;
        FrameStamp stamp;
        while (screenRun) {
            if (slot.Take(frame, stamp))
                ++shown;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    });
    std::thread recorder([&] {
        RecordingParams params;
        params.path = (folder / "live.wmv").string();
        params.id = 12345678;
        params.fps = fps;
        params.width = size.width;
        params.height = size.height;
        params.frameLimit = static_cast<int>(seconds * fps) + kUnwrittenFrames;
        RecordingHooks hooks;
        hooks.show = [&](const cv::Mat& frame, const FrameStamp& stamp) { slot.Put(frame, stamp); };
        std::atomic<int> elapsed{0};
        run.report = RunRecording(source, params, recording, elapsed, hooks);
        done = true;
    });

    QElapsedTimer sendClock;
    QMetaObject::Connection statusConnection;
    QMetaObject::Connection sentConnection;
    if (outbox) {
        statusConnection = QObject::connect(outbox, &Outbox::StatusChanged, qApp,
                                            [&run](const QString&) { ++run.statusTexts; });
        sentConnection = QObject::connect(outbox, &Outbox::JobSent, qApp, [&](const QString&) {
            if (++run.confirmed == static_cast<int>(sources.size()))
                run.sendSeconds = sendClock.nsecsElapsed() / 1e9;
        });
        sendClock.start();
        for (const fs::path& file : sources)
            outbox->Add({file}, to);
    }
    // The user-interface thread: a 16 ms timer, how late each tick comes.
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(16);
    QElapsedTimer since;
    since.start();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        run.lateMs.push_back(std::max(0.0, since.nsecsElapsed() / 1e6 - 16.0));
        since.restart();
        if (done)
            loop.quit();
    });
    tick.start();
    loop.exec();
    recorder.join();
    screenRun = false;
    screen.join();
    // The rest of the send is waited for without measuring (its time is still counted).
    while (outbox && run.confirmed < static_cast<int>(sources.size()) &&
           sendClock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 200);
    QObject::disconnect(statusConnection);
    QObject::disconnect(sentConnection);
    run.missed = source.Missed();
    run.shown = shown;
    fs::remove(folder / "live.wmv");
    return run;
}

void Print(const char* what, const Run& run, double seconds, double fps) {
    const long long lost = Lost(run);
    const double worst =
        run.lateMs.empty() ? 0 : *std::max_element(run.lateMs.begin(), run.lateMs.end());
    std::printf(
        "%s: %.0f s of 720p%.0f, written %d, lost %lld [missed by the reader %lld, "
        "filled %d], shown %lld; UI timer late: 99th percentile %.1f ms, worst %.1f ms; "
        "status signals taken %d\n",
        what, seconds, fps, run.report.framesWritten, lost, run.missed, run.report.framesRepeated,
        run.shown, Percentile(run.lateMs, 0.99), worst, run.statusTexts);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 30;
    double fps = 60;
    int sourceCount = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--fps"))
            fps = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--sources"))
            sourceCount = std::atoi(argv[i + 1]);
    }
    InitHeadModel();
    g_settings.ResetToDefaults();
    QTemporaryDir work(QDir::tempPath() + "/bench_pacslive-XXXXXX");
    const fs::path root = work.path().toStdString();
    OrthancPeer pacs(work.path() + "/orthanc");
    if (!pacs.Start()) {
        std::fprintf(stderr, "Orthanc: %s\n", qPrintable(pacs.Error()));
        return 1;
    }
    std::vector<fs::path> sources;
    for (int i = 0; i < sourceCount; ++i) {
        // "IIIIIIIIYYYYMMDDhhmmss.wmv", a minute apart.
        char name[64];
        std::snprintf(name, sizeof name, "5555555520261218%02d%02d00.wmv", 10 + i / 60, i % 60);
        sources.push_back(root / name);
        if (!WriteSource(sources.back(), 20)) {
            std::fprintf(stderr, "cannot write %s\n", sources.back().c_str());
            return 1;
        }
    }
    ExportSettings settings;
    settings.uidRoot = "1.2.826.0.1.3680043.10.999";
    const PacsAddress to{"ORTHANC", "127.0.0.1", pacs.DicomPort(), "KIRAVO"};

    const Run alone = Record(root, fps, seconds, nullptr, {}, to);
    Outbox outbox(root / "outbox", DicomConverter(settings));
    if (!outbox.Start().empty())
        return 1;
    const Run sending = Record(root, fps, seconds, &outbox, sources, to);
    outbox.Stop();

    Print("live alone      ", alone, seconds, fps);
    Print("live and sending", sending, seconds, fps);
    const double worst = sending.lateMs.empty()
                             ? 0
                             : *std::max_element(sending.lateMs.begin(), sending.lateMs.end());
    std::printf("sent %d of %d recordings of 20 s in %.1f s (Orthanc holds %d)\n",
                sending.confirmed, sourceCount, sending.sendSeconds, pacs.InstanceCount());
    std::printf(
        "while sending: frames lost %lld (goal 0: %s); UI timer worst %.1f ms late (goal "
        "< %.0f ms: %s)\n",
        Lost(sending), Lost(sending) == 0 ? "met" : "MISSED", worst, kWorstLateGoalMs,
        worst < kWorstLateGoalMs ? "met" : "MISSED");
    return 0;
}
