// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <string>

// A reference video is a copy of a recording under this ID, with the same start time.
inline constexpr char kReferenceId[] = "99000000";

inline constexpr char kNotARecordingNameText[] =
    "This file cannot be registered as a reference: its name is not that of a recording "
    "(8-digit ID, 14-digit start time, \".wmv\").";

// The path of the reference copy of the recording at path (its ID replaced by 99000000), or ""
// when the file's name does not follow the recordings' scheme.
std::string ReferencePathFor(const std::string& path);

// True when the file opens as a video with at least one frame.
using OpensAsVideo = std::function<bool(const std::string& path)>;

// Copies source to target as a reference video: the bytes go to a temporary name beside target,
// which must come out as long as the source and open as a video; it gets memo as its tag and is
// only then renamed to target, never over a file there. A failure leaves no file. Returns ""
// on success, otherwise the reason. cancel, when given, stops the copy between two blocks.
std::string CopyAsReference(const std::string& source, const std::string& target,
                            const std::string& memo, const OpensAsVideo& opensAsVideo,
                            const std::atomic<bool>* cancel = nullptr);
