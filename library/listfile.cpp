// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/listfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "platform/atomicfile.h"
#include "platform/textcodec.h"

namespace {

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Whether the writer would give the entry back as the same text.
bool WritesBackUnchanged(const RecordingEntry& e) {
    for (int f = 0; f < RecordingEntry::kFieldCount; ++f) {
        const std::string& field = e.Field(f);
        if (field.size() > kListFieldBytes || field.find('\r') != std::string::npos)
            return false;
    }
    return e.path.find(kListSeparator) == std::string::npos;
}

// One whole line (line feed and CR removed), already UTF-8.
void TakeLine(std::string_view line, bool endsWithLineFeed, bool damaged, ListFileContent& out) {
    std::size_t cuts[4];
    std::size_t from = 0;
    for (std::size_t& cut : cuts) {
        cut = line.find(kListSeparator, from);
        if (cut == std::string_view::npos) {
            ++out.alteredLines;
            return;
        }
        from = cut + kListSeparator.size();
    }
    const std::string_view path = line.substr(cuts[3] + kListSeparator.size());
    if (!endsWithLineFeed && !EndsWith(path, ".wmv") && !EndsWith(path, ".avi")) {
        ++out.alteredLines;
        return;
    }
    // Filled in place: a list of a hundred thousand entries is read at every start.
    RecordingEntry& e = out.entries.emplace_back();
    std::size_t start = 0;
    for (int f = 0; f < 4; ++f) {
        e.Field(f).assign(line.substr(start, cuts[f] - start));
        start = cuts[f] + kListSeparator.size();
    }
    e.path.assign(path);
    if (damaged || !WritesBackUnchanged(e))
        ++out.alteredLines;
}

// The bytes that can make a field read back otherwise: line breaks, and the '<' a separator
// begins with.
struct SpecialBytes {
    bool table[256] = {};
    constexpr SpecialBytes() {
        table[static_cast<unsigned char>('\r')] = true;
        table[static_cast<unsigned char>('\n')] = true;
        table[static_cast<unsigned char>('<')] = true;
    }
};
constexpr SpecialBytes kSpecial;

constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;

// Non-zero when a byte of word is zero.
constexpr std::uint64_t ZeroByte(std::uint64_t word) {
    return (word - kEachByte) & ~word & (kEachByte << 7);
}

// True when the field is written as it is: no line break, no separator.
bool PlainField(std::string_view field) {
    // Eight bytes at a time: every change of the list serializes all of it on the UI thread, and
    // nearly no field holds any of the three bytes.
    std::size_t i = 0;
    bool suspect = false;
    for (; i + 8 <= field.size() && !suspect; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, field.data() + i, 8);
        suspect = (ZeroByte(word ^ (kEachByte * '\r')) | ZeroByte(word ^ (kEachByte * '\n')) |
                   ZeroByte(word ^ (kEachByte * '<'))) != 0;
    }
    for (; i < field.size() && !suspect; ++i)
        suspect = kSpecial.table[static_cast<unsigned char>(field[i])];
    if (!suspect)
        return true;
    for (i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (kSpecial.table[static_cast<unsigned char>(c)] &&
            (c != '<' || field.substr(i, kListSeparator.size()) == kListSeparator))
            return false;
    }
    return true;
}

// A separator or a line break inside a field would split the entry on the next load.
void AppendField(std::string& out, std::string_view field) {
    field = CutUtf8(field, kListFieldBytes);
    if (PlainField(field)) {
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

ListFileContent ParseListText(std::string_view bytes) {
    ListFileContent out;
    std::size_t lines = 1;
    for (const char *at = bytes.data(), *end = at + bytes.size();
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))));
         ++at)
        ++lines;
    out.entries.reserve(lines);
    std::optional<LineDecoder> decoder;  // only for files that are not all UTF-8
    // Lines split at line feeds of a valid UTF-8 text are valid: one check covers them all.
    const bool allUtf8 = IsValidUtf8(bytes);
    std::string decoded;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t lf = bytes.find('\n', pos);
        const bool hasLineFeed = lf != std::string_view::npos;
        std::string_view line = bytes.substr(pos, hasLineFeed ? lf - pos : std::string_view::npos);
        pos = hasLineFeed ? lf + 1 : bytes.size();
        ++out.lineCount;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        bool damaged = false;
        if (!allUtf8 && !IsValidUtf8(line)) {
            if (!decoder)
                decoder.emplace();
            const LineEncoding encoding = decoder->Decode(line, decoded);
            damaged = encoding == LineEncoding::Damaged;
            if (encoding == LineEncoding::Cp932)
                ++out.cp932Lines;
            line = decoded;
        }
        TakeLine(line, hasLineFeed, damaged, out);
    }
    return out;
}

namespace {
FileStamp StampOf(const struct stat& info) {
    FileStamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modifiedNs =
        static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return stamp;
}
}  // namespace

bool StampOfFile(const std::filesystem::path& path, FileStamp& stamp) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    stamp = StampOf(info);
    return true;
}

