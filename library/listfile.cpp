#include "library/listfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/atomicfile.h"
#include "platform/textcodec.h"

const std::string& RecordingEntry::Field(int field) const {
    switch (field) {
        case kId:
            return id;
        case kTime:
            return time;
        case kDuration:
            return duration;
        case kMemo:
            return memo;
        default:
            return path;
    }
}

std::string& RecordingEntry::Field(int field) {
    return const_cast<std::string&>(std::as_const(*this).Field(field));
}

namespace {

// One piece of a line as the reader sees it; pieces without their line feed are not entries.
void TakePiece(std::string_view piece, bool endsWithLineFeed, ListFileContent& out) {
    ++out.lineCount;
    if (!endsWithLineFeed)
        return;
    std::size_t cuts[4];
    std::size_t from = 0;
    for (std::size_t& cut : cuts) {
        cut = piece.find(kListSeparator, from);
        if (cut == std::string_view::npos)
            return;
        from = cut + kListSeparator.size();
    }
    RecordingEntry e;
    std::size_t start = 0;
    for (int f = 0; f < 4; ++f) {
        e.Field(f).assign(piece.substr(start, cuts[f] - start));
        start = cuts[f] + kListSeparator.size();
    }
    e.path.assign(piece.substr(start));
    out.entries.push_back(std::move(e));
}

// A separator or a line break inside a field would split the entry on the next load.
void AppendField(std::string& out, std::string_view field) {
    field = CutUtf8(field, kListFieldBytes);
    if (field.find_first_of("\r\n") == std::string_view::npos &&
        field.find(kListSeparator) == std::string_view::npos) {
        out.append(field);
        return;
    }
    std::string clean(field);
    for (char& c : clean) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    for (std::size_t at = clean.find(kListSeparator); at != std::string::npos;
         at = clean.find(kListSeparator, at + 1))
        clean[at + kListSeparator.size() - 1] = ')';
    out.append(clean);
}

}  // namespace

ListFileContent ParseListText(std::string_view text) {
    ListFileContent out;
    out.entries.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        const bool hasLineFeed = lf != std::string_view::npos;
        std::string_view line = text.substr(pos, hasLineFeed ? lf - pos : std::string_view::npos);
        pos = hasLineFeed ? lf + 1 : text.size();
        if (hasLineFeed && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() + (hasLineFeed ? 1 : 0) <= kListPieceBytes) {
            TakePiece(line, hasLineFeed, out);
            continue;
        }
        // A long line arrives in pieces: all but the last lack their line feed.
        bool lineFeedPending = hasLineFeed;
        while (!line.empty() || lineFeedPending) {
            std::string_view piece = CutUtf8(line, kListPieceBytes);
            if (piece.empty() && !line.empty())
                piece = line.substr(0, 1);
            line.remove_prefix(piece.size());
            const bool last = line.empty() && lineFeedPending && piece.size() < kListPieceBytes;
            if (last)
                lineFeedPending = false;
            TakePiece(piece, last, out);
        }
    }
    return out;
}

bool ReadListFile(const std::filesystem::path& path, ListFileContent& out) {
    out = {};
    // Read through a mapping: a clinic's list runs to megabytes and is read at every start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) {
        ::close(fd);
        return true;
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        std::string bytes;
        if (!ReadWholeFile(path, bytes))
            return false;
        out = ParseListText(DecodeLegacyText(bytes));
        return true;
    }
    ::madvise(map, size, MADV_SEQUENTIAL);
    const std::string_view bytes(static_cast<const char*>(map), size);
    out = IsValidUtf8(bytes) ? ParseListText(bytes) : ParseListText(DecodeLegacyText(bytes));
    ::munmap(map, size);
    return true;
}

std::string SerializeListRows(const std::vector<RecordingEntry>& rowsTopFirst) {
    std::size_t size = 0;
    for (const RecordingEntry& e : rowsTopFirst)
        size += e.id.size() + e.time.size() + e.duration.size() + e.memo.size() + e.path.size() +
                4 * kListSeparator.size() + 1;
    std::string out;
    out.reserve(size);
    for (auto it = rowsTopFirst.rbegin(); it != rowsTopFirst.rend(); ++it) {
        for (int f = 0; f < RecordingEntry::kFieldCount; ++f) {
            if (f > 0)
                out.append(kListSeparator);
            AppendField(out, it->Field(f));
        }
        out.push_back('\n');
    }
    return out;
}

std::string WriteListFile(const std::filesystem::path& path,
                          const std::vector<RecordingEntry>& rowsTopFirst) {
    using std::filesystem::perms;
    return WriteFileAtomically(
        path, SerializeListRows(rowsTopFirst),
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

int ParseVideoName(std::string_view name, std::string& out) {
    if (name.size() < 5 || name.find('\\') != std::string_view::npos)
        return -1;
    const std::string text(name);
    int id = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char rest[50] = {};
    // A name that stops following the scheme leaves the remaining numbers at 0.
    std::sscanf(text.c_str(), "%08d%04d%02d%02d%02d%02d%02d%49s", &id, &year, &month, &day, &hour,
                &minute, &second, rest);
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, "%08d %04d-%02d-%02d %02d:%02d", id, year, month, day,
                  hour, minute);
    out = buffer;
    return id;
}

std::string VideoFileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    return std::string(CutUtf8(path, 49));
}

RecordingEntry MakeRecordingEntry(std::string_view path, std::string_view memo) {
    std::string text;
    ParseVideoName(VideoFileName(path), text);
    const std::string_view view(text);
    RecordingEntry e;
    e.id.assign(view.substr(0, 8));
    if (view.size() > 9)
        e.time.assign(view.substr(9));
    // Appended, not assigned: GCC 12 at -O3 misreads the assignment of a short literal as an
    // overlapping copy (-Wrestrict).
    e.duration.push_back('0');
    e.memo.assign(memo);
    e.path.assign(path);
    return e;
}

std::string IdKey(int id) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08d", id);
    return buffer;
}
