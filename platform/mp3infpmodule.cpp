// SPDX-License-Identifier: GPL-3.0-or-later
// The tag module "mp3infp64" on TagLib: reads and writes the text tags of ASF (WMV) files, in
// the title attribute, and of AVI files, in their RIFF INFO lists. Only the six mp3infp_*
// entry points are exported; text is UTF-8 both ways.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/infotag.h>
#include <taglib/rifffile.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/mp3infp.h"
#include "platform/posixfile.h"

#define KIRAVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
using Values = std::map<std::string, std::string>;

// An AVI file as RIFF chunks. TagLib has no AVI type, but its RIFF base does the chunk work.
class AviFile final : public TagLib::RIFF::File {
public:
    explicit AviFile(const char* path) : TagLib::RIFF::File(path, LittleEndian) {}

    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }

    // Every INFO list in file order; a value in a later one wins.
    Values ReadValues() {
        Values values;
        for (unsigned int i = 0; i < chunkCount(); ++i) {
            if (ListType(i) != "INFO")
                continue;
            const TagLib::RIFF::Info::Tag info(chunkData(i));
            for (const auto& [id, text] : info.fieldListMap())
                values[std::string(id.data(), id.size())] = text.to8Bit(true);
        }
        return values;
    }

    // The chunks before the frames are never resized: the indexes of the frames (idx1, and the
    // OpenDML ones) may hold absolute offsets. Our values go to an INFO list after the frames.
    bool WriteValues(const Values& changed) {
        std::optional<unsigned int> movi;
        std::optional<unsigned int> trailing;
        for (unsigned int i = 0; i < chunkCount(); ++i) {
            // A continuation RIFF (a file past 1 GB) makes the end of the file no place for tags.
            if (chunkName(i) == "RIFF")
                return false;
            const TagLib::ByteVector head = ListType(i);
            if (head == "movi")
                movi = i;
            else if (head == "INFO" && movi)
                trailing = i;
        }
        if (!movi)
            return false;
        TagLib::RIFF::Info::Tag info =
            trailing ? TagLib::RIFF::Info::Tag(chunkData(*trailing)) : TagLib::RIFF::Info::Tag();
        for (const auto& [name, text] : changed)
            info.setFieldText(TagLib::ByteVector(name.data(), static_cast<unsigned>(name.size())),
                              TagLib::String(text, TagLib::String::UTF8));
        const TagLib::ByteVector rendered = info.render();
        if (trailing && rendered.isEmpty())
            removeChunk(*trailing);
        else if (trailing)
            setChunkData(*trailing, rendered);
        else if (!rendered.isEmpty())
            setChunkData("LIST", rendered, true);
        return true;
    }

private:
    // The list's type alone: the frames' list may be gigabytes.
    TagLib::ByteVector ListType(unsigned int i) {
        if (chunkName(i) != "LIST" || chunkDataSize(i) < 4)
            return {};
        seek(chunkOffset(i));
        return readBlock(4);
    }
};

// The ASF values and the tag fields that hold them.
enum class AsfField { Title, Artist, Comment, Copyright };
constexpr std::array<std::pair<const char*, AsfField>, 4> kAsfValues{{
    {"INAM", AsfField::Title},
    {"IART", AsfField::Artist},
    {"ICMT", AsfField::Comment},
    {"ICOP", AsfField::Copyright},
}};

std::optional<AsfField> AsfFieldOf(const std::string& name) {
    for (const auto& [value, field] : kAsfValues) {
        if (name == value)
            return field;
    }
    return std::nullopt;
}

TagLib::String AsfText(const TagLib::ASF::Tag& tag, AsfField field) {
    switch (field) {
        case AsfField::Title:
            return tag.title();
        case AsfField::Artist:
            return tag.artist();
        case AsfField::Comment:
            return tag.comment();
        case AsfField::Copyright:
            return tag.copyright();
    }
    return {};
}

void SetAsfText(TagLib::ASF::Tag& tag, AsfField field, const TagLib::String& text) {
    switch (field) {
        case AsfField::Title:
            tag.setTitle(text);
            break;
        case AsfField::Artist:
            tag.setArtist(text);
            break;
        case AsfField::Comment:
            tag.setComment(text);
            break;
        case AsfField::Copyright:
            tag.setCopyright(text);
            break;
    }
}

