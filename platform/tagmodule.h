// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

#include "platform/mp3infp.h"

// The tag module for one tag operation: loaded when constructed, unloaded when destroyed, so
// nothing of it stays resident between operations. Found beside the program like the video
// module (never on a search path that the environment could redirect).
class TagModule {
public:
    TagModule();
    ~TagModule();
    TagModule(const TagModule&) = delete;
    TagModule& operator=(const TagModule&) = delete;

    // False when the module could not be loaded; Error() then says what was tried.
    bool IsLoaded() const { return m_handle != nullptr; }
    // Whether the five functions besides the version are all there.
    bool Complete() const { return load && getType && getValue && setValue && save; }
    const std::string& Error() const { return m_error; }

    // Null when the module does not export it: the version check is then skipped.
    Mp3infpGetVerFn getVer = nullptr;
    Mp3infpLoadFn load = nullptr;
    Mp3infpGetTypeFn getType = nullptr;
    Mp3infpGetValueFn getValue = nullptr;
    Mp3infpSetValueFn setValue = nullptr;
    Mp3infpSaveFn save = nullptr;

private:
    void* m_handle = nullptr;
    std::string m_error;
};

// Test seam: look for the module in this folder only (an empty path restores the program's own
// places). Returns the previous folder.
std::filesystem::path SetTagModuleFolder(const std::filesystem::path& folder);
