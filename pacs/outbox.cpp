// SPDX-License-Identifier: GPL-3.0-or-later
#include "pacs/outbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/atomicfile.h"
#include "platform/threadpriority.h"

namespace fs = std::filesystem;

namespace {

constexpr char kJobFileName[] = "job.txt";
constexpr char kObjectsFolder[] = "objects";
constexpr char kPartialObjectsFolder[] = "objects.partial";
// A job being made, and a job confirmed whose folder is on its way out.
constexpr char kNewPrefix[] = ".new-";
constexpr char kDonePrefix[] = ".done-";
constexpr auto kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

std::string OneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

int ParseInt(std::string_view text, int fallback) {
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() ? value : fallback;
}

std::string NewJobId() {
    static std::atomic<unsigned> counter{0};
    // Time first so that the folder names sort as the jobs were made; the process and a counter
    // keep two jobs of the same millisecond (or of two programs) apart.
    return QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss-zzz").toStdString() + "-" +
           std::to_string(::getpid()) + "-" +
           QString::number(counter++).rightJustified(6, '0').toStdString();
}

// Holds a job for one process: the outbox of the program and that of the command line may share
// a folder, and a job is converted and sent by one of them at a time.
class JobLock {
public:
    explicit JobLock(const fs::path& jobFolder) {
        m_fd = ::open((jobFolder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            m_fd = -2;
        }
    }
    ~JobLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    JobLock(const JobLock&) = delete;
    JobLock& operator=(const JobLock&) = delete;
    bool Held() const { return m_fd >= 0; }
    // Another process holds it (a folder that is gone holds no lock at all).
    bool HeldElsewhere() const { return m_fd == -2; }

private:
    int m_fd = -1;
};

// A job folder being made by an Add that has not yet renamed it; older than this it was left by
// a crash.
constexpr auto kUnfinishedAddAge = std::chrono::minutes(1);

// The most jobs sent in one association, and how long a round may convert before it sends.
constexpr std::size_t kJobsARound = 200;
constexpr auto kConvertingARound = std::chrono::seconds(2);

std::vector<fs::path> ObjectFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

// Conversions run as work that can wait: on a workstation of two cores the live picture and the
// recording come first. The encoder's threads, started from the converting one, inherit its
// priority; the sending keeps the outbox thread's own.
DicomObjectResult ConvertAsBackgroundWork(const ConvertToDicom& convert, const fs::path& source,
                                          const fs::path& outDir,
                                          const ConversionProgress& progress) {
    DicomObjectResult result;
    std::thread worker([&] {
        if (ThisThreadNice() < kBackgroundNice)
            SetThisThreadNice(kBackgroundNice);
        result = convert(source, outDir, progress);
    });
    worker.join();
    return result;
}

}  // namespace

std::string OutboxJob::Name() const {
    std::string name;
    for (const fs::path& source : sources)
        name += (name.empty() ? "" : ", ") + source.filename().string();
    return name;
}

std::string SerializeOutboxJob(const OutboxJob& job) {
    std::string out;
    for (const fs::path& source : job.sources)
        out += "source=" + OneLine(source.string()) + "\n";
    out += "called_ae=" + OneLine(job.address.calledAeTitle) + "\n";
    out += "host=" + OneLine(job.address.host) + "\n";
    out += "port=" + std::to_string(job.address.port) + "\n";
    out += "calling_ae=" + OneLine(job.address.callingAeTitle) + "\n";
    out += std::string("state=") +
           (job.state == OutboxJob::State::Refused ? "refused" : "waiting") + "\n";
    out += std::string("converted=") + (job.converted ? "1" : "0") + "\n";
    out += "attempts=" + std::to_string(job.attempts) + "\n";
    out += "reason=" + OneLine(job.reason) + "\n";
    out += "end=1\n";
    return out;
}

bool ParseOutboxJob(std::string_view text, OutboxJob& job) {
    bool ended = false;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, eq);
        const std::string value(line.substr(eq + 1));
        if (name == "source")
            job.sources.emplace_back(value);
        else if (name == "called_ae")
            job.address.calledAeTitle = value;
        else if (name == "host")
            job.address.host = value;
        else if (name == "port")
            job.address.port = ParseInt(value, 104);
        else if (name == "calling_ae")
            job.address.callingAeTitle = value;
        else if (name == "state")
            job.state = value == "refused" ? OutboxJob::State::Refused : OutboxJob::State::Waiting;
        else if (name == "converted")
            job.converted = value == "1";
        else if (name == "attempts")
            job.attempts = std::max(0, ParseInt(value, 0));
        else if (name == "reason")
            job.reason = value;
        else if (name == "end")
            ended = true;
    }
    return ended && !job.sources.empty();
}

