// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one archive job in a process of its own, for the tests that kill it half-way:
//   archivechild backup FOLDER FILE...     prints "copied N" as files arrive
//   archivechild rebuild FOLDER LIST MS    each file takes MS ms to measure; prints "listed N"
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "library/backupjob.h"
#include "library/listrebuild.h"

namespace {
template <typename Job, typename Count>
int Follow(const Job& job, const char* what, Count count) {
    int shown = -1;
    while (!job.Done()) {
        if (const int n = count(); n != shown) {
            std::printf("%s %d\n", what, n);
            std::fflush(stdout);
            shown = n;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("done\n");
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const std::string mode = argv[1];
    if (mode == "backup") {
        BackupJob job;
        job.Start(std::vector<std::string>(argv + 3, argv + argc), argv[2]);
        return Follow(job, "copied", [&] { return job.Copied(); });
    }
    if (mode == "rebuild" && argc >= 5) {
        const int ms = std::atoi(argv[4]);
        ListRebuildJob job(
            [ms](const std::string&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                return std::string(" 01s");
            },
            [](const std::string&) { return std::string("memo"); });
        job.Start(argv[2], argv[3]);
        return Follow(job, "listed", [&] { return job.Count(); });
    }
    return 2;
}
