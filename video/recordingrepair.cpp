// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/recordingrepair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/atomicfile.h"
#include "platform/errortext.h"
#include "platform/filecopy.h"
#include "platform/posixfile.h"
#include "video/asfformat.h"
#include "video/videoio.h"

namespace fs = std::filesystem;

// The ASF format's fields and readers are the repair's vocabulary.
using namespace asf;

namespace {
// How far back from the end of the file the last whole frame is looked for.
constexpr std::uint64_t kMaxTailSearch = 64u << 20;

constexpr char kUndoMark[] = ".repair-undo";
constexpr char kUndoMagic[8] = {'K', 'I', 'R', 'U', 'N', 'D', 'O', '1'};

bool WriteAt(int fd, const std::string& bytes, std::uint64_t offset) {
    return WriteAllAt(fd, bytes.data(), bytes.size(), offset);
}

// False when the file does not start with an ASF header that has file properties.
bool ReadHeader(int fd, std::uint64_t fileSize, Header& header) {
    unsigned char start[kHeaderStart];
    if (!ReadAllAt(fd, start, sizeof start, 0))
        return false;
    const std::uint64_t size = HeaderObjectSize(start, fileSize);
    if (size == 0)
        return false;
    header.bytes.assign(size + kDataHeaderSize, '\0');
    if (!ReadAllAt(fd, header.bytes.data(), header.bytes.size(), 0))
        return false;
    header.data = size;
    return FindFileProperties(header);
}

// The last whole frame in the file's packets, looked for from the end; none when it is not
// near the end or a packet on the way is not laid out as the writer lays them.
std::optional<FrameEnd> FindLastFrame(int fd, std::uint64_t dataStart, std::uint64_t packets,
                                      std::uint32_t packetSize) {
    const std::uint64_t chunkPackets = std::max<std::uint64_t>(1, (1u << 20) / packetSize);
    std::string chunk;
    int stream = -1;
    std::uint64_t searched = 0;
    for (std::uint64_t end = packets; end > 0 && searched < kMaxTailSearch;) {
        const std::uint64_t first = end > chunkPackets ? end - chunkPackets : 0;
        chunk.assign((end - first) * packetSize, '\0');
        if (!ReadAllAt(fd, chunk.data(), chunk.size(), dataStart + first * packetSize))
            return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
        for (std::uint64_t i = end; i-- > first;) {
            std::optional<FrameEnd> last;
            if (!ReadPacket(p + (i - first) * packetSize, packetSize, stream, last))
                return std::nullopt;
            if (last)
                return last;
        }
        searched += chunk.size();
        end = first;
    }
    return std::nullopt;
}

// The frame rate players take the file to have (from its first frames).
double PlayersFps(const std::string& path) {
    const auto reader = NewVideoReader();
    if (!reader->OpenUrl(path))
        return 0;
    const double fps = reader->Get(VideoProperty::Fps);
    reader->Release();
    return fps;
}

// What a repair in place changes: the recording's length before and after, its header as it
// was and as it is written, and the part of a packet cut off its end. Stored in the undo record
// with a mark before and a check sum after, so that a record a crash cut short is told from a
// whole one.
struct Undo {
    std::uint64_t length = 0;
    std::uint64_t newLength = 0;
    std::string before;
    std::string after;
    std::string tail;
};

std::uint64_t CheckSum(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (const char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

std::string UndoRecord(const Undo& undo) {
    std::string record(kUndoMagic, sizeof kUndoMagic);
    std::string fields(24, '\0');
    PutLittle64(fields, 0, undo.length);
    PutLittle64(fields, 8, undo.newLength);
    PutLittle64(fields, 16, undo.before.size());
    record.append(fields).append(undo.before).append(undo.after).append(undo.tail);
    std::string sum(8, '\0');
    PutLittle64(sum, 0, CheckSum(record));
    return record + sum;
}

bool ParseUndoRecord(const std::string& record, Undo& undo) {
    constexpr std::size_t kFixed = sizeof kUndoMagic + 24 + 8;
    if (record.size() < kFixed || record.compare(0, sizeof kUndoMagic, kUndoMagic, 8) != 0 ||
        Little64(record, record.size() - 8) !=
            CheckSum(std::string_view(record).substr(0, record.size() - 8)))
        return false;
    undo.length = Little64(record, 8);
    undo.newLength = Little64(record, 16);
    const std::uint64_t headerSize = Little64(record, 24);
    if (undo.newLength > undo.length || headerSize == 0 || headerSize > kMaxHeaderSize * 2 ||
        undo.length - undo.newLength > kMaxHeaderSize ||
        record.size() != kFixed + 2 * headerSize + (undo.length - undo.newLength))
        return false;
    undo.before = record.substr(kFixed - 8, headerSize);
    undo.after = record.substr(kFixed - 8 + headerSize, headerSize);
    undo.tail = record.substr(kFixed - 8 + 2 * headerSize, undo.length - undo.newLength);
    return true;
}

// Writes the undo record and puts it on the disk, name and all.
std::string SaveUndoRecord(const fs::path& file, const std::string& record) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return file.filename().string() + ": " + ErrnoText(errno);
    if (!WriteAt(fd, record, 0) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(file.c_str());
        return ErrnoText(err);
    }
    if (::close(fd) != 0 || !SyncFolderOf(file)) {
        const int err = errno;
        ::unlink(file.c_str());
        return ErrnoText(err);
    }
    return {};
}

void RemoveUndoRecord(const fs::path& file) {
    ::unlink(file.c_str());
    SyncFolderOf(file);
}

enum class Restore { PutBack, NoRecording, Failed };

// Puts the recording back as its undo record says it was and deletes the record. A recording
// that is neither as the repair found it nor as it left it, in length or in any byte of its
// header, is left alone (and so is the record).
Restore RestoreRecording(const fs::path& recording, const fs::path& undoFile, std::string& error) {
    std::string record;
    if (!ReadWholeFile(undoFile, record)) {
        error = "its undo record cannot be read";
        return Restore::Failed;
    }
    Undo undo;
    if (!ParseUndoRecord(record, undo)) {
        // The record is whole on the disk before the recording is touched: one cut short means
        // the recording never was.
        RemoveUndoRecord(undoFile);
        std::error_code ec;
        return fs::exists(recording, ec) ? Restore::PutBack : Restore::NoRecording;
    }
    const FileHandle file(::open(recording.c_str(), O_RDWR | O_CLOEXEC));
    if (file.fd < 0) {
        if (errno == ENOENT) {
            // Nothing left to put back.
            RemoveUndoRecord(undoFile);
            return Restore::NoRecording;
        }
        error = ErrnoText(errno);
        return Restore::Failed;
    }
    struct stat st {};
    std::string header(undo.before.size(), '\0');
    if (::fstat(file.fd, &st) != 0 || !ReadAllAt(file.fd, header.data(), header.size(), 0)) {
        error = ErrnoText(errno);
        return Restore::Failed;
    }
    bool ours = static_cast<std::uint64_t>(st.st_size) == undo.length ||
                static_cast<std::uint64_t>(st.st_size) == undo.newLength;
    for (std::size_t i = 0; ours && i < header.size(); ++i)
        ours = header[i] == undo.before[i] || header[i] == undo.after[i];
    if (!ours) {
        error = "it was changed since its repair was cut short";
        return Restore::Failed;
    }
    if (!WriteAt(file.fd, undo.before, 0) || !WriteAt(file.fd, undo.tail, undo.newLength) ||
        ::ftruncate(file.fd, static_cast<off_t>(undo.length)) != 0 || ::fsync(file.fd) != 0) {
        error = ErrnoText(errno);
        return Restore::Failed;
    }
    RemoveUndoRecord(undoFile);
    return Restore::PutBack;
}

// What a repair in place came to: applies is false when the file is not laid out for it
// (it is then untouched).
struct InPlace {
    bool applies = false;
    std::string error;
};

// The repair in place: only the fields the writer fills in when it closes the file are written,
// each over its old value (nothing moves), and a part of a packet at the end is cut off. The
// file's length in whole packets gives the packet count; the last whole frame near the end gives
// the length in time and the number of frames.
InPlace RepairInPlace(const std::string& path, long long& frames,
                      const std::function<bool(RepairStep)>& goOn) {
    const fs::path undoFile = RepairUndoPath(path);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(undoFile, ec)))
        return {true, "an earlier repair of it was cut short and could not be undone"};
    const FileHandle file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st {};
    Header h;
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !ReadHeader(file.fd, static_cast<std::uint64_t>(st.st_size), h) ||
        !IsGuid(h.bytes, h.data, kDataObject))
        return {};
    const auto length = static_cast<std::uint64_t>(st.st_size);
    const auto* properties = reinterpret_cast<const unsigned char*>(h.bytes.data()) + h.properties;
    const auto packetSize = static_cast<std::uint32_t>(Little(properties + kMaxPacketSizeAt, 4));
    const std::uint64_t preroll = Little64(properties + kPrerollAt);
    // A broadcast file tells no length; packets of varying size are not counted by the length.
    if ((Little(properties + kFlagsAt, 4) & kBroadcastFlag) != 0 ||
        Little(properties + kMinPacketSizeAt, 4) != packetSize || packetSize < 64 ||
        packetSize > (1u << 20) || Little64(properties + kPacketCountAt) != 0)
        return {};
    const std::uint64_t dataStart = h.data + kDataHeaderSize;
    const std::uint64_t packets = (length - dataStart) / packetSize;
    const std::uint64_t newLength = dataStart + packets * packetSize;
    const std::optional<FrameEnd> last = FindLastFrame(file.fd, dataStart, packets, packetSize);
    if (!last || last->time < preroll)
        return {};
    // The frames run without a gap from time 0: the last one's number follows from its time at
    // the rate players take, and is checked against the count the packets keep (the low bytes).
    const double fps = PlayersFps(path);
    if (!(fps > 0 && fps < 10000))
        return {};
    const std::uint64_t time = last->time - preroll;
    const auto lastFrame = std::llround(static_cast<double>(time) * fps / 1000);
    const std::uint64_t mask =
        last->numberBytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * last->numberBytes)) - 1;
    if (((static_cast<std::uint64_t>(lastFrame) + 1) & mask) != last->number)
        return {};
    // As the writer's own close: the send duration runs to the end of the last frame, the play
    // duration adds the preroll.
    const auto frameMs = static_cast<std::uint64_t>(std::llround(1000 / fps));
    const std::uint64_t sendDuration = (time + frameMs) * kUnitsPerMs;

    Undo undo;
    undo.length = length;
    undo.newLength = newLength;
    undo.before = h.bytes;
    undo.after = h.bytes;
    PutLittle64(undo.after, h.properties + kFileSizeAt, newLength);
    PutLittle64(undo.after, h.properties + kPacketCountAt, packets);
    PutLittle64(undo.after, h.properties + kPlayDurationAt, sendDuration + preroll * kUnitsPerMs);
    PutLittle64(undo.after, h.properties + kSendDurationAt, sendDuration);
    PutLittle64(undo.after, h.data + kDataSizeAt, kDataHeaderSize + packets * packetSize);
    PutLittle64(undo.after, h.data + kDataPacketCountAt, packets);
    undo.tail.assign(length - newLength, '\0');
    if (!ReadAllAt(file.fd, undo.tail.data(), undo.tail.size(), newLength))
        return {true, ErrnoText(errno)};
    if (std::string error = SaveUndoRecord(undoFile, UndoRecord(undo)); !error.empty())
        return {true, error};
    const auto stopped = [&](RepairStep step) { return goOn && !goOn(step); };
    if (stopped(RepairStep::UndoSaved))
        return {true, "stopped"};
    bool written = WriteAt(file.fd, undo.after, 0);
    if (written && stopped(RepairStep::HeaderWritten))
        return {true, "stopped"};
    written = written && ::ftruncate(file.fd, static_cast<off_t>(newLength)) == 0 &&
              ::fsync(file.fd) == 0;
    if (!written) {
        // Put back at once from the record; failing that, at the next start.
        const std::string error = ErrnoText(errno);
        std::string restoreError;
        RestoreRecording(path, undoFile, restoreError);
        return {true, error};
    }
    if (stopped(RepairStep::Patched))
        return {true, "stopped"};
    RemoveUndoRecord(undoFile);
    frames = lastFrame + 1;
    return {true, {}};
}

