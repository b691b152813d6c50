// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/recordingspace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/errortext.h"
#include "platform/posixfile.h"
#include "video/pipeline.h"
#include "video/videoio.h"

namespace {
// WMV2 as OpenCV's writer sets it up is given two bits per pixel, which only noise uses up; eye
// pictures take a fraction of one, so one is assumed until recordings have been measured. A
// quarter more covers a recording busier than the last ones.
constexpr double kDefaultBytesPerPixel = 1.0 / 8;
constexpr double kMargin = 1.25;

// A recording's name is exactly 26 characters: 22 digits and then ".wmv". NewestRecordings reads
// the digits at positions 8 to 21 as the start time.
bool IsRecordingName(const std::string& name) {
    if (name.size() != 26 || name.compare(22, 4, ".wmv") != 0)
        return false;
    return std::all_of(name.begin(), name.begin() + 22,
                       [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

// Worked default with no usable samples: 640x480 at 30 fps gives a pixel rate of 9,216,000, which
// at an eighth of a byte per pixel is 1,152,000 bytes a second. Sixty seconds of that comes to
// 69,120,000 bytes, 86,400,000 after the margin, and then the reserve is added.
RecordingNeed EstimateRecordingNeed(const std::vector<RecordingSample>& recent, int width,
                                    int height, int fps, int frameLimit) {
    RecordingNeed need;
    // A rate of at least 1 keeps a zero or negative fps from dividing the seconds by zero.
    const double rate = std::max(1, fps);
    // Clamped at zero, so a frame limit at or below the unwritten frames gives zero seconds, and
    // only the reserve is needed.
    const int frames = std::max(0, frameLimit - (kUnwrittenFrames - 1));
    need.seconds = frames / rate;
    // Negative sizes count as zero, and the floor of 1 keeps the division in the loop finite.
    const double pixelRate =
        std::max(1.0, std::max(0, width) * static_cast<double>(std::max(0, height)) * rate);
    // The recordings' seconds as if they had been made at this size and rate: the encoder
    // spends about the same on each pixel.
    std::uint64_t bytes = 0;
    double seconds = 0;
    for (const RecordingSample& sample : recent) {
        // A sample with zero, negative, NaN or infinite seconds is dropped whole, bytes included,
        // so it cannot skew the rate.
        if (sample.seconds > 0 && std::isfinite(sample.seconds)) {
            bytes += sample.bytes;
            // A 10 s sample at half this pixel rate counts as 5 s here, so its bytes give twice
            // the rate a second.
            seconds += sample.pixelRate > 0 ? sample.seconds * sample.pixelRate / pixelRate
                                            : sample.seconds;
        }
    }
    // With no sample left, the rate falls back to the default bytes per pixel.
    if (seconds > 0) {
        need.measured = true;
        need.bytesPerSecond = static_cast<std::uint64_t>(std::ceil(bytes / seconds));
    } else {
        need.bytesPerSecond =
            static_cast<std::uint64_t>(std::ceil(pixelRate * kDefaultBytesPerPixel));
    }
    need.bytes = static_cast<std::uint64_t>(
                     std::ceil(static_cast<double>(need.bytesPerSecond) * need.seconds * kMargin)) +
                 kRecordingReserveBytes;
    return need;
}

std::vector<std::filesystem::path> NewestRecordings(const std::filesystem::path& folder,
                                                    std::size_t count) {
    // The start time follows the eight digits of the ID; a folder of a hundred thousand
    // recordings is read by name only.
    std::vector<std::string> names;
    std::error_code ec;
    // The error-code overloads throw nothing. A folder that cannot be read, or fails midway,
    // yields the names read so far, possibly none.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (IsRecordingName(name))
            names.push_back(std::move(name));
    }
    // Fixed-width digit strings compare in numeric order, so the greater 14-digit time is the
    // later start. Names with equal times come in no fixed order.
    const auto newer = [](const std::string& a, const std::string& b) {
        return a.compare(8, 14, b, 8, 14) > 0;
    };
    const std::size_t n = std::min(count, names.size());
    // Only the first n names get sorted. The rest stay unordered and are not returned.
    std::partial_sort(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n), names.end(),
                      newer);
    std::vector<std::filesystem::path> newest;
    for (std::size_t i = 0; i < n; ++i)
        newest.push_back(folder / names[i]);
    return newest;
}

std::vector<RecordingSample> MeasureRecordings(const std::vector<std::filesystem::path>& files) {
    std::vector<RecordingSample> samples;
    for (const std::filesystem::path& file : files) {
        std::error_code ec;
        const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
        if (ec)
            continue;
        // A fresh reader is opened for each file and released before the next one.
        const auto reader = NewVideoReader();
        if (!reader->OpenUrl(file.string()))
            continue;
        const double frames = reader->Get(VideoProperty::FrameCount);
        const double fps = reader->Get(VideoProperty::Fps);
        cv::Mat first;
        // Only the first frame is decoded, to learn the picture size. total() is its pixel count.
        reader->Read(first);
        reader->Release();
        // A file with no frame count, no rate or no decodable frame gives no sample.
        if (!(frames > 0 && fps > 0) || first.empty())
            continue;
        samples.push_back({bytes, frames / fps, first.total() * fps});
    }
    return samples;
}

std::string RecordingRoomProblem(const std::filesystem::path& saveFolder, int width, int height,
                                 int fps, int frameLimit) {
    // A disk whose free space cannot be asked yields "", leaving the recording to report its own
    // failure.
    const FreeSpace space = FreeBytes(saveFolder);
    if (!space.Known())
        return {};
    const RecordingNeed need =
        EstimateRecordingNeed(MeasureRecordings(NewestRecordings(saveFolder, kMeasuredRecordings)),
                              width, height, fps, frameLimit);
    if (space.bytes >= need.bytes)
        return {};
    // Whole minutes from 30 s up: 90 s rounds to 2 minutes, while 20 s rounds to 0 minutes and is
    // shown as "20 seconds".
    const long long minutes = std::llround(need.seconds / 60);
    const long long count = minutes >= 1 ? minutes : std::llround(need.seconds);
    const std::string length =
        std::to_string(count) + (minutes >= 1 ? " minute" : " second") + (count == 1 ? "" : "s");
    return "Not enough free space for a recording.\nA recording of up to " + length + " (" +
           std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(fps) +
           " fps) needs about " + SizeText(need.bytes) + ": about " +
           SizeText(need.bytesPerSecond * 60) + " a minute (" +
           (need.measured ? "as the last recordings took" : "estimated for this size and rate") +
           "), and " + SizeText(kRecordingReserveBytes) + " kept free.\nThe disk of " +
           saveFolder.string() + " has only " + SizeText(space.bytes) +
           " free.\nMake room on the disk, or choose another save folder.";
}

std::string FolderOfFile(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder.push_back('.');  // not assigned: GCC 12 at -O3 warns of an overlap (-Wrestrict)
    return folder;
}

std::string RoomLeftProblem(const std::string& path, std::uint64_t reserveBytes) {
    // Unlike RecordingRoomProblem, a disk that cannot be asked is a reason to stop, and its error
    // is returned.
    const FreeSpace space = FreeBytes(FolderOfFile(path));
    if (!space.Known())
        return space.error;
    // ENOSPC gives the same text as a write that hit a full disk.
    return space.bytes < reserveBytes ? ErrnoText(ENOSPC) : std::string();
}

std::string BelowReserveText(std::uint64_t freeBytes, std::uint64_t reserveBytes) {
    return "only " + SizeText(freeBytes) + " left free on the disk, and " + SizeText(reserveBytes) +
           " are kept free";
}

std::string ProbeFileCreation(const std::string& path) {
    // O_EXCL makes an existing file fail with EEXIST instead of being truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return ErrnoText(errno);
    // A full disk still lets a file be created; a first write of the size of the file's header
    // and a few frames shows whether it takes data.
    const std::vector<char> zeros(256 * 1024, 0);
    std::string reason;
    if (!WriteAll(fd, zeros.data(), zeros.size()))
        reason = ErrnoText(errno);
    // close can report a write error the write did not. It is kept only when the write itself
    // succeeded, so the first error wins.
    if (::close(fd) != 0 && reason.empty())
        reason = ErrnoText(errno);
    ::unlink(path.c_str());
    return reason;
}

std::string FileCreationProblem(const std::string& path, std::uint64_t reserveBytes) {
    // The checks run in order (creation, the fixed minimum room, then the reserve), and the first
    // reason found is returned.
    std::string reason = ProbeFileCreation(path);
    if (reason.empty())
        reason = RoomLeftProblem(path, kMinRoomBytes);
    // A reserve of 0 skips this check, and a free space unknown at this point passes it.
    if (reason.empty() && reserveBytes > 0) {
        if (const FreeSpace space = FreeBytes(FolderOfFile(path));
            space.Known() && space.bytes < reserveBytes)
            reason = BelowReserveText(space.bytes, reserveBytes);
    }
    return reason;
}
