// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/reencodejob.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <opencv2/core.hpp>

#include "platform/atomicfile.h"
#include "platform/diskspace.h"
#include "platform/errortext.h"
#include "platform/filecopy.h"
#include "settings/settings.h"
#include "video/annotate.h"
#include "video/framerate.h"
#include "video/recordingreader.h"
#include "video/videoio.h"

namespace fs = std::filesystem;

namespace {
// Why the new file could not be written, as the recording says it of its own file: a full disk
// by the disk's name.
std::string WriteErrorText(const fs::path& folder, const std::string& temp, int err, int written,
                           int count) {
    if (err == ENOSPC || err == EDQUOT)
        return "the disk of " + (folder.empty() ? std::string(".") : folder.string()) +
               " is full (" + ErrnoText(err) + "): it took " + std::to_string(written) + " of " +
               std::to_string(count) + " frames.\nThe original is kept as it was; make room on " +
               "the disk first.";
    return "the new file cannot be written (" + temp + "): " + ErrnoText(err);
}
}  // namespace

ReencodeJob::ReencodeJob(QObject* parent) : Job(parent) {}

ReencodeJob::~ReencodeJob() {
    Cancel();
}

bool ReencodeJob::Start(ReencodeRequest request) {
    if (!PrepareStart())
        return false;
    m_done = 0;
    m_total = 0;
    m_request = std::move(request);
    Launch();
    return true;
}

void ReencodeJob::Run() {
    SetError(Copy(m_request, m_cancel, m_done, m_total));
}

std::string ReencodeJob::Copy(const ReencodeRequest& request, std::atomic<bool>& cancel,
                              std::atomic<int>& done, std::atomic<int>& total) {
    done = 0;
    RecordingReader reader;
    if (!reader.Open(request.source))
        return reader.Error();
    const int first = std::max(0, request.firstFrame);
    const int available = reader.FrameCount() - first;
    const int count = request.frameCount < 0 ? available : std::min(request.frameCount, available);
    if (count <= 0)
        return "the range holds no frame of " + request.source;
    total = count;
    std::error_code ec;
    if (fs::exists(request.target, ec))
        return request.target + " exists already";
    if (std::string problem = ReencodeRoomProblem(request, reader.FrameCount()); !problem.empty())
        return problem;

    // The writer gets a name of its own beside the target; the module's writer chooses the
    // container by the extension, so the temporary name keeps ".wmv" at its end.
    std::string temp = TemporaryPattern(request.target).string() + ".wmv";
    const int fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);
    if (fd < 0)
        return fs::path(request.target).parent_path().string() + ": " + std::strerror(errno);
    // Locked until the copy has its name or is gone: a start that finds such a file unlocked
    // knows it was abandoned (a killed run) and removes it.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // The new recording is readable like the one it comes from.
    struct stat sourceStat {};
    if (::stat(request.source.c_str(), &sourceStat) == 0)
        ::fchmod(fd, sourceStat.st_mode & 0666);

    const bool caption = request.newId > 0 && g_settings.Contains(kSlotWriteId, "1");
    const std::string idText = IdCaptionText(request.newId);
    std::string error;
    int written = 0;
    int writeError = 0;
    const double targetFps = StoredVideoRate(reader.Fps(), CaptureFps());
    FrameCopyRequest yuv{request.source, temp, first,   count, reader.Fps(),
                         targetFps,      {},   &cancel, &done};
    if (caption)
        yuv.draw = [&idText](cv::Mat& strip) {
            DrawCaptions(strip, false, true, idText, std::tm{}, strip.cols, strip.rows);
        };
    const FrameCopyResult copied = CopyVideoFrames(yuv);
    if (copied.taken) {
        written = copied.written;
        writeError = copied.writeError;
        if (!copied.opened)
            error = "the new file cannot be written (" + temp + ")";
        else if (copied.cancelled)
            error = "cancelled";
        else if (copied.endedEarly)
            error = "the recording ends after " + std::to_string(first + written) + " frames of " +
                    std::to_string(first + count);
    } else {
        // A source in another picture format goes through BGR pictures, as any reader gives them.
        cv::Mat frame;
        if (!reader.ReadFrame(first, frame)) {
            error = "frame " + std::to_string(first) + " of " + request.source + " cannot be read";
        } else {
            auto writer = NewVideoWriter();
            // At the rate the file is played at: a 25 fps recording stays one.
            if (!writer->Open(temp, "WMV2", targetFps, frame.size())) {
                error = "the new file cannot be written (" + temp + ")";
            } else {
                for (;;) {
                    if (cancel) {
                        error = "cancelled";
                        break;
                    }
                    // A full disk takes no more frames.
                    if (writer->Error() != 0)
                        break;
                    if (caption)
                        DrawCaptions(frame, false, true, idText, std::tm{}, frame.cols, frame.rows);
                    writer->Write(frame);
                    done = ++written;
                    if (written == count)
                        break;
                    if (!reader.ReadNext(frame)) {
                        error = "the recording ends after " + std::to_string(first + written) +
                                " frames of " + std::to_string(first + count);
                        break;
                    }
                }
                writer->Release();  // closing finishes the file
                writeError = writer->Error();
            }
        }
    }
    if (writeError != 0 && error != "cancelled")
        error = WriteErrorText(fs::path(request.target).parent_path(), temp, writeError, written,
                               count);
    if (error.empty()) {
        // The new file must read back whole before the original can be given up for it.
        RecordingReader check;
        if (!check.Open(temp) || check.FrameCount() != written)
            error =
                "the new file does not read back with its " + std::to_string(written) + " frames";
    }
    if (error.empty())
        error = RenameNoReplace(temp, request.target);
    if (!error.empty())
        fs::remove(temp, ec);
    ::close(fd);
    return error;
}