Outbox::Outbox(fs::path folder, ConvertToDicom convert, OutboxOptions options, QObject* parent)
    : QObject(parent),
      m_folder(std::move(folder)),
      m_convert(std::move(convert)),
      m_options(options) {}

Outbox::~Outbox() {
    Stop();
}

std::string Outbox::Start() {
    if (m_thread.joinable())
        return {};
    // The folder is made by the first job: a workstation that sends nothing has none.
    std::error_code ec;
    if (fs::exists(m_folder, ec) && !fs::is_directory(m_folder, ec))
        return "The outbox " + m_folder.string() + " is not a folder.";
    std::vector<Entry> entries;
    const auto now = std::chrono::steady_clock::now();
    for (const fs::directory_entry& entry : fs::directory_iterator(m_folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory(ec))
            continue;
        // A job half made was never handed over; one confirmed is done with.
        if (StartsWith(name, kDonePrefix)) {
            fs::remove_all(entry.path(), ec);
            continue;
        }
        if (StartsWith(name, kNewPrefix)) {
            const auto written = fs::last_write_time(entry.path(), ec);
            if (!ec && fs::file_time_type::clock::now() - written > kUnfinishedAddAge)
                fs::remove_all(entry.path(), ec);
            continue;
        }
        const fs::path jobFile = entry.path() / kJobFileName;
        RemoveStaleTemporaries(jobFile);
        std::string text;
        OutboxJob job;
        if (!ReadWholeFile(jobFile, text) || !ParseOutboxJob(text, job))
            continue;  // not ours, or damaged: left for a person to look at
        job.id = name;
        // A conversion cut off is done again from the start (the same UIDs come out); not one
        // that another program is at.
        if (const JobLock lock(entry.path()); lock.Held()) {
            fs::remove_all(entry.path() / kPartialObjectsFolder, ec);
            job.converted = fs::is_directory(entry.path() / kObjectsFolder, ec);
        }
        entries.push_back({std::move(job), now});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.job.id < b.job.id; });
    {
        std::lock_guard lock(m_mutex);
        m_entries = std::move(entries);
    }
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    if (const QString text = StatusText(); !text.isEmpty())
        emit StatusChanged(text);
    return {};
}

void Outbox::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::string Outbox::Add(const std::vector<fs::path>& sources, const PacsAddress& to,
                        std::string* error) {
    auto fail = [error](std::string reason) {
        if (error)
            *error = std::move(reason);
        return std::string();
    };
    if (sources.empty())
        return fail("nothing to send");
    OutboxJob job;
    job.id = NewJobId();
    for (const fs::path& source : sources)
        job.sources.push_back(fs::absolute(source));
    job.address = to;
    // The job is complete on disk under a name the start passes over, then takes its own name in
    // one rename: a crash leaves either no job or a whole one.
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    const fs::path making = m_folder / (kNewPrefix + job.id);
    if (!fs::create_directory(making, ec))
        return fail("The outbox folder cannot be written: " + ec.message());
    if (std::string problem =
            WriteFileAtomically(making / kJobFileName, SerializeOutboxJob(job), kOwnerReadWrite);
        !problem.empty()) {
        fs::remove_all(making, ec);
        return fail(problem);
    }
    fs::rename(making, m_folder / job.id, ec);
    if (ec) {
        fs::remove_all(making, ec);
        return fail("The outbox folder cannot be written: " + ec.message());
    }
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({job, std::chrono::steady_clock::now()});
    }
    m_wake.notify_all();
    emit StatusChanged(StatusText());
    return job.id;
}

