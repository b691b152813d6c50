// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// What a peer program (ffmpeg, ffplay) took to run to its end.
struct PeerRun {
    bool ran = false;    // started and exited with 0
    double cpu = 0;      // processor seconds, user and system
    double seconds = 0;  // wall seconds
};

// Starts args[0] with its arguments, its output thrown away; -1 when it could not be started.
inline pid_t StartPeer(std::vector<std::string> args) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!std::freopen("/dev/null", "w", stdout))
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Runs args[0] with its arguments, its output thrown away, and waits for it.
inline PeerRun RunPeer(std::vector<std::string> args) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = StartPeer(std::move(args));
    PeerRun run;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return run;
    run.ran = true;
    run.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return run;
}
