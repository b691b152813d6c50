// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/job.h"

#include <utility>

#include "platform/waitforworker.h"

Job::Job(QObject* parent) : QObject(parent) {}

Job::~Job() {
    m_cancel = true;
    m_thread.Join();
}

bool Job::PrepareStart() {
    if (Running())
        return false;
    m_thread.Join();
    m_cancel = false;
    SetError({});
    return true;
}

void Job::Launch() {
    m_ended = false;
    if (m_synchronous) {
        {
            const EndMark end(m_ended);
            Run();
        }
        emit Finished();
        return;
    }
    m_thread.Start([this] {
        {
            const EndMark end(m_ended);
            Run();
        }
        // By name: a queued functor's slot object is freed by whichever thread drops it last.
        QMetaObject::invokeMethod(this, "OnThreadEnded", Qt::QueuedConnection);
    });
}

void Job::OnThreadEnded() {
    // A newer run may have started meanwhile; it ends with its own call.
    if (Running())
        return;
    m_thread.Join();
    emit Finished();
}

void Job::Cancel() {
    m_cancel = true;
    m_thread.Join();
}

void Job::CancelAndJoin() {
    m_cancel = true;
    WaitForWorker([this] { return !Running(); });
    m_thread.Join();
}

std::string Job::Error() const {
    std::lock_guard lock(m_errorMutex);
    return m_error;
}

void Job::SetError(std::string error) {
    std::lock_guard lock(m_errorMutex);
    m_error = std::move(error);
}

void LetGoOfFile(std::vector<Job*> jobs, const std::string& path) {
    for (Job* job : jobs)
        if (job->Holds(path))
            job->CancelAndJoin();
}