void Outbox::Retry(const std::string& id, const PacsAddress* address) {
    {
        std::lock_guard lock(m_mutex);
        for (Entry& entry : m_entries) {
            if (!id.empty() && entry.job.id != id)
                continue;
            entry.job.state = OutboxJob::State::Waiting;
            entry.job.attempts = 0;
            if (address)
                entry.job.address = *address;
            entry.due = std::chrono::steady_clock::now();
            if (!IsBusy(entry.job.id))
                SaveJob(entry.job);
        }
    }
    m_wake.notify_all();
    emit StatusChanged(StatusText());
}

std::string Outbox::Drop(const std::string& id) {
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                     [&id](const Entry& e) { return e.job.id == id; });
        if (it == m_entries.end())
            return "the job is no longer in the outbox";
        if (IsBusy(id))
            return "the job is being sent just now";
        const JobLock held(m_folder / id);
        if (held.HeldElsewhere())
            return "the job is being sent by another program of this workstation";
        // To the trash, not deleted: a job dropped by mistake can be put back into the outbox
        // folder, and the next start sends it.
        if (std::string problem = MoveToTrash(m_folder / id); !problem.empty())
            return "the job cannot be moved to the trash: " + problem;
        m_entries.erase(it);
    }
    emit StatusChanged(StatusText());
    return {};
}

std::vector<OutboxJob> Outbox::Jobs() const {
    std::lock_guard lock(m_mutex);
    std::vector<OutboxJob> jobs;
    for (const Entry& entry : m_entries)
        jobs.push_back(entry.job);
    return jobs;
}

QString Outbox::StatusText() const {
    std::lock_guard lock(m_mutex);
    return StatusTextLocked();
}

QString Outbox::StatusTextLocked() const {
    QString text;
    if (!m_lastSent.empty())
        text = QStringLiteral("PACS: sent %1.").arg(QString::fromStdString(m_lastSent));
    int waiting = 0;
    int refused = 0;
    const OutboxJob* firstWaiting = nullptr;
    const OutboxJob* firstRefused = nullptr;
    for (const Entry& entry : m_entries) {
        if (entry.job.state == OutboxJob::State::Refused) {
            refused++;
            firstRefused = firstRefused ? firstRefused : &entry.job;
        } else {
            waiting++;
            firstWaiting = firstWaiting ? firstWaiting : &entry.job;
        }
    }
    auto add = [&text](const QString& part) { text += (text.isEmpty() ? "" : " ") + part; };
    if (firstWaiting) {
        QString part = QStringLiteral("%1 waiting to be sent").arg(waiting);
        if (!m_busyIds.empty()) {
            const auto busy =
                std::find_if(m_entries.begin(), m_entries.end(),
                             [this](const Entry& e) { return e.job.id == m_busyIds.front(); });
            if (busy != m_entries.end())
                part += m_busyIds.size() == 1 ? QStringLiteral(" (sending %1)")
                                                    .arg(QString::fromStdString(busy->job.Name()))
                                              : QStringLiteral(" (sending %1 and %2 more)")
                                                    .arg(QString::fromStdString(busy->job.Name()))
                                                    .arg(m_busyIds.size() - 1);
        }
        if (!firstWaiting->reason.empty())
            part += QStringLiteral(": %1").arg(QString::fromStdString(firstWaiting->reason));
        add(part + ".");
    }
    if (firstRefused)
        add(QStringLiteral("%1 refused, kept to retry or drop: %2: %3.")
                .arg(refused)
                .arg(QString::fromStdString(firstRefused->Name()),
                     QString::fromStdString(firstRefused->reason)));
    if (!text.isEmpty() && !text.startsWith("PACS"))
        text = "PACS: " + text;
    return text;
}

std::chrono::milliseconds Outbox::Backoff(int attempts) const {
    long long ms = m_options.firstRetryMs;
    for (int i = 1; i < attempts && ms < m_options.longestRetryMs; ++i)
        ms *= 2;
    return std::chrono::milliseconds(std::min<long long>(ms, m_options.longestRetryMs));
}

