// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/pipeline.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "headpose/headpose.h"
#include "platform/clock.h"
#include "platform/errortext.h"
#include "platform/messageseam.h"
#include "platform/threadpriority.h"
#include "settings/settings.h"
#include "video/annotate.h"
#include "video/camera.h"
#include "video/framerate.h"
#include "video/frameslots.h"
#include "video/framewriterqueue.h"
#include "video/headmodel.h"
#include "video/recordingrepair.h"
#include "video/recordingspace.h"

namespace {
// A source that delivers nothing (closed, or unplugged) returns at once; a short pause keeps
// such a loop from taking a whole core while it waits to be stopped.
constexpr int kEmptyFramePauseMs = 10;
// A camera that has sent nothing for this long has stalled (one bad frame is no stall); a
// network camera's read gives up after the same time.
constexpr std::chrono::milliseconds kStallAfter{kCameraReadTimeoutMs};
// The pose the head figure is drawn with.
FigurePose FigurePoseOf(const PoseSource& pose) {
    const Quaternion q = pose ? pose() : kInitialHeadPose;
    return {q.w, q.x, q.y, q.z};
}
// Attempts to open a stalled camera again, at most this often.
constexpr std::chrono::milliseconds kReopenInterval{1000};
// A stall is told again this often while it lasts, so the status line keeps it up.
constexpr std::chrono::seconds kStallRetellInterval{10};

// The part of a read that waited for the source: not the part that it ran (decoding), when the
// kernel tells that. A loop slowed by its own work would otherwise look paced by its camera. The
// time it waited ready to run is kept: a paced loop on a loaded machine waits so after each of
// the camera's packets.
std::chrono::steady_clock::duration TimeWaitedForTheSource(std::chrono::steady_clock::duration read,
                                                           const ThreadRunTimes& from) {
    const ThreadRunTimes to = ThisThreadRunTimes();
    if (!from.known || !to.known)
        return read;
    return std::max(std::chrono::steady_clock::duration::zero(),
                    read - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               to.running - from.running));
}

std::string SecondsText(int ms) {
    const int seconds = (ms + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}
}  // namespace

bool CameraSource::Open() {
    OpenCaptureSource(m_cap, [this] { return Wanted(); });
    m_delivered = false;
    m_stamped = !NetworkCameraSelected();
    return m_cap->IsOpened();
}

void CameraSource::Read(cv::Mat& frame) {
    // Taken before the read: a read that waited out its time-out does not open the camera again
    // in the same call, so no call takes much longer than the time-out.
    const auto now = std::chrono::steady_clock::now();
    if (m_cap && m_cap->IsOpened() && m_cap->Read(frame) && !frame.empty()) {
        m_delivered = true;
        m_stalled = false;
        m_lastFrame = std::chrono::steady_clock::now();
        return;
    }
    frame.release();
    // A camera that never delivered is not opened again: it stays as it opened (or did not).
    if (!m_cap || !m_delivered || now - m_lastFrame < kStallAfter)
        return;
    // A recording tells the silence itself.
    if (!m_reopen)
        return;
    if (!m_stalled || now - m_stallToldAt >= kStallRetellInterval) {
        m_stalled = true;
        m_stallToldAt = now;
        ShowStatus(kCameraStalledText);
    }
    // A network stream whose read timed out is over; a local camera may need a new start too.
    if (now < m_nextReopen || !Wanted())
        return;
    m_nextReopen = now + kReopenInterval;
    OpenSelectedSource(m_cap, kCameraReadTimeoutMs);
    // The new stream gets its own second before it counts as stalled.
    m_lastFrame = std::chrono::steady_clock::now();
}

double CameraSource::StreamSeconds() const {
    if (!m_stamped || !m_cap || !m_cap->IsOpened())
        return -1;
    const double ms = m_cap->Get(VideoProperty::PosMsec);
    return ms > 0 ? ms / 1000 : -1;
}

void CameraSource::Release() {
    if (m_cap)
        m_cap->Release();
}

