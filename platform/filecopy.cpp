// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/filecopy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/errortext.h"
#include "platform/posixfile.h"

namespace fs = std::filesystem;

namespace {
// Blocks of this size are copied between two looks at the cancel flag, and each is handed to the
// disk at once, so the final flush has little left to wait for.
constexpr off_t kBlockBytes = 8 << 20;

// Copies in the kernel where the two file systems allow it (no trip through user memory; on a
// network share the server may copy by itself), otherwise through a buffer.
std::string CopyBytes(int in, int out, const std::atomic<bool>* cancel, bool startWriting) {
    bool inKernel = true;
    std::vector<char> block;
    for (off_t copied = 0;;) {
        if (cancel && *cancel)
            return "the copy was abandoned";
        ssize_t got = -1;
        if (inKernel) {
            got = ::copy_file_range(in, nullptr, out, nullptr, kBlockBytes, 0);
            if (got < 0 && copied == 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                 errno == EBADF)) {
                inKernel = false;
                continue;
            }
        } else {
            if (block.empty())
                block.resize(static_cast<std::size_t>(kBlockBytes));
            got = ::read(in, block.data(), block.size());
            if (got > 0 && !WriteAll(out, block.data(), static_cast<std::size_t>(got)))
                return ErrnoText(errno);
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return ErrnoText(errno);
        if (got == 0)
            return {};
        if (startWriting)
            ::sync_file_range(out, copied, got, SYNC_FILE_RANGE_WRITE);
        copied += got;
    }
}

std::string ExistsText(const fs::path& target) {
    return target.string() + " exists already";
}

std::string RenameReplacing(const std::string& temp, const fs::path& target) {
    std::error_code ec;
    if (!fs::exists(target, ec))
        return RenameNoReplace(temp, target);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, ".replaced-%Y%m%d-%H%M%S", &local);
    fs::path kept = target;
    kept += stamp;
    for (int n = 2; fs::exists(fs::symlink_status(kept, ec)); ++n) {
        kept = target;
        kept += std::string(stamp) + "-" + std::to_string(n);
    }
    if (::link(target.c_str(), kept.c_str()) != 0)
        return ErrnoText(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(kept.c_str());
        return ErrnoText(err);
    }
    // A trash that does not take it leaves the old file beside the new one: nothing is lost.
    MoveToTrash(kept);
    return {};
}
}  // namespace

std::string ReplaceWithTemporary(const std::string& temp, const fs::path& target) {
    return RenameReplacing(temp, target);
}

std::string RenameNoReplace(const std::string& temp, const fs::path& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno == EEXIST)
        return ExistsText(target);
    if (errno != EINVAL && errno != ENOSYS)
        return ErrnoText(errno);
    // A file system without the no-replace rename: a hard link fails on an existing name too.
    if (::link(temp.c_str(), target.c_str()) == 0) {
        ::unlink(temp.c_str());
        return {};
    }
    return errno == EEXIST ? ExistsText(target) : ErrnoText(errno);
}

PendingCopy::PendingCopy(PendingCopy&& other) noexcept
    : m_out(std::exchange(other.m_out, -1)),
      m_temp(std::move(other.m_temp)),
      m_target(std::move(other.m_target)),
      m_size(other.m_size),
      m_flush(other.m_flush) {}

PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept {
    if (this != &other) {
        Discard();
        m_out = std::exchange(other.m_out, -1);
        m_temp = std::move(other.m_temp);
        m_target = std::move(other.m_target);
        m_size = other.m_size;
        m_flush = other.m_flush;
    }
    return *this;
}

PendingCopy::~PendingCopy() {
    Discard();
}

void PendingCopy::Discard() {
    if (m_out < 0)
        return;
    ::unlink(m_temp.c_str());
    ::close(m_out);
    m_out = -1;
}

std::string PendingCopy::Start(const fs::path& source, const fs::path& target,
                               const std::atomic<bool>* cancel, Flush flush) {
    Discard();
    m_flush = flush;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return source.string() + ": " + ErrnoText(errno);
    struct stat sourceStat {};
    if (::fstat(in, &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
        const int err = errno;
        ::close(in);
        return source.string() + ": " + (err ? ErrnoText(err) : "not a file");
    }
    m_temp = TemporaryPattern(target).string();
    m_out = ::mkostemp(m_temp.data(), O_CLOEXEC);
    if (m_out < 0) {
        const int err = errno;
        ::close(in);
        return target.parent_path().string() + ": " + ErrnoText(err);
    }
    // Held until the copy has its name: a run that finds the file unlocked knows it abandoned.
    ::flock(m_out, LOCK_EX | LOCK_NB);
    ::fchmod(m_out, sourceStat.st_mode & 0666);
    m_target = target;
    m_size = sourceStat.st_size;
    std::string error = CopyBytes(in, m_out, cancel, flush != Flush::Written);
    ::close(in);
    if (!error.empty())
        Discard();
    return error;
}

std::string PendingCopy::Finish(bool replace, const CopyStep& step) {
    if (m_out < 0)
        return "no copy under way";
    std::string error;
    struct stat copyStat {};
    if (m_flush != Flush::Written && ::fsync(m_out) != 0)
        error = ErrnoText(errno);
    else if (::fstat(m_out, &copyStat) != 0)
        error = ErrnoText(errno);
    else if (copyStat.st_size != m_size)
        error = "the copy is not as long as the file";
    // A network share reports the write errors it held back when the file is closed; the lock
    // goes with it, a moment before the name comes.
    if (error.empty() && m_flush == Flush::Written && ::close(std::exchange(m_out, -1)) != 0)
        error = ErrnoText(errno);
    if (error.empty() && step)
        error = step(m_temp);
    if (error.empty())
        error = replace ? RenameReplacing(m_temp, m_target) : RenameNoReplace(m_temp, m_target);
    if (!error.empty()) {
        if (m_out < 0)
            ::unlink(m_temp.c_str());
        Discard();
        return error;
    }
    if (m_out >= 0 && ::close(std::exchange(m_out, -1)) != 0)
        return ErrnoText(errno);
    // The new name is on the disk too: a power cut now leaves the copy under it.
    if (m_flush == Flush::OnDisk && !SyncFolderOf(m_target))
        return m_target.parent_path().string() + ": " + ErrnoText(errno);
    return {};
}

std::string CopyFileAtomically(const fs::path& source, const fs::path& target, bool replace,
                               const CopyStep& step, const std::atomic<bool>* cancel) {
    PendingCopy copy;
    std::string error = copy.Start(source, target, cancel);
    return error.empty() ? copy.Finish(replace, step) : error;
}

int RemoveAbandonedCopies(const fs::path& folder,
                          const std::function<bool(std::string_view targetName)>& forTarget) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string target = TemporaryTargetName(name);
        if (target.empty() || !forTarget(target))
            continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(it->path().c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}
