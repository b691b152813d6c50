#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Replaces a file as a whole: the bytes go to a temporary file in the same folder, which is
// flushed to disk and renamed over the target, so a crash or a full disk never leaves half a
// file. Returns an empty text on success, otherwise the reason.
std::string WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                std::filesystem::perms mode);

// Reads a whole file; false when it cannot be opened.
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes);