// The packets written anew into a temporary file, which takes the recording's place; timed anew
// at fps when it is given.
std::string Rewrite(const std::string& path, long long& frames, double fps = 0) {
    std::string temp = TemporaryPattern(path).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return ErrnoText(errno);
    // Locked while it is written: a start that finds it unlocked removes it as abandoned.
    ::flock(fd, LOCK_EX | LOCK_NB);
    std::string error = RemuxVideoFile(path, temp, frames, fps);
    if (error.empty() && frames == 0)
        error = "no frame could be read from it";
    if (error.empty()) {
        const int out = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (out < 0 || ::fsync(out) != 0)
            error = ErrnoText(errno);
        if (out >= 0)
            ::close(out);
    }
    if (error.empty())
        error = ReplaceWithTemporary(temp, path);
    if (!error.empty())
        ::unlink(temp.c_str());
    ::close(fd);
    return error;
}
}  // namespace

bool IsUnfinishedRecording(const std::string& path) {
    const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    Header h;
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !ReadHeader(file.fd, static_cast<std::uint64_t>(st.st_size), h))
        return false;
    // The data object's own header and at least one packet after the header; the packet count
    // is written when the file is closed.
    return static_cast<std::uint64_t>(st.st_size) > h.data + kDataHeaderSize &&
           Little64(h.bytes, h.properties + kPacketCountAt) == 0;
}

