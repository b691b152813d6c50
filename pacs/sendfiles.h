// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "pacs/dicomobject.h"
#include "pacs/dicomsender.h"
#include "pacs/outbox.h"

// How a send from the command line ended.
struct SendFilesResult {
    int confirmed = 0;  // jobs the PACS confirmed (also jobs an earlier run had left waiting)
    int refused = 0;    // jobs kept for the operator, the PACS's reason in problems
    int waiting = 0;    // jobs still waiting when the time was up
    std::vector<std::string> problems;  // "<recording's name>: <reason>", one a job not sent
    bool AllConfirmed() const { return refused == 0 && waiting == 0; }
};

// Sends files through the outbox in outboxFolder, one job a file, and takes along the jobs an
// earlier run left waiting there; returns once each is confirmed or refused, or once giveUpAfter
// has passed (the jobs still waiting then stay in the outbox for the next run).
SendFilesResult SendFilesThroughOutbox(const std::vector<std::filesystem::path>& files,
                                       const std::filesystem::path& outboxFolder,
                                       const PacsAddress& to, const ConvertToDicom& convert,
                                       std::chrono::milliseconds giveUpAfter,
                                       const OutboxOptions& options = {});
