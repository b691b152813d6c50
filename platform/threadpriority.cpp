#include "platform/threadpriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {
id_t ThisThreadId() {
    return static_cast<id_t>(::syscall(SYS_gettid));
}
}  // namespace

bool SetThisThreadNice(int nice) {
    return ::setpriority(PRIO_PROCESS, ThisThreadId(), nice) == 0;
}

int ThisThreadNice() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, ThisThreadId());
    return errno == 0 ? nice : 0;
}
