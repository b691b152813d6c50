// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tagmodule.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>
#include <vector>

#include "platform/moduleloader.h"

namespace {
std::mutex g_folderMutex;
std::filesystem::path g_folder;  // written by the UI thread only (tests); g_folderMutex

// The places are copied out under the lock, so the constructor tries them without holding it.
std::vector<std::string> Places() {
    std::lock_guard lock(g_folderMutex);
    if (g_folder.empty())
        return ProgramModuleCandidates(kMp3infpModuleName);
    return {(g_folder / kMp3infpModuleName).string()};
}

template <typename Fn>
Fn Lookup(void* handle, const char* name) {
    // dlsym gives null for a symbol the module does not export, which leaves that member null.
    return reinterpret_cast<Fn>(::dlsym(handle, name));
}
}  // namespace

TagModule::TagModule() {
    // Places are tried in order and the first that loads ends the search; each failure adds one
    // line to m_error.
    for (const std::string& place : Places()) {
        std::error_code ec;
        // Checking first gives a plain "not found" line for a missing file instead of the loader's
        // message.
        if (!std::filesystem::is_regular_file(place, ec)) {
            m_error += place + ": not found\n";
            continue;
        }
        m_handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle)
            break;
        const char* why = ::dlerror();  // NOLINT(concurrency-mt-unsafe): glibc keeps it per thread
        m_error += place + ": " + (why ? why : "cannot be loaded") + "\n";
    }
    // Nothing loaded: m_error lists every place tried, or names the module when there was no
    // place; pop_back drops the last line feed.
    if (!m_handle) {
        if (m_error.empty())
            m_error = std::string(kMp3infpModuleName) + ": no place to look for it\n";
        m_error.pop_back();
        return;
    }
    // getVer is left out of Complete, so a module without it still counts as complete.
    getVer = Lookup<Mp3infpGetVerFn>(m_handle, kMp3infpGetVerSymbol);
    load = Lookup<Mp3infpLoadFn>(m_handle, kMp3infpLoadSymbol);
    getType = Lookup<Mp3infpGetTypeFn>(m_handle, kMp3infpGetTypeSymbol);
    getValue = Lookup<Mp3infpGetValueFn>(m_handle, kMp3infpGetValueSymbol);
    setValue = Lookup<Mp3infpSetValueFn>(m_handle, kMp3infpSetValueSymbol);
    save = Lookup<Mp3infpSaveFn>(m_handle, kMp3infpSaveSymbol);
    // The handle stays open when a function is missing: IsLoaded is then true while Error says
    // what is lacking.
    if (!Complete())
        m_error = std::string(kMp3infpModuleName) + ": a tag function is missing";
}

TagModule::~TagModule() {
    // The looked-up function pointers point into the module and cannot be called after dlclose.
    if (m_handle)
        ::dlclose(m_handle);
}

std::filesystem::path SetTagModuleFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(g_folderMutex);
    // The old folder is returned so a test can put it back.
    std::filesystem::path previous = g_folder;
    g_folder = folder;
    return previous;
}