std::string RepairRecording(const std::string& path, long long& frames,
                            const std::function<bool(RepairStep)>& goOn) {
    frames = 0;
    const InPlace inPlace = RepairInPlace(path, frames, goOn);
    if (inPlace.applies)
        return inPlace.error;
    // A layout the repair in place does not know (packets it cannot read near the end, frame
    // times that do not count the frames, a broadcast file): the packets are written anew.
    return Rewrite(path, frames);
}

std::string RetimeRecording(const std::string& path, double fps, long long& frames) {
    frames = 0;
    if (!(fps > 0))
        return "no rate to time it at";
    return Rewrite(path, frames, fps);
}

fs::path RepairUndoPath(const fs::path& recording) {
    // Appended, not concatenated: GCC 12 at -O3 takes a prefix insert for an overlapping copy.
    return recording.parent_path() /
           std::string(".").append(recording.filename().string()).append(kUndoMark);
}

std::vector<fs::path> RestoreInterruptedRepairs(const fs::path& folder,
                                                std::vector<std::string>& errors) {
    constexpr std::size_t kMarkLength = sizeof kUndoMark - 1;
    // Found first, then put back: a record is deleted once it is used.
    std::vector<fs::path> records;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.size() > 1 + kMarkLength && name.front() == '.' &&
            name.compare(name.size() - kMarkLength, kMarkLength, kUndoMark) == 0 &&
            it->is_regular_file(typeError))
            records.push_back(it->path());
    }
    std::vector<fs::path> restored;
    for (const fs::path& record : records) {
        const std::string name = record.filename().string();
        const fs::path recording = folder / name.substr(1, name.size() - 1 - kMarkLength);
        std::string error;
        switch (RestoreRecording(recording, record, error)) {
            case Restore::PutBack:
                restored.push_back(recording);
                break;
            case Restore::NoRecording:
                break;
            case Restore::Failed:
                errors.push_back(recording.filename().string() + ": " + error);
                break;
        }
    }
    return restored;
}
