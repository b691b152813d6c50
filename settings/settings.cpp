// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings.h"

#include <cstdio>
#include <optional>

#include "platform/scan.h"
#include "platform/textcodec.h"

// Index into this array is the slot number; kSettingDefaults follows the same order.
const std::array<std::string_view, kSettingSlotCount> kSettingKeys = {
    "(*)Interlace Filter:",
    "(*)Video Capture size(x,y):",
    "(*)Video Capture FPS:",
    "GetNewID Dialog Offset(dx,dy):",
    "COM-PORT:",
    "Sensor Mode 0/off 1/M5Stick 2/Arduino 3/SmartPhone:",
    "Sensor Direction (1-8):",
    "Camera Number:",
    "Sisei 1/supine 2/sit:",
    "(*)write ID on-off:",
    "(*)write date on-off:",
    "ID history:",
    "FontSize, FontType(0/default 1/MSgothic 2/MSminchou 3/Arial 4/Courier 5/Courier New 6/Times "
    "New Roman 7/Helvetica):",
    "ListAviColumnSizes:",
    "(*)Antialiasing(set 0 for poor PC) on-off:",
    "BackupFolder:",
    "SaveFolder:",
    "IPcamera_Address:",
};

// ResetToDefaults copies these into the table, slot by slot.
const std::array<std::string_view, kSettingSlotCount> kSettingDefaults = {
    "0",
    "640,480",
    "30",
    "0,0",
    "255",
    "0",
    "2",
    "0",
    "1",
    "1",
    "1",
    "00000111,00000222,00000333,00000444,00000555,00000666,00000777,00000888,00000999,00000123",
    "200,1",
    "120,220,100,500,500",
    "1",
    "",
    "",
    "",
};

// Width and height start at the default 640 by 480 and are replaced only by UpdateCaptureSize;
// being atomic, they are read without taking the table's mutex.
SettingsTable g_settings;
std::atomic<int> g_captureWidth{640};
std::atomic<int> g_captureHeight{480};

namespace {
bool ValidSlot(int slot) {
    return slot >= 0 && slot < kSettingSlotCount;
}

std::size_t CountCommas(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        n += c == ',';
    return n;
}
}  // namespace

// Two or more commas give -1, so a list such as "120,220,100" never reads as a number; "640,480"
// gives 640, and text with no number gives -1.
int FirstNumberOf(std::string_view text) {
    const std::size_t commas = CountCommas(text);
    if (commas >= 2)
        return -1;
    const IntPair pair = ScanIntPair(text);
    return pair.count >= 1 ? pair.first : -1;
}

// Needs exactly one comma and two numbers: "640,480" gives 480, "640" gives -1.
int SecondNumberOf(std::string_view text) {
    if (CountCommas(text) != 1)
        return -1;
    const IntPair pair = ScanIntPair(text);
    return pair.count == 2 ? pair.second : -1;
}

SettingsTable::SettingsTable() {
    ResetToDefaults();
}

std::string SettingsTable::Text(int slot) const {
    if (!ValidSlot(slot))
        return {};
    std::lock_guard lock(m_mutex);
    return m_values[slot];
}

// The value is cut to kSettingMaxBytes before the lock is taken, so the lock covers only the
// assignment.
void SettingsTable::SetText(int slot, std::string_view value) {
    if (!ValidSlot(slot))
        return;
    const std::string_view cut = CutUtf8(value, kSettingMaxBytes);
    std::lock_guard lock(m_mutex);
    m_values[slot].assign(cut);
}

// Sixteen bytes hold any 32-bit int in decimal: sign, ten digits and the terminator.
void SettingsTable::SetInt(int slot, int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    SetText(slot, buffer);
}

// A substring test, not equality: needle "5" is found in "15".
bool SettingsTable::Contains(int slot, std::string_view needle) const {
    if (!ValidSlot(slot))
        return false;
    std::lock_guard lock(m_mutex);
    return m_values[slot].find(needle) != std::string::npos;
}

// Text copies the value under the lock; parsing runs on the copy after the lock is released.
int SettingsTable::FirstNumber(int slot) const {
    return FirstNumberOf(Text(slot));
}

int SettingsTable::SecondNumber(int slot) const {
    return SecondNumberOf(Text(slot));
}

int SettingsTable::ScanInt(int slot, int fallback) const {
    return ::ScanInt(Text(slot)).value_or(fallback);
}

// The lock is held across all slots, so no reader sees a table half reset.
void SettingsTable::ResetToDefaults() {
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < kSettingSlotCount; ++i)
        m_values[i].assign(kSettingDefaults[i]);
}

namespace {
struct CaptureSize {
    int width;
    int height;
    bool Usable() const {
        return width >= kMinCaptureSide && width <= kMaxCaptureWidth && height >= kMinCaptureSide &&
               height <= kMaxCaptureHeight;
    }
};

CaptureSize SettingCaptureSize() {
    const std::string size = g_settings.Text(kSlotCaptureSize);
    // Without exactly one comma the height is -1.
    return {FirstNumberOf(size), CountCommas(size) == 1 ? SecondNumberOf(size) : -1};
}

std::optional<int> SettingFps() {
    return ::ScanInt(g_settings.Text(kSlotCaptureFps));
}

bool UsableFps(std::optional<int> fps) {
    return fps && *fps >= kMinCaptureFps && *fps <= kMaxCaptureFps;
}
}  // namespace

// Either both dimensions come from the setting or both fall back to the defaults, so a usable
// width is never paired with a default height; the result tells whether the setting was used.
bool UpdateCaptureSize() {
    const CaptureSize size = SettingCaptureSize();
    const bool usable = size.Usable();
    g_captureWidth = usable ? size.width : kDefaultCaptureWidth;
    g_captureHeight = usable ? size.height : kDefaultCaptureHeight;
    return usable;
}

int CaptureFps() {
    const std::optional<int> fps = SettingFps();
    return UsableFps(fps) ? *fps : kDefaultCaptureFps;
}

// One line per unusable setting, size first, joined by a newline; empty when both settings are
// usable.
std::string CaptureSettingsWarning() {
    std::string text;
    if (!SettingCaptureSize().Usable()) {
        char line[400];
        std::snprintf(line, sizeof line,
                      "%s \"%s\" is not a size a camera delivers (%dx%d to %dx%d): %d,%d is used.",
                      std::string(kSettingKeys[kSlotCaptureSize]).c_str(),
                      g_settings.Text(kSlotCaptureSize).c_str(), kMinCaptureSide, kMinCaptureSide,
                      kMaxCaptureWidth, kMaxCaptureHeight, kDefaultCaptureWidth,
                      kDefaultCaptureHeight);
        text += line;
    }
    if (!UsableFps(SettingFps())) {
        char line[400];
        std::snprintf(line, sizeof line,
                      "%s \"%s\" is not a rate a camera delivers (%d to %d frames a second): %d "
                      "is used.",
                      std::string(kSettingKeys[kSlotCaptureFps]).c_str(),
                      g_settings.Text(kSlotCaptureFps).c_str(), kMinCaptureFps, kMaxCaptureFps,
                      kDefaultCaptureFps);
        if (!text.empty())
            text += "\n";
        text += line;
    }
    return text;
}