void RunLiveView(FrameSource& source, std::atomic<bool>& running, const ShowFrameFn& show,
                 std::atomic<double>* rate, const PoseSource& pose) {
    // About a second of pictures at the usual rates; a rate is told from a quarter of that.
    constexpr std::size_t kRateWindow = 32;
    constexpr std::size_t kRateMinimum = 8;
    FrameRateMeter meter(kRateWindow);
    std::chrono::steady_clock::time_point lastPicture{};
    if (rate)
        *rate = 0;
    try {
        source.Open();
        const bool measure = rate && source.Paced();
        cv::Mat frame;
        std::uint64_t seq = 0;
        while (running) {
            source.Read(frame);
            FrameStamp stamp;
            stamp.readAt = std::chrono::steady_clock::now();
            stamp.seq = seq++;
            const bool manual = ManualHeadPosition();
            stamp.grid = manual;
            if (measure) {
                if (!frame.empty()) {
                    meter.Add(stamp.readAt);
                    lastPicture = stamp.readAt;
                    *rate = meter.Rate(kRateMinimum);
                } else if (stamp.readAt - lastPicture > kStallAfter && meter.Count() > 0) {
                    // The pictures stopped: no rate until they come back.
                    meter.Reset();
                    *rate = 0;
                }
            }
            if (frame.empty()) {
                // No picture: the area keeps what it shows, with the grid when asked for.
                show(frame, stamp);
                SleepMs(kEmptyFramePauseMs);
                continue;
            }
            ScaleToCapture(frame);
            DrawHeadFigure(frame, PostureSetting(), FigurePoseOf(pose), manual);
            stamp.smooth = true;
            show(frame, stamp);
        }
    } catch (...) {
        // The live view ends; it is not started again by itself.
        running = false;
        ShowStatus("The live view stopped because of an error: " + CurrentExceptionText());
    }
}

std::string NoPictureText(int cameraLostMs) {
    return "The camera sends no picture: the recording ends if none comes within " +
           SecondsText(cameraLostMs) + ".";
}

std::string CameraLostText(const std::string& path, int cameraLostMs, bool kept) {
    return "The recording was ended because the camera gave no picture for " +
           SecondsText(cameraLostMs) + ".\n" +
           (kept ? "What was recorded is kept and listed:\n" + path
                 : std::string("Nothing was recorded.")) +
           "\nCheck the camera and its cable before the next recording.";
}

std::string FileNotWritableText(const std::string& path, const std::string& reason) {
    return "The video file cannot be written:\n" + path + "\n(" + reason + ")";
}

std::string EndedEarlyText(const std::string& path, const std::string& reason) {
    return "The recording ended early: " + path + " (" + reason + ").";
}

std::string DiskLowText(const std::string& path, const std::string& reason, bool kept) {
    return "The recording was stopped because the disk of the save folder is nearly full: " +
           reason + ".\n" +
           (kept ? "What was recorded is kept and listed:\n" + path
                 : std::string("Nothing was recorded.")) +
           "\nMake room before the next recording.";
}

std::string RepeatedFramesText(int repeated) {
    return "The camera skipped pictures: the last picture was written again " +
           std::to_string(repeated) + (repeated == 1 ? " time" : " times") +
           " in their place, so the recording keeps its time.";
}

namespace {
// The rate the whole recording was delivered at, over its frames (by the source's own times when
// it gave them all, else as they were read), is checked against the file's: a warm-up misled (a
// camera's buffer drained slowly, a camera that slowed down later) gives a file that would not
// play in real time. It is then to be timed anew at the rate the frames came.
void RecheckFileRate(const RecordingParams& params, const std::vector<double>& times,
                     RecordingReport& report) {
    if (report.fileSeconds < kRateRecheckSeconds || times.size() < 2)
        return;
    const double delivered = DeliveredRate(times);
    if (!(delivered > 0) || std::abs(delivered - report.fileFps) <=
                                kCameraRateTolerance * std::max(delivered, report.fileFps))
        return;
    const double fileFps = ReadableFileRate(RecordingFileRate(params.fps, delivered)).Value();
    if (fileFps == report.fileFps)
        return;
    report.retimeFps = fileFps;
    report.deliveredFps = delivered;
}
}  // namespace

std::string RetimeRecordingFile(const std::string& path, RecordingReport& report, bool& told) {
    told = false;
    if (!(report.retimeFps > 0))
        return {};
    long long frames = 0;
    const double fileFps = report.retimeFps;
    report.retimeFps = 0;
    if (const std::string error = RetimeRecording(path, fileFps, frames); !error.empty()) {
        report.rateWarning = FileRateNotMendedText(report.fileFps, report.deliveredFps, error);
        told = true;
        return report.rateWarning;
    }
    report.fileFps = fileFps;
    const bool warned = !report.rateWarning.empty();
    report.rateWarning =
        RecordingFileRate(report.settingFps, report.deliveredFps) != report.settingFps
            ? CameraRateWarningText(report.settingFps, fileFps)
            : std::string();
    // The warning of the warm-up is put right, or taken down.
    told = !report.rateWarning.empty() || warned;
    return report.rateWarning;
}

