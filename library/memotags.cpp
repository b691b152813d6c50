// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/memotags.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/errortext.h"
#include "platform/messageseam.h"
#include "platform/tagmodule.h"
#include "platform/textcodec.h"

namespace {
constexpr const char* kCannotLoadModule = "mp3infpをロードできませんでした";
constexpr const char* kModuleTooOld = "mp3infp v2.43以上が必要です";
constexpr const char* kCannotLoadFile = "ロード失敗";

constexpr std::uint32_t kTypeWav = 2;
constexpr std::uint32_t kTypeM3u = 6;

// The module keeps the file last loaded in one place: a whole operation holds it alone. The
// message is shown after the lock is let go, so a box's event loop can start another operation.
std::mutex g_operationMutex;

// The message to show when the loaded module is of no use.
std::optional<std::string> Unusable(const TagModule& module) {
    if (!module.IsLoaded()) {
        std::fprintf(stderr, "%s\n", module.Error().c_str());
        return kCannotLoadModule;
    }
    if (module.getVer && module.getVer() < kMp3infpMinimumVersion)
        return kModuleTooOld;
    if (!module.Complete()) {
        std::fprintf(stderr, "%s\n", module.Error().c_str());
        return kCannotLoadModule;
    }
    return std::nullopt;
}

std::string FailCode(std::uint32_t code) {
    char text[32];
    std::snprintf(text, sizeof text, "Fail code=%08x", code);
    return text;
}

// Loads path into a usable module; the operator's message when that fails.
std::optional<std::string> LoadInto(TagModule& module, const std::string& path) {
    if (auto message = Unusable(module))
        return message;
    if (module.load(nullptr, path.c_str()) != kMp3infpOk)
        return std::string(kCannotLoadFile);
    return std::nullopt;
}

std::string Write(const std::string& path, const std::string& memo, bool& written) {
    std::lock_guard lock(g_operationMutex);
    TagModule module;
    if (auto message = LoadInto(module, path))
        return *message;
    const std::uint32_t type = module.getType();
    if (type == kMp3infpTypeAvi)
        module.setValue("ISBJ", "");
    if (type == kMp3infpTypeAvi || (type >= 4 && type <= 9 && type != kTypeM3u))
        module.setValue("INAM", memo.c_str());
    const std::uint32_t code = module.save(path.c_str());
    if (code != kMp3infpOk)
        return FailCode(code);
    written = true;
    return {};
}

std::string Read(const std::string& path, std::string& out) {
    std::lock_guard lock(g_operationMutex);
    TagModule module;
    if (auto message = LoadInto(module, path))
        return *message;
    const std::uint32_t type = module.getType();
    if (type < kTypeWav || type > 9 || type == kTypeM3u)
        return {};
    char* text = nullptr;
    module.getValue("INAM", &text);
    // WAV values came in a buffer one byte shorter.
    const std::size_t room = type == kTypeWav ? kMemoTagMaxBytes - 1 : kMemoTagMaxBytes;
    if (text)
        out = std::string(CutUtf8(text, room));
    return {};
}
}  // namespace

bool WriteMemoTag(const std::string& path, const std::string& memo) {
    bool written = false;
    std::string message;
    try {
        message = Write(path, memo, written);
    } catch (...) {
        written = false;
        message = kCannotLoadFile;
        std::fprintf(stderr, "%s: %s\n", path.c_str(), CurrentExceptionText().c_str());
    }
    if (!message.empty())
        ShowMessage(message);
    return written;
}

void ReadMemoTag(const std::string& path, std::string& out) {
    out.clear();
    std::string message;
    try {
        message = Read(path, out);
    } catch (...) {
        out.clear();
        message = kCannotLoadFile;
        std::fprintf(stderr, "%s: %s\n", path.c_str(), CurrentExceptionText().c_str());
    }
    if (!message.empty())
        ShowMessage(message);
}
