// SPDX-License-Identifier: GPL-3.0-or-later
#include "pacs/sendfiles.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

SendFilesResult SendFilesThroughOutbox(const std::vector<std::filesystem::path>& files,
                                       const std::filesystem::path& outboxFolder,
                                       const PacsAddress& to, const ConvertToDicom& convert,
                                       std::chrono::milliseconds giveUpAfter,
                                       const OutboxOptions& options) {
    SendFilesResult result;
    // The outbox lives on this stack, so its destructor stops its thread on every return below.
    Outbox outbox(outboxFolder, convert, options);
    // The outbox's signals come from its thread; this thread has no event loop to take them
    // queued, so they only wake the wait below.
    std::mutex mutex;
    std::condition_variable changed;
    // A direct connection runs the lambda on the outbox's thread; all it does is wake the wait
    // loop.
    QObject::connect(
        &outbox, &Outbox::StatusChanged, &outbox,
        [&](const QString&) {
            std::lock_guard lock(mutex);
            changed.notify_all();
        },
        Qt::DirectConnection);

    std::set<std::string> ours;
    if (const std::string problem = outbox.Start(); !problem.empty()) {
        // Nothing was added, so every file counts as refused and the one problem says why.
        result.refused = static_cast<int>(files.size());
        result.problems.push_back(problem);
        return result;
    }
    // Jobs already in the outbox are taken along unless the operator has them to decide on.
    for (const OutboxJob& job : outbox.Jobs())
        if (job.state == OutboxJob::State::Waiting)
            ours.insert(job.id);
    for (const std::filesystem::path& file : files) {
        std::string error;
        // Each file becomes a job of its own, so one bad file does not hold back the others.
        const std::string id = outbox.Add({file}, to, &error);
        if (id.empty()) {
            result.refused++;
            result.problems.push_back(file.filename().string() + ": " + error);
        } else {
            ours.insert(id);
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + giveUpAfter;
    for (;;) {
        int waiting = 0;
        for (const OutboxJob& job : outbox.Jobs())
            if (ours.count(job.id) && job.state == OutboxJob::State::Waiting)
                waiting++;
        // The loop ends once none of our jobs still waits; refused jobs do not keep it going.
        if (waiting == 0 || std::chrono::steady_clock::now() >= deadline)
            break;
        std::unique_lock lock(mutex);
        // The 200 ms limit bounds the cost of a status signal that fires between the check above
        // and this wait.
        changed.wait_for(lock, std::chrono::milliseconds(200));
    }
    // The thread is stopped before the final count, so the job list cannot change while it is
    // read.
    outbox.Stop();

    std::set<std::string> left;
    // A job leaves the outbox only when it is confirmed, so any of ours still listed was not
    // confirmed.
    for (const OutboxJob& job : outbox.Jobs()) {
        if (!ours.count(job.id))
            continue;
        left.insert(job.id);
        if (job.state == OutboxJob::State::Refused)
            result.refused++;
        else
            result.waiting++;
        result.problems.push_back(job.Name() + ": " +
                                  (job.reason.empty() ? std::string("not sent") : job.reason));
    }
    // With four of ours and one left refused, confirmed is 3; jobs taken over from an earlier run
    // count too.
    result.confirmed = static_cast<int>(ours.size() - left.size());
    return result;
}
