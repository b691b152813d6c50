// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/errortext.h"
#include "platform/messageseam.h"
#include "platform/posixfile.h"

namespace {
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempRandomChars = 6;  // mkstemp's "XXXXXX"
constexpr std::string_view kUnreadableMark = ".unreadable-";

bool EndsInRandomChars(std::string_view tail) {
    // True only for exactly six letters or digits, the characters mkstemp puts in place of the
    // X's.
    if (tail.size() != kTempRandomChars)
        return false;
    for (char c : tail) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}
}  // namespace

std::filesystem::path TemporaryPattern(const std::filesystem::path& target) {
    // For "job.txt" this gives ".job.txt.tmp-XXXXXX" in the target's own folder, so the later
    // rename never crosses filesystems.
    return target.parent_path() /
           std::string(".").append(target.filename().string()).append(kTempMark).append("XXXXXX");
}

namespace {
std::string PlainTemporaryTargetName(std::string_view entryName) {
    // The shortest possible name is a dot, a one-character target, the mark and six random
    // characters; anything else that is short or lacks the leading dot is no temporary.
    if (entryName.size() < 1 + kTempMark.size() + kTempRandomChars + 1 || entryName.front() != '.')
        return {};
    // This is where the mark must start, counted back from the end: ".job.txt.tmp-a1B2c3" has the
    // mark at 8 and gives "job.txt".
    const std::size_t mark = entryName.size() - kTempRandomChars - kTempMark.size();
    if (entryName.substr(mark, kTempMark.size()) != kTempMark ||
        !EndsInRandomChars(entryName.substr(mark + kTempMark.size())))
        return {};
    return std::string(entryName.substr(1, mark - 1));
}
}  // namespace

// A name may also carry its target's extension again after the random part.
// ".a.pdf.tmp-a1B2c3.pdf" is stripped to ".a.pdf.tmp-a1B2c3", which gives "a.pdf"; that ends in
// ".pdf", so it is accepted.
std::string TemporaryTargetName(std::string_view entryName) {
    if (std::string target = PlainTemporaryTargetName(entryName); !target.empty())
        return target;
    const std::size_t dot = entryName.rfind('.');
    // A name whose only dot is the leading one has no extension to strip.
    if (dot == std::string_view::npos || dot == 0)
        return {};
    const std::string_view extension = entryName.substr(dot);
    std::string target = PlainTemporaryTargetName(entryName.substr(0, dot));
    // The target must be longer than the extension and end in it; a name that fits neither form
    // gives "".
    if (target.size() <= extension.size() ||
        std::string_view(target).substr(target.size() - extension.size()) != extension)
        return {};
    return target;
}

std::string WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                std::filesystem::perms mode) {
    std::string temp = TemporaryPattern(target).string();
    // mkstemp replaces the X's in temp and creates the file exclusively, so two writers never
    // share a temporary.
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return ErrnoText(errno);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return ErrnoText(err);
    };
    // The mode is set on the descriptor before any bytes are written, so the data never sits under
    // the defaults of mkstemp.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return fail(errno);
    // fsync comes before the rename, so the new name never points at contents still only in
    // memory.
    if (!WriteAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0)
        return fail(errno);
    // A failing close may be the only report of a lost write, so it fails the save too; the
    // descriptor is already released, so only the temporary is removed.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return ErrnoText(err);
    }
    // rename replaces the target in one step, so readers see either the whole old file or the
    // whole new one; on failure the target is untouched.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return ErrnoText(err);
    }
    return {};
}

int RemoveStaleTemporaries(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    // Appended, not concatenated: GCC 12 at -O3 takes a prefix insert for an overlapping copy.
    const std::string ours = std::string(".").append(name).append(kTempMark);
    // "name." followed by six random characters is the other temporary shape this cleanup
    // recognises.
    const std::string older = name + ".";
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    int cleared = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeError;
        // Only regular files are considered; folders and other entries with a matching name are
        // left alone.
        if (!it->is_regular_file(typeError))
            continue;
        const std::string entry = it->path().filename().string();
        if (entry.size() == ours.size() + kTempRandomChars && entry.rfind(ours, 0) == 0 &&
            EndsInRandomChars(std::string_view(entry).substr(ours.size()))) {
            std::error_code removeError;
            if (std::filesystem::remove(it->path(), removeError))
                ++cleared;
        } else if (entry.size() == older.size() + kTempRandomChars && entry.rfind(older, 0) == 0 &&
                   EndsInRandomChars(std::string_view(entry).substr(older.size()))) {
            // Such a name could also be somebody's copy: it goes to the trash, and is named.
            if (MoveToTrash(it->path()).empty()) {
                // Only removals that succeed are counted, and each trashed file is named in the
                // status line.
                ++cleared;
                ShowStatus("Left by an interrupted save, moved to the trash: " + entry);
            }
        }
    }
    return cleared;
}