bool IsInfoId(const std::string& name) {
    if (name.size() != 4)
        return false;
    for (char c : name) {
        if (c < 32 || c > 126)
            return false;
    }
    return true;
}

// The type from the file's first bytes, whatever its name says.
std::uint32_t TypeOf(const std::string& path, std::uint32_t& error) {
    static constexpr unsigned char kAsfHeader[16] = {0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66,
                                                     0xcf, 0x11, 0xa6, 0xd9, 0x00, 0xaa,
                                                     0x00, 0x62, 0xce, 0x6c};
    error = kMp3infpOk;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = static_cast<std::uint32_t>(errno);
        return kMp3infpTypeUnknown;
    }
    struct stat st {};
    unsigned char head[16] = {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::read(fd, head, sizeof head) : -1;
    ::close(fd);
    if (got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kAsfHeader, 16) == 0)
        return kMp3infpTypeAsf;
    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0)
        return kMp3infpTypeAvi;
    error = kMp3infpErrorUnknownType;
    return kMp3infpTypeUnknown;
}

std::uint32_t ReadValues(const std::string& path, std::uint32_t type, Values& values) {
    values.clear();
    if (type == kMp3infpTypeAsf) {
        TagLib::ASF::File file(path.c_str(), false);
        if (!file.isValid() || !file.tag())
            return kMp3infpErrorBadFile;
        for (const auto& [name, field] : kAsfValues) {
            const TagLib::String text = AsfText(*file.tag(), field);
            if (!text.isEmpty())
                values[name] = text.to8Bit(true);
        }
        return kMp3infpOk;
    }
    AviFile file(path.c_str());
    if (!file.isValid())
        return kMp3infpErrorBadFile;
    values = file.ReadValues();
    return kMp3infpOk;
}

std::uint32_t WriteValues(const std::string& path, std::uint32_t type, const Values& changed) {
    if (type == kMp3infpTypeAsf) {
        TagLib::ASF::File file(path.c_str(), false);
        if (!file.isValid() || !file.tag())
            return kMp3infpErrorBadFile;
        for (const auto& [name, text] : changed)
            SetAsfText(*file.tag(), *AsfFieldOf(name), TagLib::String(text, TagLib::String::UTF8));
        return file.save() ? kMp3infpOk : kMp3infpErrorTagNotWritten;
    }
    AviFile file(path.c_str());
    if (!file.isValid())
        return kMp3infpErrorBadFile;
    return file.WriteValues(changed) ? kMp3infpOk : kMp3infpErrorTagNotWritten;
}

std::uint32_t CopyBytes(int from, int to) {
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0)
            return kMp3infpOk;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return static_cast<std::uint32_t>(errno);
        break;
    }
    // The file systems cannot copy between themselves: through a buffer from where it stopped.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return kMp3infpOk;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return static_cast<std::uint32_t>(errno);
        }
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(got)))
            return static_cast<std::uint32_t>(errno);
    }
}

