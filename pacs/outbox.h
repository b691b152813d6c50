// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pacs/dicomobject.h"
#include "pacs/dicomsender.h"

// The outbox folder's name in the data folder.
inline constexpr char kOutboxFolderName[] = "outbox";

// One sending: the source files, where they go and how far it has come. Its folder in the
// outbox holds job.txt and, once converted, the DICOM objects.
struct OutboxJob {
    enum class State {
        Waiting,  // to be converted or sent (again), by itself
        Refused,  // the PACS (or the conversion) said no: kept until the operator retries or drops
    };
    std::string id;  // the folder's name; ids sort in the order the jobs were made
    std::vector<std::filesystem::path> sources;
    PacsAddress address;
    State state = State::Waiting;
    bool converted = false;  // the objects are complete in the job's folder
    int attempts = 0;        // sends that did not end confirmed
    std::string reason;      // why it waits or was refused; "" before the first try

    // The source files' names (never more of a patient than that), for the status line.
    std::string Name() const;
};

std::string SerializeOutboxJob(const OutboxJob& job);
// False when text is no job (the folder is then left alone).
bool ParseOutboxJob(std::string_view text, OutboxJob& job);

struct OutboxOptions {
    int timeoutSeconds = 15;  // each network step of a send
    int firstRetryMs = 5000;  // the wait after the first failed send, doubled after each one
    int longestRetryMs = 300000;
};

// Sends files to the PACS so that nothing is lost: each job is written to disk (atomically)
// before anything is converted or sent, retried with growing waits while the PACS cannot be
// reached, and removed only once the PACS has confirmed the store and a query finds every object.
// The jobs due for one PACS go together: one association stores them all and one query (a list
// of their UIDs) confirms them, yet each job keeps its own outcome.
// A job interrupted anywhere (crash, kill, power) is taken up again at the next start; its
// objects keep their UIDs, so a second store replaces the first. Refusals stay for the operator.
//
// The work runs on a thread of its own; the verbs may be called from any thread, the signals
// come from that thread (queued to receivers on others).
class Outbox : public QObject {
    Q_OBJECT

public:
    // folder is made when missing; convert turns one source file into DICOM objects.
    Outbox(std::filesystem::path folder, ConvertToDicom convert, OutboxOptions options = {},
           QObject* parent = nullptr);
    ~Outbox() override;  // stops the thread (a send under way ends at its next step)

    // Takes up the jobs left in the folder and starts the thread; "" or why it cannot.
    std::string Start();
    // Asks the thread to end and waits for it. The jobs stay on disk.
    void Stop();

    // Writes a job to disk and wakes the thread; its id, or "" with the reason in error.
    std::string Add(const std::vector<std::filesystem::path>& sources, const PacsAddress& to,
                    std::string* error = nullptr);
    // A job (or every job, for an empty id) tries again now, sent to address (when given).
    void Retry(const std::string& id = {}, const PacsAddress* address = nullptr);
    // Gives up a job: its folder goes to the trash. "" or why not (no such job, being sent).
    std::string Drop(const std::string& id);

    std::vector<OutboxJob> Jobs() const;
    const std::filesystem::path& Folder() const { return m_folder; }
    // What the status line shows: what was sent last, what waits and why ("" when nothing was
    // sent and nothing waits).
    QString StatusText() const;

signals:
    void JobSent(const QString& name);
    void JobRefused(const QString& name, const QString& reason);
    void StatusChanged(const QString& text);

private:
    struct Entry {
        OutboxJob job;
        std::chrono::steady_clock::time_point due;  // the next try
    };
    void Run();
    // How a job ended a round: tried false when the round left it for the next one untouched.
    struct Tried {
        OutboxJob job;  // id "" once confirmed (its folder is gone)
        bool tried = true;
    };
    // Converts the jobs (when not yet done) and sends them to their PACS (the same for all) in
    // one association; one outcome a job, in their order.
    std::vector<Tried> Process(std::vector<OutboxJob> jobs);
    std::string SaveJob(const OutboxJob& job) const;
    void RemoveJobFolder(const std::string& id) const;
    std::chrono::milliseconds Backoff(int attempts) const;
    QString StatusTextLocked() const;
    bool IsBusy(const std::string& id) const;  // with m_mutex held

    const std::filesystem::path m_folder;
    const ConvertToDicom m_convert;
    const OutboxOptions m_options;

    mutable std::mutex m_mutex;  // guards everything below (the thread and the callers)
    std::condition_variable m_wake;
    std::vector<Entry> m_entries;        // the jobs on disk, in id order
    std::vector<std::string> m_busyIds;  // the jobs the thread is working on
    std::string m_lastSent;              // the name of the last job confirmed
    std::atomic<bool> m_stop{false};     // set by Stop, read by the thread and the send under way
    std::thread m_thread;                // started by Start, joined by Stop
};
