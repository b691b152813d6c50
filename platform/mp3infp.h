// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The tag module "mp3infp64": its file name, exported names, signatures and codes. The module
// (mp3infpmodule.cpp) and its loader (tagmodule.h) both build on this header alone.

inline constexpr const char* kMp3infpModuleName = "libmp3infp64.so";

inline constexpr const char* kMp3infpGetVerSymbol = "mp3infp_GetVer";
inline constexpr const char* kMp3infpLoadSymbol = "mp3infp_Load";
inline constexpr const char* kMp3infpGetTypeSymbol = "mp3infp_GetType";
inline constexpr const char* kMp3infpGetValueSymbol = "mp3infp_GetValue";
inline constexpr const char* kMp3infpSetValueSymbol = "mp3infp_SetValue";
inline constexpr const char* kMp3infpSaveSymbol = "mp3infp_Save";

// Versions carry their digits in hexadecimal places: 2.43 is 0x0243.
inline constexpr std::uint32_t kMp3infpVersion = 0x0260;
inline constexpr std::uint32_t kMp3infpMinimumVersion = 0x0243;

// Type codes of the file last loaded.
inline constexpr std::uint32_t kMp3infpTypeUnknown = 0;
inline constexpr std::uint32_t kMp3infpTypeAvi = 3;
inline constexpr std::uint32_t kMp3infpTypeAsf = 5;

// Load and Save give 0 on success. A failure is the errno value of the file operation that
// failed (a full disk is ENOSPC), or one of these when the file itself is at fault.
inline constexpr std::uint32_t kMp3infpOk = 0;
inline constexpr std::uint32_t kMp3infpErrorNotLoaded = 0xffffffffu;    // no file, or another one
inline constexpr std::uint32_t kMp3infpErrorUnknownType = 0xfffffffeu;  // neither ASF nor AVI
inline constexpr std::uint32_t kMp3infpErrorBadFile = 0xfffffffdu;      // the tags cannot be read
inline constexpr std::uint32_t kMp3infpErrorTagNotWritten =
    0xfffffffcu;                                                     // the copy did not take them
inline constexpr std::uint32_t kMp3infpErrorBadValue = 0xfffffffbu;  // no such value here

extern "C" {
using Mp3infpGetVerFn = std::uint32_t (*)();
// window: unused here (no dialog is ever shown); path: the file's full path in UTF-8.
using Mp3infpLoadFn = std::uint32_t (*)(void* window, const char* path);
using Mp3infpGetTypeFn = std::uint32_t (*)();
// Points *text at the value's UTF-8 text ("" when there is none), valid until the next Load,
// SetValue or Save; returns nonzero when the value exists.
using Mp3infpGetValueFn = int (*)(const char* name, char** text);
// Keeps the value for the next Save; returns 0, or kMp3infpErrorBadValue.
using Mp3infpSetValueFn = std::uint32_t (*)(const char* name, const char* text);
using Mp3infpSaveFn = std::uint32_t (*)(const char* path);
}
