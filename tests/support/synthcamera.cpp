// SPDX-License-Identifier: GPL-3.0-or-later
// The synthetic network camera as a program of its own, for trying the workstation by hand:
//   build/tests/synthcamera [--port N] [--size WxH] [--fps F]
// then set "IPcamera_Address:" to the address it prints and "Camera Number:" to 9.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/mjpegserver.h"

int main(int argc, char* argv[]) {
    MjpegServer::Options options;
    options.port = 8090;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--port")
            options.port = std::atoi(argv[i + 1]);
        else if (flag == "--size")
            std::sscanf(argv[i + 1], "%dx%d", &options.width, &options.height);
        else if (flag == "--fps")
            options.fps = std::atof(argv[i + 1]);
    }
    MjpegServer server(options);
    if (!server.Start()) {
        std::fprintf(stderr, "synthcamera: cannot listen on port %d: %s\n", options.port,
                     std::strerror(errno));
        return 1;
    }
    std::printf("%s\n", server.Url().c_str());
    std::fflush(stdout);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
