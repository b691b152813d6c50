// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/moduleloader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#ifndef KIRAVO_MODULE_RELATIVE_DIR
#define KIRAVO_MODULE_RELATIVE_DIR "../lib/kiravo"
#endif
#ifndef KIRAVO_MODULE_BUILD_DIR
#define KIRAVO_MODULE_BUILD_DIR ""
#endif

namespace {
// Follows the /proc/self/exe link; where it cannot be read, the empty folder makes the caller skip
// the place beside the program.
std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}
}  // namespace

std::vector<std::string> ProgramModuleCandidates(const std::string& fileName) {
    std::vector<std::string> places;
    const auto exeFolder = ExecutableFolder();
    // For /opt/k/bin/kiravo and libx.so this gives /opt/k/lib/kiravo/libx.so once normalised.
    if (!exeFolder.empty())
        places.push_back(
            (exeFolder / KIRAVO_MODULE_RELATIVE_DIR / fileName).lexically_normal().string());
    const std::filesystem::path buildFolder = KIRAVO_MODULE_BUILD_DIR;
    if (!buildFolder.empty()) {
        const std::string built = (buildFolder / fileName).lexically_normal().string();
        // When the build folder and the installed folder name the same file, it is listed only
        // once.
        if (places.empty() || places.front() != built)
            places.push_back(built);
    }
    return places;
}

void* OpenProgramModule(const std::string& fileName, std::string& error) {
    error.clear();
    for (const std::string& place : ProgramModuleCandidates(fileName)) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(place, ec)) {
            error += place + ": not found\n";
            continue;
        }
        if (void* handle = ::dlopen(place.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
            // Drops the failures of earlier places, so a success leaves error empty.
            error.clear();
            return handle;
        }
        const char* why = ::dlerror();  // NOLINT(concurrency-mt-unsafe): glibc keeps it per thread
        error += place + ": " + (why ? why : "cannot be loaded") + "\n";
    }
    // With no candidate at all, error is still empty here; this line gives pop_back a newline to
    // remove.
    if (error.empty())
        error = fileName + ": no place to look for it\n";
    // Removes the last place's trailing newline.
    error.pop_back();
    return nullptr;
}
