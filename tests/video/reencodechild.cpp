// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one re-encoding in a process of its own, for the test that kills it half-way:
//   reencodechild SOURCE TARGET FIRST COUNT NEWID
// It prints "started" once frames are being written.
#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "settings/settings.h"
#include "video/reencodejob.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 6)
        return 2;
    g_settings.ResetToDefaults();
    ReencodeRequest request;
    request.source = argv[1];
    request.target = argv[2];
    request.firstFrame = std::atoi(argv[3]);
    request.frameCount = std::atoi(argv[4]);
    request.newId = std::atoi(argv[5]);
    std::atomic<bool> cancel{false};
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    std::atomic<bool> finished{false};
    std::thread report([&] {
        while (done < 5 && !finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::printf("started\n");
        std::fflush(stdout);
    });
    const std::string error = ReencodeJob::Copy(request, cancel, done, total);
    finished = true;
    report.join();
    std::printf("%s\n", error.empty() ? "done" : error.c_str());
    return error.empty() ? 0 : 1;
}
