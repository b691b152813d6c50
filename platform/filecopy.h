#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

// Gives the file temp the name target unless a file has that name already (even one made a
// moment before); "" or the reason ("<target> exists already").
std::string RenameNoReplace(const std::string& temp, const std::filesystem::path& target);

// Checks or changes a finished copy at its temporary path before it takes its name: "" to go
// on, otherwise the reason to give up.
using CopyStep = std::function<std::string(const std::string& temporaryPath)>;

// Copies source to target through a temporary file beside target (TemporaryPattern): the bytes
// are flushed to disk and must come out as long as the source, then step (when given) checks or
// changes the copy, and only then it takes target's name. With replace false a file at target is
// never replaced ("exists already"); with replace true the file there goes to the trash once the
// copy is in its place. Any failure leaves no file behind and target as it was. cancel, when
// given, abandons the copy between two blocks. Returns "" or the reason.
std::string CopyFileAtomically(const std::filesystem::path& source,
                               const std::filesystem::path& target, bool replace,
                               const CopyStep& step = {},
                               const std::atomic<bool>* cancel = nullptr);
