#include "platform/filecopy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/errortext.h"

namespace fs = std::filesystem;

namespace {
std::string CopyBytes(int in, int out, const std::atomic<bool>* cancel) {
    std::vector<char> block(1 << 20);
    for (;;) {
        if (cancel && *cancel)
            return "the copy was abandoned";
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return ErrnoText(errno);
        if (got == 0)
            return ::fsync(out) == 0 ? std::string() : ErrnoText(errno);
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, block.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return ErrnoText(errno);
            done += put;
        }
    }
}

std::string ExistsText(const fs::path& target) {
    return target.string() + " exists already";
}

// Puts temp in target's place. The file that was there keeps a second name,
// "<name>.replaced-YYYYMMDD-hhmmss", until the new one is in place, and then goes to the trash
// under it, so that it can be told apart and restored.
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

std::string CopyFileAtomically(const fs::path& source, const fs::path& target, bool replace,
                               const CopyStep& step, const std::atomic<bool>* cancel) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return source.string() + ": " + ErrnoText(errno);
    struct stat sourceStat {};
    if (::fstat(in, &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
        const int err = errno;
        ::close(in);
        return source.string() + ": " + (err ? ErrnoText(err) : "not a file");
    }
    std::string temp = TemporaryPattern(target).string();
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return target.parent_path().string() + ": " + ErrnoText(err);
    }
    ::fchmod(out, sourceStat.st_mode & 0666);
    std::string error = CopyBytes(in, out, cancel);
    struct stat copyStat {};
    if (error.empty() && (::fstat(out, &copyStat) != 0 || copyStat.st_size != sourceStat.st_size))
        error = "the copy is shorter than the file";
    ::close(in);
    if (::close(out) != 0 && error.empty())
        error = ErrnoText(errno);
    if (error.empty() && step)
        error = step(temp);
    if (error.empty())
        error = replace ? RenameReplacing(temp, target) : RenameNoReplace(temp, target);
    if (!error.empty())
        ::unlink(temp.c_str());
    return error;
}
