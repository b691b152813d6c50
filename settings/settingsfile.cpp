// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/atomicfile.h"
#include "platform/messageseam.h"
#include "platform/textcodec.h"
#include "settings/settings.h"

namespace {
// The Windows edition read lines with a 395-byte buffer: a longer line arrives in pieces and each
// piece is matched as a line of its own.
constexpr std::size_t kLinePieceBytes = 394;
// Key and value of one saved line stay within the 300-byte line buffer, line feed included.
constexpr std::size_t kSavedLineBytes = 298;

constexpr auto kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

void ApplyLine(std::string_view line) {
    std::string_view content = line;
    if (!content.empty() && content.back() == '\n')
        content.remove_suffix(1);
    if (!content.empty() && content.back() == '\r')
        content.remove_suffix(1);
    for (int slot = 0; slot < kSettingSlotCount; ++slot) {
        const std::string_view key = kSettingKeys[slot];
        if (line.empty() || line.front() != key.front() || line.find(key) == std::string_view::npos)
            continue;
        // The value is what follows the first key-length characters of the line.
        g_settings.SetText(slot, content.size() > key.size() ? content.substr(key.size()) : "");
    }
}

bool DirectionIntact() {
    return g_settings.Text(kSlotSensorDirection).size() == 1;
}

std::string IntegrityMessage(const char* prefix) {
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, "%s %s is destroyed.\ndelete the %s and run Kiravo2.exe.",
                  prefix, kSettingsFileName, kSettingsFileName);
    return buffer;
}
}  // namespace

void ApplySettingsText(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view rest = text.substr(pos, end - pos);
        // Split an over-long line into pieces, never inside a character.
        while (!rest.empty()) {
            std::string_view piece = CutUtf8(rest, kLinePieceBytes);
            if (piece.empty())
                piece = rest.substr(0, 1);
            ApplyLine(piece);
            rest.remove_prefix(piece.size());
        }
        pos = end;
    }
}

std::string SerializeSettings() {
    std::string out;
    for (int slot = 0; slot < kSettingSlotCount; ++slot) {
        std::string line(kSettingKeys[slot]);
        line += g_settings.Text(slot);
        out += CutUtf8(line, kSavedLineBytes);
        out += '\n';
    }
    return out;
}

SettingsLoadResult SettingsFile::Load(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kSettingsFileName;
    g_settings.ResetToDefaults();
    SettingsLoadResult result = SettingsLoadResult::Loaded;
    std::string bytes;
    std::error_code ec;
    int damagedLines = 0;
    m_saveHeld = false;
    m_loadedFolder = folder;
    m_changeWriteFailing = false;
    if (ReadWholeFile(file, bytes)) {
        const DecodedText decoded = DecodeTextLines(bytes);
        damagedLines = decoded.damagedLines;
        ApplySettingsText(decoded.text);
    } else {
        result = SettingsLoadResult::Created;
        // A file that exists but cannot be read is left alone, also at exit; only a missing one
        // is created.
        if (!std::filesystem::exists(file, ec) && ec != std::errc::permission_denied) {
            WriteFileAtomically(file, SerializeSettings(), kOwnerOnly);
        } else {
            m_saveHeld = true;
            ShowMessage("The settings file cannot be read:\n" + file.string() +
                        "\nThe defaults are used, and the file is left as it is.");
        }
    }
    if (!DirectionIntact()) {
        ShowMessage(IntegrityMessage("LoadCon"));
        return SettingsLoadResult::Destroyed;
    }
    // The save at exit would write the broken lines back changed: the file goes aside first.
    if (damagedLines > 0 && !KeepDamagedFileAside(file, damagedLines, kOwnerOnly, "", "saved"))
        m_saveHeld = true;
    UpdateCaptureSize();
    return result;
}

bool SettingsFile::SaveAfterChange() {
    if (m_loadedFolder.empty() || m_saveHeld)
        return false;
    const std::filesystem::path file = m_loadedFolder / kSettingsFileName;
    const std::string error = WriteFileAtomically(file, SerializeSettings(), kOwnerOnly);
    if (error.empty()) {
        m_changeWriteFailing = false;
        return true;
    }
    // Said once, in the status line: the operator is in the middle of a patient's recording.
    if (!std::exchange(m_changeWriteFailing, true))
        ShowStatus("The settings could not be saved (" + file.string() + ": " + error +
                   "); they are saved again at exit.");
    return false;
}

bool SettingsFile::Save(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kSettingsFileName;
    if (m_saveHeld)
        return false;
    const std::string error = WriteFileAtomically(file, SerializeSettings(), kOwnerOnly);
    if (!error.empty())
        ShowMessage("The settings could not be saved.\n" + file.string() + "\n" + error);
    if (!DirectionIntact())
        ShowMessage(IntegrityMessage("SaveCon"));
    return error.empty();
}
