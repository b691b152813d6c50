// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "analysis/analysisresult.h"

// The analyses of recordings, kept in the user's cache folder so that a recording reviewed again
// shows its trace at once. The key is the recording's name, size and modification time: nothing
// in the save folder changes, and a trimmed, renamed or rewritten file is analysed afresh.
struct RecordingKey {
    std::string name;  // the file name, no folder
    std::int64_t size = 0;
    std::int64_t modified = 0;  // seconds since the epoch

    bool operator==(const RecordingKey&) const = default;
};

// The key of a file that is there; nullopt when it cannot be read.
std::optional<RecordingKey> KeyOfRecording(const std::filesystem::path& file);

class AnalysisCache {
public:
    // folder: where the cache files live (created on the first store).
    explicit AnalysisCache(std::filesystem::path folder);
    // The user's cache folder for analyses ("<cache>/analysis").
    static std::filesystem::path DefaultFolder();

    const std::filesystem::path& Folder() const { return m_folder; }
    std::filesystem::path FileFor(const RecordingKey& key) const;

    // The analysis stored for key, when there is one that still matches it.
    std::optional<AnalysisResult> Load(const RecordingKey& key) const;
    // Stores result under its own key (sourceName, sourceSize, sourceModified), replacing the
    // file as a whole; "" or the reason.
    std::string Store(const AnalysisResult& result) const;

private:
    std::filesystem::path m_folder;
};