// TagLib writes in place, shifting the frames when the header grows: a crash or a full disk
// halfway would ruin the recording. So a copy beside it is tagged, reread, and renamed over it.
std::uint32_t SaveThroughCopy(const std::string& path, std::uint32_t type, const Values& changed) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return static_cast<std::uint32_t>(errno);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int err = errno;
        ::close(in);
        return static_cast<std::uint32_t>(err);
    }
    std::string temp = TemporaryPattern(path).string();
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return static_cast<std::uint32_t>(err);
    }
    // Locked until the copy has taken the file's place or is gone: a start that finds such a
    // file unlocked knows it was abandoned (a killed run) and removes it.
    // A second handle keeps the lock once out is closed below (to hear a share's late errors).
    ::flock(out, LOCK_EX | LOCK_NB);
    const int held = ::dup(out);
    std::uint32_t code = CopyBytes(in, out);
    ::close(in);
    if (code == kMp3infpOk && ::fchmod(out, st.st_mode & 07777) != 0)
        code = static_cast<std::uint32_t>(errno);
    if (::close(out) != 0 && code == kMp3infpOk)
        code = static_cast<std::uint32_t>(errno);
    if (code == kMp3infpOk)
        code = WriteValues(temp, type, changed);
    if (code == kMp3infpOk) {
        Values reread;
        code = ReadValues(temp, type, reread);
        for (const auto& [name, text] : changed) {
            const auto it = reread.find(name);
            if (code == kMp3infpOk && (it == reread.end() ? std::string() : it->second) != text)
                code = kMp3infpErrorTagNotWritten;
        }
    }
    if (code == kMp3infpOk) {
        const int sync = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (sync < 0 || ::fsync(sync) != 0)
            code = static_cast<std::uint32_t>(errno);
        if (sync >= 0)
            ::close(sync);
    }
    if (code == kMp3infpOk && ::rename(temp.c_str(), path.c_str()) != 0)
        code = static_cast<std::uint32_t>(errno);
    if (code != kMp3infpOk)
        ::unlink(temp.c_str());
    if (held >= 0)
        ::close(held);
    return code;
}

// The file last loaded; the entry points may be called from any thread, one at a time.
struct State {
    std::mutex mutex;
    std::string path;
    std::uint32_t type = kMp3infpTypeUnknown;
    Values values;
    Values changed;        // set since the load, for the next save
    std::string returned;  // the text GetValue pointed at
} g_state;
}  // namespace

KIRAVO_EXPORT std::uint32_t mp3infp_GetVer() {
    return kMp3infpVersion;
}

KIRAVO_EXPORT std::uint32_t mp3infp_Load(void* /*window*/, const char* path) {
    try {
        std::lock_guard lock(g_state.mutex);
        g_state.path.clear();
        g_state.type = kMp3infpTypeUnknown;
        g_state.values.clear();
        g_state.changed.clear();
        if (!path || !*path)
            return kMp3infpErrorNotLoaded;
        std::uint32_t code = kMp3infpOk;
        const std::uint32_t type = TypeOf(path, code);
        if (code != kMp3infpOk)
            return code;
        Values values;
        code = ReadValues(path, type, values);
        if (code != kMp3infpOk)
            return code;
        g_state.path = path;
        g_state.type = type;
        g_state.values = std::move(values);
        return kMp3infpOk;
    } catch (...) {
        return kMp3infpErrorBadFile;
    }
}

KIRAVO_EXPORT std::uint32_t mp3infp_GetType() {
    std::lock_guard lock(g_state.mutex);
    return g_state.type;
}

KIRAVO_EXPORT int mp3infp_GetValue(const char* name, char** text) {
    try {
        std::lock_guard lock(g_state.mutex);
        const auto it = name ? g_state.values.find(name) : g_state.values.end();
        const bool found = it != g_state.values.end();
        g_state.returned = found ? it->second : std::string();
        if (text)
            *text = g_state.returned.data();
        return found ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

KIRAVO_EXPORT std::uint32_t mp3infp_SetValue(const char* name, const char* text) {
    try {
        std::lock_guard lock(g_state.mutex);
        if (g_state.path.empty())
            return kMp3infpErrorNotLoaded;
        const std::string id = name ? name : "";
        const bool known =
            g_state.type == kMp3infpTypeAsf ? AsfFieldOf(id).has_value() : IsInfoId(id);
        if (!known)
            return kMp3infpErrorBadValue;
        const std::string value = text ? text : "";
        g_state.values[id] = value;
        g_state.changed[id] = value;
        return kMp3infpOk;
    } catch (...) {
        return kMp3infpErrorBadValue;
    }
}

KIRAVO_EXPORT std::uint32_t mp3infp_Save(const char* path) {
    try {
        std::lock_guard lock(g_state.mutex);
        if (!path || g_state.path.empty() || g_state.path != path)
            return kMp3infpErrorNotLoaded;
        const std::uint32_t code = SaveThroughCopy(g_state.path, g_state.type, g_state.changed);
        if (code == kMp3infpOk)
            g_state.changed.clear();
        return code;
    } catch (...) {
        return kMp3infpErrorTagNotWritten;
    }
}