bool ReadListFile(const std::filesystem::path& path, ListFileContent& out, FileStamp* stamp) {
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
    if (stamp)
        *stamp = StampOf(info);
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
        out = ParseListText(bytes);
        return true;
    }
    ::madvise(map, size, MADV_SEQUENTIAL);
    out = ParseListText(std::string_view(static_cast<const char*>(map), size));
    ::munmap(map, size);
    return true;
}

std::string SerializeListRows(const std::vector<RecordingEntry>& rowsTopFirst) {
    std::size_t size = 0;
    for (const RecordingEntry& e : rowsTopFirst)
        size += e.id.size() + e.time.size() + e.duration.size() + e.memo.size() + e.path.size() +
                4 * kListSeparator.size() + 1;
    // Written straight into a buffer of the whole size; a line with a field to clean or cut (a
    // rare one) goes through AppendField and may change the size.
    std::string out(size, '\0');
    char* at = out.data();
    for (auto it = rowsTopFirst.rbegin(); it != rowsTopFirst.rend(); ++it) {
        bool plain = true;
        for (int f = 0; f < RecordingEntry::kFieldCount && plain; ++f) {
            const std::string& field = it->Field(f);
            plain = field.size() <= kListFieldBytes && PlainField(field);
        }
        if (plain) {
            for (int f = 0; f < RecordingEntry::kFieldCount; ++f) {
                if (f > 0) {
                    std::memcpy(at, kListSeparator.data(), kListSeparator.size());
                    at += kListSeparator.size();
                }
                const std::string& field = it->Field(f);
                std::memcpy(at, field.data(), field.size());
                at += field.size();
            }
            *at++ = '\n';
            continue;
        }
        std::string line;
        for (int f = 0; f < RecordingEntry::kFieldCount; ++f) {
            if (f > 0)
                line.append(kListSeparator);
            AppendField(line, it->Field(f));
        }
        line.push_back('\n');
        // Cleaning keeps a field's size and cutting makes it shorter: the line fits.
        std::memcpy(at, line.data(), line.size());
        at += line.size();
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

std::string WriteListBytes(const std::filesystem::path& path, std::string_view bytes) {
    return WriteFileAtomically(path, bytes, kListFileMode);
}

std::string WriteListFile(const std::filesystem::path& path,
                          const std::vector<RecordingEntry>& rowsTopFirst) {
    return WriteListBytes(path, SerializeListRows(rowsTopFirst));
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

bool IsVideoPath(std::string_view path) {
    return path.size() >= 20 && path.size() <= 300 &&
           (path.find(".avi") != std::string_view::npos ||
            path.find(".wmv") != std::string_view::npos);
}

bool IsReferencePath(std::string_view path) {
    return path.size() >= 26 && path[path.size() - 26] == '9';
}

bool IsRecordingFileName(std::string_view name) {
    if (name.size() != 26 || !EndsWith(name, ".wmv"))
        return false;
    return std::all_of(name.begin(), name.begin() + 22,
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::string PathWithNewId(std::string_view path, int newId) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!IsRecordingFileName(name) || newId < 0 || newId > 99'999'999)
        return {};
    // The ID is the name's first eight characters, 26 before the end of the path.
    std::string target(path);
    target.replace(target.size() - 26, 8, IdKey(newId));
    return target;
}

bool IsVideoFileName(std::string_view name) {
    return name.size() == 26 && (name.find(".avi") != std::string_view::npos ||
                                 name.find(".wmv") != std::string_view::npos);
}

std::vector<std::filesystem::path> FindUnlistedRecordings(
    const std::filesystem::path& folder, const std::vector<RecordingEntry>& entries) {
    // The folder first: it seldom holds a recording the list lacks, so the entries (a clinic's
    // hundred thousand, at every start) are only walked when it does, and without hashing them.
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeError;
        if (IsRecordingFileName(it->path().filename().string()) && it->is_regular_file(typeError))
            found.push_back(it->path());
    }
    if (found.empty())
        return found;
    std::set<std::string, std::less<>> unlisted;
    for (const std::filesystem::path& file : found)
        unlisted.insert(file.filename().string());
    for (const RecordingEntry& e : entries) {
        std::string_view name = e.path;
        // Only a name of a recording's length can match one.
        if (name.size() < 26)
            continue;
        if (const std::size_t cut = name.find_last_of("/\\"); cut != std::string_view::npos)
            name.remove_prefix(cut + 1);
        if (const auto match = name.size() == 26 ? unlisted.find(name) : unlisted.end();
            match != unlisted.end()) {
            unlisted.erase(match);
            if (unlisted.empty())
                return {};
        }
    }
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const std::filesystem::path& file) {
                                   return !unlisted.count(file.filename().string());
                               }),
                found.end());
    // By start time, then ID: characters 8 to 21 of the name, then 0 to 7.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const std::string x = a.filename().string();
        const std::string y = b.filename().string();
        return std::pair(x.substr(8, 14), x.substr(0, 8)) <
               std::pair(y.substr(8, 14), y.substr(0, 8));
    });
    return found;
}

std::string IdKey(int id) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08d", id);
    return buffer;
}
