// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/referencecopy.h"

#include "library/listfile.h"
#include "library/memotags.h"
#include "platform/filecopy.h"

std::string ReferencePathFor(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    const std::size_t nameAt = cut == std::string::npos ? 0 : cut + 1;
    const std::string_view name = std::string_view(path).substr(nameAt);
    // A recording's start year begins with 2: anything else is no recording of ours.
    if (!IsRecordingFileName(name) || name[8] != '2')
        return {};
    std::string target = path;
    target.replace(nameAt, 8, kReferenceId);
    return target;
}

std::string CopyAsReference(const std::string& source, const std::string& target,
                            const std::string& memo, const OpensAsVideo& opensAsVideo,
                            const std::atomic<bool>* cancel) {
    const auto check = [&](const std::string& temp) -> std::string {
        if (!opensAsVideo(temp))
            return "the copy does not open as a video";
        // The memo goes into the copy before it gets its name; a tag that cannot be written has
        // said why in its own message and leaves the copy as it is.
        WriteMemoTag(temp, memo);
        return {};
    };
    return CopyFileAtomically(source, target, false, check, cancel);
}
