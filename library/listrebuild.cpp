// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/listrebuild.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "library/listfile.h"
#include "platform/atomicfile.h"
#include "platform/errortext.h"

namespace fs = std::filesystem;

namespace {
// Nothing of the old list may be lost to a rebuild: unless the new list says the same, the old
// file goes beside it first. "" or why it could not.
std::string KeepOldList(const fs::path& listFile, const std::string& bytes, fs::path& kept) {
    std::string old;
    if (!ReadWholeFile(listFile, old)) {
        std::error_code ec;
        // No list yet (a first rebuild) has nothing to keep.
        if (!fs::exists(listFile, ec) && !ec)
            return {};
        return "the list file cannot be read to be kept: " + ErrnoText(errno ? errno : EIO);
    }
    if (old.empty() || old == bytes)
        return {};
    std::string error;
    kept = KeepDatedCopy(listFile, kReplacedListMark, std::time(nullptr), kListFileMode, error);
    return kept.empty() ? "the old list cannot be kept aside: " + error : std::string();
}

std::string FolderError(const fs::path& folder, const std::string& reason) {
    return "The save folder can't be read, so the list is kept as it was.\n" + folder.string() +
           ": " + reason;
}

struct Walk {
    const std::atomic<bool>& cancel;
    std::atomic<int>& skipped;
    std::vector<std::string> found;
    std::set<std::pair<dev_t, ino_t>> visited;  // folders entered, so a link loop is walked once

    // Each folder's entries in name order, a subfolder's files where the subfolder comes: the
    // list then reads like the folders themselves, whatever order the file system keeps.
    void Folder(const std::string& folder) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            ++skipped;
            return;
        }
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (cancel)
                return;
            const std::string path = folder + "/" + name;
            struct stat st {};
            // A link counts as what it points at; one that points nowhere is left out.
            if (::stat(path.c_str(), &st) != 0) {
                ++skipped;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (visited.insert({st.st_dev, st.st_ino}).second)
                    Folder(path);
            } else if (S_ISREG(st.st_mode) && IsVideoFileName(name)) {
                found.push_back(path);
            }
        }
    }
};
}  // namespace

std::string KeptListText(const fs::path& copy) {
    return "The list as it was before is kept as " + copy.string();
}

std::string UnreadableSaveFolderText(const fs::path& folder, const std::string& reason) {
    return "The folder can't be read, so the save folder and the list are kept as they were.\n" +
           folder.string() + ": " + reason;
}

std::string ListNotKeptText(const fs::path& listFile, const std::string& reason) {
    return "The list could not be kept aside before it was replaced, so the save folder and the "
           "list are kept as they were.\n" +
           listFile.string() + ": " + reason;
}

std::string FolderReadProblem(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return ErrnoText(errno);
    // A share may open and still fail to list.
    errno = 0;
    while (::readdir(dir)) {
    }
    const int err = errno;
    ::closedir(dir);
    return err ? ErrnoText(err) : std::string();
}

ListRebuildJob::ListRebuildJob(FileText durationOf, FileText memoOf, QObject* parent)
    : Job(parent), m_durationOf(std::move(durationOf)), m_memoOf(std::move(memoOf)) {}

ListRebuildJob::~ListRebuildJob() {
    Cancel();
}

bool ListRebuildJob::Start(fs::path folder, fs::path listFile) {
    if (!PrepareStart())
        return false;
    m_folder = std::move(folder);
    m_listFile = std::move(listFile);
    m_count = 0;
    m_skipped = 0;
    m_written = false;
    m_keptCopy.clear();
    m_seconds = 0;
    Launch();
    return true;
}

std::string ListRebuildJob::ProgressText() const {
    const int n = m_count;
    char text[32];
    if (n > 0)
        std::snprintf(text, sizeof text, "---> : %04d", n);
    else
        std::snprintf(text, sizeof text, "done : %04d", -n);
    std::string line = text;
    if (const int skipped = m_skipped; skipped > 0)
        line += "  (" + std::to_string(skipped) + " unreadable, left out)";
    return line;
}

void ListRebuildJob::Run() {
    const auto started = std::chrono::steady_clock::now();
    struct stat root {};
    Walk walk{m_cancel, m_skipped, {}, {}};
    // A save folder that can't be read (a share not mounted) would give an empty list: the list
    // the program has is kept instead.
    if (::stat(m_folder.c_str(), &root) != 0) {
        SetError(FolderError(m_folder, ErrnoText(errno)));
    } else if (!S_ISDIR(root.st_mode)) {
        SetError(FolderError(m_folder, "not a folder"));
    } else if (const std::string problem = FolderReadProblem(m_folder); !problem.empty()) {
        SetError(FolderError(m_folder, problem));
    } else {
        walk.visited.insert({root.st_dev, root.st_ino});
        walk.Folder(m_folder.string());
    }

    // Lengths are read by several threads at once: most of the time goes into opening files.
    std::vector<RecordingEntry> entries(walk.found.size());
    std::atomic<std::size_t> next{0};
    auto measure = [&] {
        for (std::size_t i; !m_cancel && (i = next++) < walk.found.size();) {
            const std::string& path = walk.found[i];
            entries[i] = MakeRecordingEntry(path, m_memoOf ? m_memoOf(path) : std::string());
            entries[i].duration = m_durationOf ? m_durationOf(path) : std::string("0");
            ++m_count;
        }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads && walk.found.size() > 1; ++t)
        helpers.emplace_back(measure);
    measure();
    for (std::thread& helper : helpers)
        helper.join();

    if (m_cancel) {
        SetError("the rebuild was stopped");
    } else if (Error().empty()) {
        // The list file runs from the first file found to the last; the view shows it bottom-up.
        std::reverse(entries.begin(), entries.end());
        const std::string bytes = SerializeListRows(entries);
        fs::path kept;
        std::string error = KeepOldList(m_listFile, bytes, kept);
        if (error.empty())
            error = WriteListBytes(m_listFile, bytes);
        if (!error.empty()) {
            SetError("list_text open err\n" + m_listFile.string() + "\n" + error);
        } else {
            m_keptCopy = std::move(kept);
            m_written = true;
        }
    }
    m_count = -m_count;
    m_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}
