// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

class SettingsFile;

// The ten most recent patient IDs, eight digits each, comma separated, most recent first.
inline constexpr std::size_t kIdHistoryChars = 89;
inline constexpr int kIdHistoryEntries = 10;

// The history after an ID (eight digits) was used: the ID moves to the front without a
// duplicate and the oldest entry falls off. The empty ID 00000000 leaves the history as it is.
std::string UpdateIdHistory(std::string_view history, std::string_view id8);

// The value of history entry k (0-9): its eight characters read as a decimal number; 0 when the
// entry is missing or does not begin with a number.
int IdHistoryEntry(std::string_view history, int k);

// Adds the ID to the setting "ID history:" and writes the settings file at once.
void AddToIdHistory(int id, SettingsFile& file);
