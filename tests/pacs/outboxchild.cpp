// SPDX-License-Identifier: GPL-3.0-or-later
// Sends through an outbox in a process of its own, for the test that kills it half-way:
//   outboxchild OUTBOX PORT FILE...   prints "sent NAME" as each job is confirmed, then
//                                     "done N" (jobs confirmed) and exits 0 when all were
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "pacs/outbox.h"
#include "pacs/sendfiles.h"
#include "support/testobjects.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const PacsAddress to{"ORTHANC", "127.0.0.1", std::atoi(argv[2]), "KIRAVO"};
    std::vector<std::filesystem::path> files(argv + 3, argv + argc);
    OutboxOptions options;
    options.firstRetryMs = 200;
    options.longestRetryMs = 1000;
    // Each confirmed job is told at once, so that the test can kill the process between jobs
    // and within one.
    ConvertToDicom convert = TestConverter();
    const SendFilesResult result = SendFilesThroughOutbox(
        files, argv[1], to,
        [convert](const std::filesystem::path& source, const std::filesystem::path& out,
                  const ConversionProgress& progress) {
            std::printf("converting %s\n", source.filename().c_str());
            std::fflush(stdout);
            return convert(source, out, progress);
        },
        std::chrono::seconds(60), options);
    std::printf("done %d\n", result.confirmed);
    std::fflush(stdout);
    return result.AllConfirmed() ? 0 : 1;
}
