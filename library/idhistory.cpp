// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/idhistory.h"

#include "library/listfile.h"
#include "platform/scan.h"
#include "settings/settings.h"

// The ID and the comma after it are erased before the ID is put in front, so it appears only once.
// For example, history "11111111,22222222," with id8 "22222222" gives "22222222,11111111,". Ten
// entries of nine characters make 90, so the cut to 89 drops the oldest entry and leaves no
// trailing comma.
std::string UpdateIdHistory(std::string_view history, std::string_view id8) {
    if (id8 == "00000000")
        return std::string(history);
    std::string rest(history);
    const std::size_t at = rest.find(id8);
    if (at != std::string::npos)
        rest.erase(at, id8.size() + 1);  // with the comma after it
    std::string updated(id8);
    updated += ',';
    updated += rest;
    if (updated.size() > kIdHistoryChars)
        updated.resize(kIdHistoryChars);
    return updated;
}

int IdHistoryEntry(std::string_view history, int k) {
    if (k < 0)
        return 0;
    // Each entry takes nine characters, eight digits and a comma, so entry 2 starts at character
    // 18.
    const std::size_t start = static_cast<std::size_t>(k) * 9;
    if (start >= history.size())
        return 0;
    return ScanInt(history.substr(start, 8)).value_or(0);
}

void AddToIdHistory(int id, SettingsFile& file) {
    const std::string before = g_settings.Text(kSlotIdHistory);
    const std::string after = UpdateIdHistory(before, IdKey(id));
    // An unchanged history skips the write, for example for ID 0 or for an ID that is already
    // first.
    if (after == before)
        return;
    g_settings.SetText(kSlotIdHistory, after);
    // The settings are otherwise written at exit: a crash would lose the patient just entered.
    file.SaveAfterChange();
}
