// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The five texts of one recording, in the column order of the list of all recordings and of the
// list file. The path is the key: every other part finds an entry by its path.
struct RecordingEntry {
    std::string id;        // eight digits ("%08d")
    std::string time;      // "2024-05-06 12:34"
    std::string duration;  // "0" until measured, then " 45s" or "2m05s"
    std::string memo;
    std::string path;

    // Field numbers double as the column numbers of the list of all recordings.
    enum Field : int { kId = 0, kTime = 1, kDuration = 2, kMemo = 3, kPath = 4 };
    static constexpr int kFieldCount = 5;

    const std::string& Field(int field) const {
        switch (field) {
            case kId:
                return id;
            case kTime:
                return time;
            case kDuration:
                return duration;
            case kMemo:
                return memo;
            default:
                return path;
        }
    }
    std::string& Field(int field) {
        return const_cast<std::string&>(static_cast<const RecordingEntry&>(*this).Field(field));
    }

    // References are registered under IDs that begin with 9.
    bool IsReference() const { return !id.empty() && id.front() == '9'; }

    friend bool operator==(const RecordingEntry&, const RecordingEntry&) = default;
};
