#include "library/referencecopy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "library/listfile.h"
#include "library/memotags.h"
#include "platform/atomicfile.h"
#include "platform/errortext.h"

namespace fs = std::filesystem;

std::string ReferencePathFor(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    const std::size_t nameAt = cut == std::string::npos ? 0 : cut + 1;
    const std::string_view name = std::string_view(path).substr(nameAt);
    // A recording's start year begins with 2: anything else is no recording of ours.
    if (!IsRecordingFileName(name) || name[8] != '2')
        return {};
    std::string target = path;
    target.replace(nameAt, 8, kReferenceId);
    return target;
}

namespace {
// Copies the bytes of in to out; "" or the reason.
std::string CopyBytes(int in, int out, const std::atomic<bool>& cancel) {
    std::vector<char> block(1 << 20);
    for (;;) {
        if (cancel)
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

// Renames temp to target unless target exists; "" or the reason.
std::string RenameNoReplace(const std::string& temp, const std::string& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno == EEXIST)
        return target + " exists already";
    if (errno != EINVAL && errno != ENOSYS)
        return ErrnoText(errno);
    // A file system without the no-replace rename: a hard link fails on an existing name too.
    if (::link(temp.c_str(), target.c_str()) == 0) {
        ::unlink(temp.c_str());
        return {};
    }
    return errno == EEXIST ? target + " exists already" : ErrnoText(errno);
}
}  // namespace

std::string CopyAsReference(const std::string& source, const std::string& target,
                            const std::string& memo, const OpensAsVideo& opensAsVideo,
                            const std::atomic<bool>& cancel) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return source + ": " + ErrnoText(errno);
    struct stat sourceStat {};
    if (::fstat(in, &sourceStat) != 0) {
        const int err = errno;
        ::close(in);
        return source + ": " + ErrnoText(err);
    }
    std::string temp = TemporaryPattern(target).string();
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return fs::path(target).parent_path().string() + ": " + ErrnoText(err);
    }
    ::fchmod(out, sourceStat.st_mode & 0666);
    std::string error = CopyBytes(in, out, cancel);
    struct stat copyStat {};
    if (error.empty() && (::fstat(out, &copyStat) != 0 || copyStat.st_size != sourceStat.st_size))
        error = "the copy is shorter than the recording";
    ::close(in);
    if (::close(out) != 0 && error.empty())
        error = ErrnoText(errno);
    if (error.empty() && !opensAsVideo(temp))
        error = "the copy does not open as a video";
    // The memo goes into the copy before it gets its name; a tag that cannot be written has said
    // why in its own message and leaves the copy as it is.
    if (error.empty())
        WriteMemoTag(temp, memo);
    if (error.empty())
        error = RenameNoReplace(temp, target);
    if (!error.empty())
        ::unlink(temp.c_str());
    return error;
}

ReferenceCopyJob::ReferenceCopyJob(OpensAsVideo opensAsVideo, QObject* parent)
    : QObject(parent), m_opensAsVideo(std::move(opensAsVideo)) {}

ReferenceCopyJob::~ReferenceCopyJob() {
    Stop();
}

void ReferenceCopyJob::Stop() {
    m_cancel = true;
    m_thread.Join();
}

bool ReferenceCopyJob::Start(const std::string& source, const std::string& target,
                             const std::string& memo) {
    if (m_thread.Running())
        return false;
    m_cancel = false;
    m_thread.Start([this, source, target, memo] {
        const std::string error = CopyAsReference(source, target, memo, m_opensAsVideo, m_cancel);
        const QString t = QString::fromStdString(target);
        const QString m = QString::fromStdString(memo);
        const QString e = QString::fromStdString(error);
        QMetaObject::invokeMethod(
            this, [this, t, m, e] { emit Finished(t, m, e); }, Qt::QueuedConnection);
    });
    return true;
}