std::string Outbox::SaveJob(const OutboxJob& job) const {
    return WriteFileAtomically(m_folder / job.id / kJobFileName, SerializeOutboxJob(job),
                               kOwnerReadWrite);
}

void Outbox::RemoveJobFolder(const std::string& id) const {
    // The rename is the moment the job is gone; a crash in the removal that follows leaves a
    // folder the next start clears.
    std::error_code ec;
    const fs::path done = m_folder / (kDonePrefix + id);
    fs::rename(m_folder / id, done, ec);
    if (!ec)
        fs::remove_all(done, ec);
}

bool Outbox::IsBusy(const std::string& id) const {
    return std::find(m_busyIds.begin(), m_busyIds.end(), id) != m_busyIds.end();
}

void Outbox::Run() {
    for (;;) {
        std::vector<OutboxJob> jobs;
        {
            std::unique_lock lock(m_mutex);
            m_busyIds.clear();
            for (;;) {
                if (m_stop)
                    return;
                const auto now = std::chrono::steady_clock::now();
                auto next = std::chrono::steady_clock::time_point::max();
                // Every job due for the PACS of the first one goes in one round: one association
                // and one query for all of them instead of one each.
                for (const Entry& entry : m_entries) {
                    if (entry.job.state != OutboxJob::State::Waiting)
                        continue;
                    if (entry.due > now) {
                        next = std::min(next, entry.due);
                        continue;
                    }
                    if (jobs.empty() ||
                        (entry.job.address == jobs.front().address && jobs.size() < kJobsARound))
                        jobs.push_back(entry.job);
                }
                if (!jobs.empty()) {
                    for (const OutboxJob& job : jobs)
                        m_busyIds.push_back(job.id);
                    break;
                }
                if (next == std::chrono::steady_clock::time_point::max())
                    m_wake.wait(lock);
                else
                    m_wake.wait_until(lock, next);
            }
        }
        emit StatusChanged(StatusText());

        const std::vector<Tried> outcomes = Process(jobs);
        std::vector<QString> sent;
        std::vector<std::pair<QString, QString>> refusals;
        {
            std::lock_guard lock(m_mutex);
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                const OutboxJob& job = jobs[i];
                const OutboxJob& after = outcomes[i].job;
                const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                             [&job](const Entry& e) { return e.job.id == job.id; });
                if (after.id.empty()) {
                    m_lastSent = job.Name();
                    sent.push_back(QString::fromStdString(job.Name()));
                    if (it != m_entries.end())
                        m_entries.erase(it);
                    continue;
                }
                if (it == m_entries.end())
                    continue;
                if (!outcomes[i].tried)
                    continue;  // due still, for the next round
                // A retry asked for meanwhile (a new address) wins over the outcome of this try.
                const bool retried =
                    it->job.address != job.address || (it->job.state == OutboxJob::State::Waiting &&
                                                       it->job.attempts == 0 && job.attempts > 0);
                if (!retried) {
                    it->job = after;
                    it->due = std::chrono::steady_clock::now() + Backoff(after.attempts);
                } else {
                    it->job.converted = after.converted;
                }
                SaveJob(it->job);
                if (it->job.state == OutboxJob::State::Refused)
                    refusals.emplace_back(QString::fromStdString(after.Name()),
                                          QString::fromStdString(after.reason));
            }
            m_busyIds.clear();
        }
        for (const QString& name : sent)
            emit JobSent(name);
        for (const auto& [name, reason] : refusals)
            emit JobRefused(name, reason);
        emit StatusChanged(StatusText());
    }
}

