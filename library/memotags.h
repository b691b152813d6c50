// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

// The memo travels inside the video file as its "INAM" tag, so that a list rebuilt from the
// files gets the memos back. Each call loads the tag module and unloads it before returning.

// The most a read memo holds: the 301-byte buffer of the list rebuild, less its terminator.
inline constexpr std::size_t kMemoTagMaxBytes = 300;

// Writes memo (UTF-8) as the tag of the file at path. True on success; a failure has shown its
// message box ("mp3infpをロードできませんでした", "mp3infp v2.43以上が必要です", "ロード失敗",
// "Fail code=%08x") before this returns.
bool WriteMemoTag(const std::string& path, const std::string& memo);

// Reads the memo from the tag of the file at path into out: empty when there is none or on any
// failure (with the same messages), cut on a character boundary to kMemoTagMaxBytes.
void ReadMemoTag(const std::string& path, std::string& out);