namespace {
// The start of a recording: the source opened, and the file known to be possible. False (the
// source let go, report saying why) when the recording ends here: stopped while the camera
// opened, a camera that did not open, a file that cannot be made.
bool StartRecording(FrameSource& source, const RecordingParams& params,
                    const std::atomic<bool>& recording, const RecordingHooks& hooks,
                    RecordingReport& report) {
    const bool opened = source.Open();
    if (hooks.started)
        hooks.started();
    if (!recording) {
        // Stopped while the camera opened: nothing was recorded, and no file is made.
        source.Release();
        report.end = RecordingEnd::StoppedBeforeStart;
        return false;
    }
    if (!opened) {
        source.Release();
        report.end = RecordingEnd::CameraNotOpened;
        report.message = kCameraOpenError;
        return false;
    }
    // The file is begun once the warm-up has told the camera's rate; whether it can be made at
    // all is known before the first picture.
    if (std::string reason = FileCreationProblem(params.path, params.reserveBytes);
        !reason.empty()) {
        source.Release();
        report.end = RecordingEnd::FileNotWritable;
        report.message = FileNotWritableText(params.path, reason);
        return false;
    }
    return true;
}

// The end of the warm-up: the file is begun at the rate the camera delivered over it (a rate
// other than the setting's is told). False (report saying why) when it cannot be made.
bool BeginRecordingFile(FrameWriterQueue& writer, const CameraRateMeter& warmUp,
                        const RecordingParams& params, RecordingReport& report) {
    report.measuredFps = warmUp.Rate();
    const double cameraFps = RecordingFileRate(
        params.fps,
        CameraRateOfWarmUp(report.measuredFps, params.fps, warmUp.ReadSeconds(), warmUp.Seconds()));
    report.fileFps = ReadableFileRate(cameraFps).Value();
    if (cameraFps != params.fps) {
        report.rateWarning = CameraRateWarningText(params.fps, report.fileFps);
        ShowStatus(report.rateWarning);
    }
    std::string reason;
    if (!writer.Open(params.path, report.fileFps, cv::Size(params.width, params.height), reason,
                     params.reserveBytes, params.newWriter)) {
        report.end = RecordingEnd::FileNotWritable;
        report.message = FileNotWritableText(params.path, reason);
        return false;
    }
    return true;
}

// The frames handed to the file: when each was read and taken, and, for a paced source, the
// slots a short gap left filled with the last frame (FrameSlots).
class FileFrames {
public:
    // The file is begun at fileFps.
    void Begin(double fileFps, bool paced, bool stamped) {
        if (paced)
            m_slots.emplace(fileFps, stamped);
    }
    // A stop (recording cleared) ends a fill: it may be waiting for a writer that is behind.
    void Write(FrameWriterQueue& writer, cv::Mat&& frame, double streamSeconds,
               std::chrono::steady_clock::time_point readAt, const std::atomic<bool>& recording,
               RecordingReport& report) {
        m_stamped = m_stamped && streamSeconds >= 0;
        // The capture waited for the writer since the picture before: a gap now is its own.
        const int waits = writer.Waits();
        const bool heldUp = waits != m_waits;
        m_waits = waits;
        if (m_slots) {
            // A source that stops stamping its pictures is followed by its reads.
            if (m_slots->Stamped() && streamSeconds < 0)
                m_slots.emplace(report.fileFps, false);
            const double at =
                m_slots->Stamped()
                    ? streamSeconds
                    : std::chrono::duration<double>(readAt.time_since_epoch()).count();
            const long long leftEmpty = m_slots->LeftEmpty();
            const int fill = m_slots->Arrive(at, heldUp);
            report.slotsLeftEmpty += static_cast<int>(m_slots->LeftEmpty() - leftEmpty);
            for (int k = fill; k > 0 && !m_last.empty() && recording; --k) {
                writer.Push(m_last.clone());
                ++report.framesQueued;
                ++report.framesRepeated;
            }
            m_last = frame;
        }
        writer.Push(std::move(frame));
        ++report.framesQueued;
        m_readAt.push_back(readAt);
        m_stamps.push_back(streamSeconds);
    }
    // From the first frame written to the last, as they were read.
    double Seconds() const {
        return m_readAt.size() < 2
                   ? 0
                   : std::chrono::duration<double>(m_readAt.back() - m_readAt.front()).count();
    }
    // Their times for the check of the rate: the source's own when it gave them all, else the
    // reads'.
    std::vector<double> Times() const {
        if (m_stamped)
            return m_stamps;
        std::vector<double> times;
        times.reserve(m_readAt.size());
        for (const auto at : m_readAt)
            times.push_back(std::chrono::duration<double>(at - m_readAt.front()).count());
        return times;
    }

private:
    std::vector<std::chrono::steady_clock::time_point> m_readAt;
    std::vector<double> m_stamps;
    bool m_stamped = true;  // every frame came with the source's own time
    std::optional<FrameSlots> m_slots;
    cv::Mat m_last;   // written again to fill a gap
    int m_waits = 0;  // the writer's waits as the picture before was handed over
};

// The end of a recording told: a file without a picture removed, the status of one that ended
// early or was patched across gaps, and the operator's message when its disk or its camera
// ended it.
void TellRecordingEnd(const RecordingParams& params, bool fileBegun, bool fileAllowed,
                      const std::string& endedEarly, RecordingReport& report);
}  // namespace