std::vector<Outbox::Tried> Outbox::Process(std::vector<OutboxJob> jobs) {
    std::vector<Tried> outcomes;
    std::vector<std::unique_ptr<JobLock>> locks;  // held until the round's end
    struct Sending {
        std::size_t job;
        std::vector<fs::path> files;
    };
    std::vector<Sending> sending;
    const auto started = std::chrono::steady_clock::now();
    bool converting = false;  // a conversion has run in this round
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        OutboxJob& job = jobs[j];
        outcomes.push_back({job, true});
        Tried& outcome = outcomes.back();
        const fs::path folder = m_folder / job.id;
        const fs::path objects = folder / kObjectsFolder;
        std::error_code ec;
        auto lock = std::make_unique<JobLock>(folder);
        if (lock->HeldElsewhere()) {
            outcome.job.reason = "being sent by another program of this workstation";
            continue;
        }
        // Gone, or taken over: another program of this workstation has confirmed it meanwhile.
        std::string text;
        OutboxJob onDisk;
        if (!lock->Held() || !ReadWholeFile(folder / kJobFileName, text) ||
            !ParseOutboxJob(text, onDisk)) {
            outcome.job.id.clear();
            continue;
        }
        // The objects folder is there only once the conversion was whole (a crash may have come
        // before the job file said so).
        job.converted = fs::is_directory(objects, ec);
        if (!job.converted) {
            // Conversions take their time: a round that has converted for a while sends what it
            // has and leaves the rest to the next, so that the first jobs do not wait for them.
            if (m_stop ||
                (converting && std::chrono::steady_clock::now() - started > kConvertingARound)) {
                outcome.tried = false;
                continue;
            }
            converting = true;
            const fs::path partial = folder / kPartialObjectsFolder;
            fs::remove_all(partial, ec);
            std::string problem;
            for (std::size_t i = 0; i < job.sources.size() && problem.empty(); ++i) {
                const fs::path out = partial / std::to_string(i);
                fs::create_directories(out, ec);
                if (ec) {
                    problem = "the outbox cannot be written: " + ec.message();
                    break;
                }
                const DicomObjectResult result =
                    m_convert ? ConvertAsBackgroundWork(m_convert, job.sources[i], out,
                                                        [this](double) { return !m_stop; })
                              : DicomObjectResult{{}, "no conversion is set up"};
                if (m_stop)
                    break;
                if (!result.error.empty() || result.files.empty())
                    problem = job.sources[i].filename().string() + " cannot be converted: " +
                              (result.error.empty() ? "no object came out" : result.error);
            }
            if (m_stop) {
                outcome.tried = false;  // converted again at the next start
                continue;
            }
            if (problem.empty()) {
                fs::rename(partial, objects, ec);
                if (ec)
                    problem = "the outbox cannot be written: " + ec.message();
            }
            if (!problem.empty()) {
                fs::remove_all(partial, ec);
                outcome.job.state = OutboxJob::State::Refused;
                outcome.job.reason = problem;
                continue;
            }
            // The objects folder's rename is the mark; the job file follows with the outcome.
            job.converted = true;
        }
        outcome.job.converted = true;
        locks.push_back(std::move(lock));
        sending.push_back({j, ObjectFiles(objects)});
    }
    if (sending.empty() || m_stop) {
        for (const Sending& s : sending)
            outcomes[s.job].tried = false;
        return outcomes;
    }

    std::vector<fs::path> files;
    for (const Sending& s : sending)
        files.insert(files.end(), s.files.begin(), s.files.end());
    const std::vector<SendOutcome> sent =
        DicomSender(jobs.front().address, m_options.timeoutSeconds).Send(files, &m_stop);
    std::size_t first = 0;
    for (const Sending& s : sending) {
        OutboxJob& job = outcomes[s.job].job;
        const SendOutcome* refused = nullptr;
        const SendOutcome* waiting = nullptr;
        for (std::size_t i = first; i < first + s.files.size(); ++i) {
            if (sent[i].state == SendState::Refused && !refused)
                refused = &sent[i];
            if (sent[i].state == SendState::Waiting && !waiting)
                waiting = &sent[i];
        }
        first += s.files.size();
        if (s.files.empty()) {
            job.state = OutboxJob::State::Refused;
            job.reason = "the job's objects are missing";
        } else if (refused) {
            job.state = OutboxJob::State::Refused;
            job.reason = refused->reason;
        } else if (waiting) {
            job.attempts++;
            job.reason = waiting->reason;
        } else {
            RemoveJobFolder(job.id);
            job.id.clear();
        }
    }
    return outcomes;
}
