// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/workerthread.h"

// How far a job has come: items handled and items in all (0 while the total is unknown).
struct JobProgress {
    int done = 0;
    int total = 0;
};

// Long work on files (a re-encoding, a backup, a list rebuild): a job's own Start takes what it
// works on and launches the run on a thread of its own; the progress may be read by any thread
// while it runs; Cancel asks the run to stop and waits for it; Finished comes on the owner's
// thread once the thread has ended. SetSynchronous runs the next start on the calling thread, for
// tests. A job's destructor cancels it before its own members go.
class Job : public QObject {
    Q_OBJECT

public:
    explicit Job(QObject* parent = nullptr);
    ~Job() override;

    // From the start until the run has ended (its thread may take a moment more to finish).
    bool Running() const { return !m_ended; }
    virtual JobProgress Progress() const = 0;
    // The run has the file open or is to open it (owner's thread): its erasure or renaming
    // waits until the job has let it go. A job that only reads a file that may go from under it
    // holds none.
    virtual bool Holds(const std::string& /*path*/) const { return false; }
    // Asks the run to stop and waits for its thread.
    void Cancel();
    // The same, handling queued calls meanwhile but no user input (the run may wait for one).
    void CancelAndJoin();
    // Waits for the thread (tests and benchmarks).
    void Wait() { m_thread.Join(); }
    // The last run was asked to stop.
    bool Cancelled() const { return m_cancel; }
    // Why the last run failed, as the operator is told ("" when it did not, or while it runs).
    std::string Error() const;
    // The next start runs on the calling thread and emits Finished before it returns.
    void SetSynchronous(bool synchronous) { m_synchronous = synchronous; }

signals:
    // The run has ended (on the owner's thread).
    void Finished();

protected:
    // A job's Start asks this first: false while a run is under way; otherwise the last thread
    // is joined and the cancel flag and the error are cleared, for the job to set its inputs.
    bool PrepareStart();
    // Then this runs Run() on a thread of its own (or here, when synchronous).
    void Launch();
    // The work itself; it gives up when m_cancel is set.
    virtual void Run() = 0;
    void SetError(std::string error);

    std::atomic<bool> m_cancel{false};  // set by the owner to stop the run, read by the run

private:
    Q_INVOKABLE void OnThreadEnded();

    std::atomic<bool> m_ended{true};  // set by the run at its end, cleared by the start
    bool m_synchronous = false;       // owner's thread only
    mutable std::mutex m_errorMutex;  // guards m_error (the run and the owner)
    std::string m_error;
    WorkerThread m_thread;
};

// Cancels every job of jobs that holds path and waits for it, keeping user input out (owner's
// thread). The list is copied first: a wait may end a dialog whose job then leaves it.
void LetGoOfFile(std::vector<Job*> jobs, const std::string& path);

// Keeps a job in its owner's list while the entry lives (a dialog's job while the dialog is up),
// so that stopping all workers and letting go of files find it there. Owner's thread.
class JobListEntry {
public:
    JobListEntry(std::vector<Job*>& jobs, Job& job) : m_jobs(jobs), m_job(&job) {
        m_jobs.push_back(m_job);
    }
    ~JobListEntry() { std::erase(m_jobs, m_job); }
    JobListEntry(const JobListEntry&) = delete;
    JobListEntry& operator=(const JobListEntry&) = delete;

private:
    std::vector<Job*>& m_jobs;
    Job* m_job;
};