std::uint64_t ReencodeBytesNeeded(std::uint64_t sourceBytes, int sourceFrames, int frames) {
    // Copies measured at the same size as their sources, or within a few percent; the margin
    // covers a caption redrawn over the picture and the encoder's own blocks.
    constexpr double kMargin = 1.25;
    const double share = sourceFrames > 0 && frames >= 0 && frames < sourceFrames
                             ? static_cast<double>(frames) / sourceFrames
                             : 1.0;
    return static_cast<std::uint64_t>(
               std::ceil(static_cast<double>(sourceBytes) * share * kMargin)) +
           kSlackBytes;
}

std::string ReencodeRoomProblem(const ReencodeRequest& request, int sourceFrames) {
    std::error_code ec;
    const std::uintmax_t sourceBytes = fs::file_size(request.source, ec);
    if (ec)
        return {};
    fs::path folder = fs::path(request.target).parent_path();
    if (folder.empty())
        folder = ".";
    const FreeSpace space = FreeBytes(folder);
    if (!space.Known())
        return {};
    const int first = std::max(0, request.firstFrame);
    const int frames = request.frameCount < 0 ? sourceFrames - first
                                              : std::min(request.frameCount, sourceFrames - first);
    const std::uint64_t needed = ReencodeBytesNeeded(sourceBytes, sourceFrames, frames);
    if (space.bytes >= needed)
        return {};
    return NotEnoughSpaceText(request.newId > 0 ? "the copy under the new ID" : "the trimmed copy",
                              needed, folder, space.bytes);
}

std::string MakeTrimmedName(const std::string& source, int firstFrame, double fps) {
    const std::size_t cut = source.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "" : source.substr(0, cut + 1);
    const std::string name = source.substr(folder.size());
    int id = 0;
    std::tm t{};
    char tail[8] = {};
    // Digits only: the scan alone would take a sign or blanks for part of a number.
    if (name.size() != 26 ||
        !std::all_of(name.begin(), name.begin() + 22,
                     [](char c) { return c >= '0' && c <= '9'; }) ||
        std::sscanf(name.c_str(), "%8d%4d%2d%2d%2d%2d%2d%4s", &id, &t.tm_year, &t.tm_mon,
                    &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, tail) != 8 ||
        std::string(tail) != ".wmv")
        return {};
    if (t.tm_year < 1970 || t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 || t.tm_mday > 31 ||
        t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return {};
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    std::time_t when = std::mktime(&t);
    if (when == static_cast<std::time_t>(-1))
        return {};
    const int offset = static_cast<int>(firstFrame / std::max(1.0, fps));
    when += offset > 0 ? offset : offset == 0 ? 1 : 0;
    for (;;) {
        std::tm local{};
        localtime_r(&when, &local);
        char candidate[64];
        std::snprintf(candidate, sizeof candidate, "%08d%04d%02d%02d%02d%02d%02d.wmv", id,
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec);
        const std::string path = folder + candidate;
        std::error_code ec;
        if (!fs::exists(path, ec))
            return path;
        ++when;
    }
}