RecordingReport RunRecording(FrameSource& source, const RecordingParams& params,
                             std::atomic<bool>& recording, std::atomic<int>& elapsedMs,
                             const RecordingHooks& hooks) {
    // Ahead of the other programs on the machine (when allowed) from the warm-up's end on: a
    // frame the camera's few buffers cannot hold is lost for good. Not before: a capture weighed
    // above the camera's own threads drains a start-up burst faster than it came, and the warm-up
    // would measure that pace instead of the camera's. The writer's threads, started at the end
    // of the warm-up, take the capture thread's weight; the file is closed before it is let go.
    std::optional<ScopedSessionNice> sessionWeight;
    std::optional<ScopedThreadNice> threadWeight;
    RecordingReport report;
    // Declared first, so an error anywhere below still closes (finalises) the file.
    FrameWriterQueue writer;
    bool fileAllowed = false;  // the file could be made: a recording without a picture is told
    std::string endedEarly;    // why the recording ended before it was stopped, if it did
    bool measure = false;      // a paced source: its rate is measured, and checked at the end
    FileFrames written;
    report.settingFps = params.fps;
    try {
        const std::string idText = IdCaptionText(params.id);
        const bool started = StartRecording(source, params, recording, hooks, report);
        elapsedMs = 0;
        const std::uint32_t t0 = TickMs();
        if (!started)
            return report;
        fileAllowed = true;
        measure = source.Paced();
        CameraRateMeter warmUp(params.fps);
        // The last picture (the start, before the first): a silence is told, and a long one, or
        // pictures coming back after one, ends the recording rather than join two stretches.
        auto lastPicture = std::chrono::steady_clock::now();
        bool silenceTold = false;

        int i = 0;
        cv::Mat spare;  // a frame that was not written keeps its buffer for the next read
        while (recording) {
            if (writer.Failed()) {
                // The file takes no more (a full disk), or must leave the rest of the disk
                // free: it ends here with what it holds.
                recording = false;
                report.end =
                    writer.LowOnSpace() ? RecordingEnd::DiskLow : RecordingEnd::WriteFailed;
                endedEarly = writer.Failure();
                break;
            }
            ++report.passes;
            elapsedMs = static_cast<int>(TickMs() - t0);
            // A buffer is read into only while nobody else holds it: the screen is given the
            // frames read-only, and may still show the spare.
            if (HeldElsewhere(spare))
                spare.release();
            cv::Mat frame = spare.empty() ? writer.TakeBuffer() : std::exchange(spare, cv::Mat());
            const auto readFrom = std::chrono::steady_clock::now();
            const bool warmingUp = measure && !writer.WasOpened();
            const ThreadRunTimes runFrom = warmingUp ? ThisThreadRunTimes() : ThreadRunTimes{};
            source.Read(frame);
            FrameStamp stamp;
            stamp.readAt = std::chrono::steady_clock::now();
            const double streamSeconds = frame.empty() ? -1 : source.StreamSeconds();
            stamp.seq = static_cast<std::uint64_t>(i);
            stamp.smooth = false;
            // "(*)Antialiasing" on asks for the plain scaling; off, the area keeps the one it has.
            stamp.keepScaling = !g_settings.Contains(kSlotAntialiasing, "1");
            stamp.readOnly = true;
            const auto silence = stamp.readAt - lastPicture;
            if (frame.empty() ? silence >= std::chrono::milliseconds(params.cameraLostMs)
                              : silenceTold && report.framesRead > 0) {
                recording = false;
                report.end = RecordingEnd::CameraLost;
                endedEarly = "the camera gave no picture for " + SecondsText(params.cameraLostMs);
                break;
            }
            if (frame.empty()) {
                // Nothing to show or write (camera unplugged, or pictures that do not decode);
                // the passes still count.
                ++report.emptyFrames;
                if (!silenceTold && silence >= kStallAfter) {
                    silenceTold = true;
                    ShowStatus(NoPictureText(params.cameraLostMs));
                }
                SleepMs(kEmptyFramePauseMs);
            } else {
                lastPicture = stamp.readAt;
                silenceTold = false;
                ++report.framesRead;
                if (measure && !writer.WasOpened() &&
                    report.framesRead > static_cast<int>(kWarmUpSkippedPictures))
                    warmUp.Add(stamp.readAt,
                               TimeWaitedForTheSource(stamp.readAt - readFrom, runFrom),
                               streamSeconds);
                ScaleToCapture(frame, params.width, params.height);
                if (g_settings.Contains(kSlotInterlace, "1"))
                    DeinterlaceRows(frame);
                DrawCaptions(frame, idText, params.width, params.height);
                const bool manual = ManualHeadPosition();
                DrawHeadFigure(frame, PostureSetting(), FigurePoseOf(hooks.pose), manual);
                stamp.grid = manual;
                if (hooks.show)
                    hooks.show(frame, stamp);
            }
            if (!recording)
                break;
            // A frame of another size than the file's (a camera whose height already matched)
            // is fitted so that the encoder takes it.
            if (i >= kUnwrittenFrames && !frame.empty()) {
                if (!writer.WasOpened()) {
                    sessionWeight.emplace(kRecordingNice);
                    threadWeight.emplace(kRecordingNice);
                    if (!BeginRecordingFile(writer, warmUp, params, report)) {
                        recording = false;
                        break;
                    }
                    // A source without a pace of its own has no gaps to fill.
                    written.Begin(report.fileFps, measure, streamSeconds >= 0);
                }
                if (frame.cols != params.width || frame.rows != params.height)
                    cv::resize(frame, frame, cv::Size(params.width, params.height));
                written.Write(writer, std::move(frame), streamSeconds, stamp.readAt, recording,
                              report);
            } else {
                spare = std::move(frame);
            }
            ++i;
            if (i > params.frameLimit) {
                recording = false;
                report.end = RecordingEnd::FrameLimit;
                break;
            }
        }
    } catch (...) {
        recording = false;
        report.end = RecordingEnd::Failed;
        endedEarly = CurrentExceptionText();
    }
    try {
        if (hooks.loopEnded)
            hooks.loopEnded();
        writer.Close();
        source.Release();
    } catch (...) {
        if (endedEarly.empty()) {
            report.end = RecordingEnd::Failed;
            endedEarly = CurrentExceptionText();
        }
    }
    // A file the writer could not finish (its index) is still told, though it was stopped.
    if (endedEarly.empty() && writer.Failed())
        endedEarly = writer.Failure();
    report.framesWritten = writer.Written();
    report.mostQueued = writer.MostQueued();
    report.fileSeconds = written.Seconds();
    if (measure && report.framesWritten > 0 && report.framesWritten == report.framesQueued)
        RecheckFileRate(params, written.Times(), report);
    TellRecordingEnd(params, writer.WasOpened(), fileAllowed, endedEarly, report);
    return report;
}

namespace {
void TellRecordingEnd(const RecordingParams& params, bool fileBegun, bool fileAllowed,
                      const std::string& endedEarly, RecordingReport& report) {
    const bool pictures = report.framesWritten > 0;
    if (fileBegun && !pictures) {
        // A file without a picture is no recording: it is not left to be listed.
        std::error_code ec;
        std::filesystem::remove(params.path, ec);
    }
    if (!endedEarly.empty())
        report.status = EndedEarlyText(params.path, endedEarly) +
                        (pictures ? " What was recorded is kept." : " Nothing was recorded.");
    else if (fileAllowed && !pictures && report.end != RecordingEnd::FileNotWritable)
        report.status = kNothingRecordedText;
    else if (report.framesRepeated > 0)
        report.status = RepeatedFramesText(report.framesRepeated);
    // Unlike a full disk, which the status line tells, a disk near full concerns the next
    // recordings too: the operator is told in a message.
    if (report.end == RecordingEnd::DiskLow)
        report.message = DiskLowText(params.path, endedEarly, pictures);
    else if (report.end == RecordingEnd::CameraLost)
        report.message = CameraLostText(params.path, params.cameraLostMs, pictures);
}
}  // namespace
