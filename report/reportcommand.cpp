// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/reportcommand.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "analysis/analysiscache.h"
#include "library/memotags.h"
#include "report/reportjob.h"
#include "settings/exportsettings.h"

namespace {

// Printed after every argument error so the caller sees the expected form of the command.
constexpr char kReportUsage[] =
    "Usage: kiravo-eyetrace --report FILE.pdf VIDEO...\n"
    "  the examination report of the recordings (their memos from the files' tags)\n";

}  // namespace

bool IsReportCommand(const std::vector<std::string>& args) {
    return !args.empty() && args.front() == "--report";
}

// Builds a ReportRequest (args[1] is the PDF, args[2] onward the videos), runs MakeReport on a
// worker thread and polls the shared ReportProgress from this thread every 100 ms until the worker
// sets done.
int RunReportCommand(const std::vector<std::string>& args, std::FILE* err) {
    if (args.size() < 3) {
        std::fprintf(err, "kiravo-eyetrace: --report needs a PDF file and at least one video\n%s",
                     kReportUsage);
        return 2;
    }
    ReportRequest request;
    request.output = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) {
        ReportSource source{args[i], {}};
        // Each video becomes one source, in argument order, carrying the memo stored in the file's
        // tags.
        ReadMemoTag(args[i], source.memo);
        request.recordings.push_back(std::move(source));
    }
    request.settings = LoadAnalysisSettings(".");
    request.header.clinicName = LoadExportSettings(".").clinicName;

    const AnalysisCache cache(AnalysisCache::DefaultFolder());
    ReportProgress progress;
    std::string error;
    int pages = 0;
    std::atomic<bool> done{false};
    // The lambda captures by reference. done is set only after error and pages are written, and
    // error is read only after join.
    std::thread worker([&] {
        error = MakeReport(request, &cache, nullptr, &progress, &pages);
        done = true;
    });
    // Progress lines are written only when err is a terminal. Otherwise the loop just sleeps until
    // the worker finishes.
    const bool shown = isatty(fileno(err)) == 1;
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!shown)
            continue;
        // recording is zero-based, hence the +1. For example, 150 of 600 frames prints 25 %.
        // Before a recording's frame total is known, total is 0 and the line shows 0 %.
        const int total = progress.framesTotal;
        // "\r\033[K" returns to the line start and clears it, so each update overwrites the last
        // one.
        if (progress.drawing)
            std::fprintf(err, "\r\033[KDrawing the report");
        else
            std::fprintf(err, "\r\033[KMeasuring recording %d of %zu: %d %%",
                         progress.recording.load() + 1, request.recordings.size(),
                         total > 0 ? 100 * progress.framesDone / total : 0);
        std::fflush(err);
    }
    // The worker must be joined before error is read and before it goes out of scope.
    worker.join();
    if (shown)
        std::fprintf(err, "\r\033[K");
    if (!error.empty()) {
        std::fprintf(err, "kiravo-eyetrace: cannot write %s: %s\n", request.output.c_str(),
                     error.c_str());
        return 1;
    }
    return 0;
}
