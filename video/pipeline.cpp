#include "video/pipeline.h"

#include <opencv2/imgproc.hpp>

#include <ctime>
#include <utility>

#include "headpose/headpose.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "video/annotate.h"
#include "video/camera.h"
#include "video/headmodel.h"

namespace {
// A source that delivers nothing (closed, or unplugged) returns at once; a short pause keeps
// such a loop from taking a whole core while it waits to be stopped.
constexpr int kEmptyFramePauseMs = 10;
}  // namespace

bool CameraSource::Open() {
    if (!m_cap)
        m_cap = NewVideoReader();
    OpenCaptureSource(*m_cap);
    return m_cap->IsOpened();
}

void CameraSource::Read(cv::Mat& frame) {
    if (!m_cap || !m_cap->IsOpened() || !m_cap->Read(frame))
        frame.release();
}

void CameraSource::Release() {
    if (m_cap)
        m_cap->Release();
}

void RunLiveView(FrameSource& source, std::atomic<bool>& running, const ShowFrameFn& show) {
    source.Open();
    cv::Mat frame;
    std::uint64_t seq = 0;
    while (running) {
        source.Read(frame);
        FrameStamp stamp;
        stamp.readAt = std::chrono::steady_clock::now();
        stamp.seq = seq++;
        if (frame.empty()) {
            SleepMs(kEmptyFramePauseMs);
            continue;
        }
        ScaleToCapture(frame);
        const bool manual = ManualHeadPosition();
        DrawHeadFigure(frame, PostureSetting(), ReadHeadPose(), manual);
        stamp.smooth = true;
        stamp.grid = manual;
        show(frame, stamp);
    }
}

std::string FileNotWritableText(const std::string& path, const std::string& reason) {
    return "The video file cannot be written:\n" + path + "\n(" + reason + ")";
}

RecordingReport RunRecording(FrameSource& source, const RecordingParams& params,
                             std::atomic<bool>& recording, std::atomic<int>& elapsedMs,
                             const RecordingHooks& hooks) {
    RecordingReport report;
    const std::string idText = IdCaptionText(params.id);
    const bool opened = source.Open();
    if (hooks.started)
        hooks.started();
    elapsedMs = 0;
    const std::uint32_t t0 = TickMs();
    if (!opened) {
        source.Release();
        report.end = RecordingEnd::CameraNotOpened;
        report.message = kCameraOpenError;
        return report;
    }
    if (!recording) {
        // Nothing was recorded: an empty file would only be listed as a recording.
        source.Release();
        report.end = RecordingEnd::StoppedBeforeStart;
        return report;
    }
    FrameWriterQueue writer;
    std::string reason;
    if (!writer.Open(params.path, params.fps, cv::Size(params.width, params.height), reason)) {
        source.Release();
        report.end = RecordingEnd::FileNotWritable;
        report.message = FileNotWritableText(params.path, reason);
        return report;
    }

    int i = 0;
    cv::Mat spare;  // a frame that was not written keeps its buffer for the next read
    while (recording) {
        ++report.passes;
        elapsedMs = static_cast<int>(TickMs() - t0);
        cv::Mat frame = spare.empty() ? writer.TakeBuffer() : std::exchange(spare, cv::Mat());
        source.Read(frame);
        FrameStamp stamp;
        stamp.readAt = std::chrono::steady_clock::now();
        stamp.seq = static_cast<std::uint64_t>(i);
        stamp.smooth = false;
        if (frame.empty()) {
            // Nothing to show or write (camera unplugged); the passes still count.
            ++report.emptyFrames;
            SleepMs(kEmptyFramePauseMs);
        } else {
            ++report.framesRead;
            ScaleToCapture(frame, params.width, params.height);
            if (g_settings.Contains(kSlotInterlace, "1"))
                DeinterlaceRows(frame);
            DrawCaptions(frame, idText, params.width, params.height);
            const bool manual = ManualHeadPosition();
            DrawHeadFigure(frame, PostureSetting(), ReadHeadPose(), manual);
            stamp.grid = manual;
            if (hooks.show)
                hooks.show(frame, stamp);
        }
        if (!recording)
            break;
        // A frame of another size than the file's (a camera whose height already matched)
        // is fitted so that the encoder takes it.
        if (i >= kUnwrittenFrames && !frame.empty()) {
            if (frame.cols != params.width || frame.rows != params.height)
                cv::resize(frame, frame, cv::Size(params.width, params.height));
            writer.Push(std::move(frame));
            ++report.framesQueued;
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
    if (hooks.loopEnded)
        hooks.loopEnded();
    writer.Close();
    source.Release();
    report.framesWritten = writer.Written();
    report.mostQueued = writer.MostQueued();
    return report;
}