std::filesystem::path KeepDatedCopy(const std::filesystem::path& file, std::string_view mark,
                                    std::time_t now, std::filesystem::perms mode,
                                    std::string& error) {
    std::string bytes;
    // errno is cleared first, so a failure that sets none reports EIO rather than a stale code.
    errno = 0;
    if (!ReadWholeFile(file, bytes)) {
        error = ErrnoText(errno ? errno : EIO);
        return {};
    }
    const std::string prefix = file.filename().string() + std::string(mark);
    std::filesystem::path folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    // A start that ended before the file was rewritten finds the same text again.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code sizeError;
        // The size is compared before any reading, so only same-sized files with the prefix are
        // read in full.
        if (it->path().filename().string().rfind(prefix, 0) != 0 ||
            it->file_size(sizeError) != bytes.size() || sizeError)
            continue;
        std::string earlier;
        if (ReadWholeFile(it->path(), earlier) && earlier == bytes) {
            // One kept by an earlier version may be readable by others.
            std::filesystem::permissions(it->path(), mode, sizeError);
            return it->path();
        }
    }
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::filesystem::path copy = folder / (prefix + stamp);
    // When the stamped name is taken, "-2" up to "-99" are tried in turn after the stamp.
    for (int n = 2; std::filesystem::exists(copy, ec) && n < 100; ++n)
        copy = folder / (prefix + stamp + "-" + std::to_string(n));
    error = WriteFileAtomically(copy, bytes, mode);
    if (!error.empty())
        return {};
    return copy;
}

std::filesystem::path KeepUnreadableCopy(const std::filesystem::path& file, std::time_t now,
                                         std::filesystem::perms mode, std::string& error) {
    // The copy's name is the file's name, then ".unreadable-", then the stamp.
    return KeepDatedCopy(file, kUnreadableMark, now, mode, error);
}

bool KeepDamagedFileAside(const std::filesystem::path& file, int lines, std::filesystem::perms mode,
                          const std::string& effect, const std::string& verb) {
    std::string error;
    const std::filesystem::path copy = KeepUnreadableCopy(file, std::time(nullptr), mode, error);
    const std::string count = std::to_string(lines);
    // False means no copy could be made; the message says the file is kept as it is.
    if (copy.empty()) {
        ShowMessage(count + " line(s) of " + file.string() +
                    " could not be read as they are, and no copy of the file could be made:\n" +
                    error + "\nThe file is left as it is and not " + verb + " in this run.");
        return false;
    }
    ShowMessage(count + " line(s) of " + file.string() + " could not be read as they are" + effect +
                ".\nThe file as it was is kept as " + copy.string());
    return true;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes) {
    // On every failure the caller gets empty bytes.
    bytes.clear();
    // A folder or a device in the file's place opens but can't be read as one (a stream's read
    // of a folder even throws): only a regular file is read.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // The stream's buffer throws on a read error (a failing disk) whatever its exception mask.
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        bytes.clear();
        return false;
    }
    // A stream that ended without a read error counts as a success, even for an empty file.
    return !in.bad();
}

std::string MoveToTrash(const std::filesystem::path& file) {
    std::error_code ec;
    // symlink_status also finds a link whose target is gone, so such a link is trashed itself.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
        return "it cannot be found";
    // The home trash lives in the data folder of the desktop ("~/.local/share"); on an account
    // that has none yet the trash would otherwise be made in the current folder.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    const QString absolute =
        QString::fromStdString(std::filesystem::absolute(file, ec).lexically_normal().string());
    if (!QFile::moveToTrash(absolute))
        return "the trash did not take it";
    return {};
}

bool IsExistingFile(const std::string& path) {
    std::error_code ec;
    // An empty path is refused before any filesystem query; a failed query also gives false.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}
