// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

// The 18 option slots of the settings file, in file order.
enum SettingSlot : int {
    kSlotInterlace = 0,         // "(*)Interlace Filter:"
    kSlotCaptureSize = 1,       // "(*)Video Capture size(x,y):"
    kSlotCaptureFps = 2,        // "(*)Video Capture FPS:"
    kSlotIdDialogOffset = 3,    // "GetNewID Dialog Offset(dx,dy):"
    kSlotComPort = 4,           // "COM-PORT:"
    kSlotSensorMode = 5,        // "Sensor Mode 0/off 1/M5Stick 2/Arduino 3/SmartPhone:"
    kSlotSensorDirection = 6,   // "Sensor Direction (1-8):"
    kSlotCameraNumber = 7,      // "Camera Number:"
    kSlotPosture = 8,           // "Sisei 1/supine 2/sit:"
    kSlotWriteId = 9,           // "(*)write ID on-off:"
    kSlotWriteDate = 10,        // "(*)write date on-off:"
    kSlotIdHistory = 11,        // "ID history:"
    kSlotListFont = 12,         // "FontSize, FontType(...):"
    kSlotListColumnSizes = 13,  // "ListAviColumnSizes:"
    kSlotAntialiasing = 14,     // "(*)Antialiasing(set 0 for poor PC) on-off:"
    kSlotBackupFolder = 15,     // "BackupFolder:"
    kSlotSaveFolder = 16,       // "SaveFolder:"
    kSlotIpCameraAddress = 17,  // "IPcamera_Address:"
};

inline constexpr int kSettingSlotCount = 18;
// A slot holds at most this many bytes of text (the Windows edition's 200-byte buffers).
inline constexpr std::size_t kSettingMaxBytes = 199;
inline constexpr char kSettingsFileName[] = "Kiravo_config.ini";

extern const std::array<std::string_view, kSettingSlotCount> kSettingKeys;
extern const std::array<std::string_view, kSettingSlotCount> kSettingDefaults;

// The slots are shared by the user-interface thread and the workers (which read the sensor mode,
// camera number, capture options, ...): every access copies under a small lock, so a reader sees
// either the old or the new text of a slot, never a mix.
class SettingsTable {
public:
    SettingsTable();

    std::string Text(int slot) const;
    // Replaces the slot's text, cut to kSettingMaxBytes on a character boundary.
    void SetText(int slot, std::string_view value);
    void SetInt(int slot, int value);
    bool Contains(int slot, std::string_view needle) const;

    // "%d,%d" reading of a slot: the first number (-1 with two or more commas), the second
    // number (-1 unless the text holds exactly one comma). Both give -1 for a text that does not
    // begin with a number.
    int FirstNumber(int slot) const;
    int SecondNumber(int slot) const;
    // The slot read with "%d"; fallback when it does not begin with a number.
    int ScanInt(int slot, int fallback) const;

    void ResetToDefaults();

private:
    mutable std::mutex m_mutex;  // guards m_values; taken by the UI thread and the workers
    std::array<std::string, kSettingSlotCount> m_values;
};

extern SettingsTable g_settings;  // written by the UI thread only; workers read (the lock)

// The capture size W x H derived from "(*)Video Capture size(x,y):" at load; set by the UI
// thread while loading, read by the video workers. Always a size a camera can deliver: a setting
// outside the bounds below gives the default 640 x 480.
extern std::atomic<int> g_captureWidth;
extern std::atomic<int> g_captureHeight;

// What a camera delivers, and what the encoder takes: from 16 x 16 up to 8K UHD (7680 x 4320),
// at 1 to 240 frames a second. A size or rate beyond these is a typing slip, never a camera; it
// would ask for gigabytes per frame or give a file with a bogus rate.
inline constexpr int kMinCaptureSide = 16;
inline constexpr int kMaxCaptureWidth = 7680;
inline constexpr int kMaxCaptureHeight = 4320;
inline constexpr int kDefaultCaptureWidth = 640;
inline constexpr int kDefaultCaptureHeight = 480;
inline constexpr int kMinCaptureFps = 1;
inline constexpr int kMaxCaptureFps = 240;
inline constexpr int kDefaultCaptureFps = 30;

// The readers as pure functions of a text.
int FirstNumberOf(std::string_view text);
int SecondNumberOf(std::string_view text);

enum class SettingsLoadResult {
    Loaded,     // the file was read
    Created,    // there was no file: the defaults were written to a new one
    Destroyed,  // the integrity check failed: the LoadCon message was shown; end the program
};

// The settings file and what this run learnt of it: the folder it was loaded from, whether it may
// be written, whether the last write after a change failed. The window keeps one; the table
// itself is g_settings. UI thread only.
class SettingsFile {
public:
    // Loads "Kiravo_config.ini" from the folder into g_settings. On a failed integrity check it
    // shows the LoadCon message and leaves the file untouched; the caller ends the program
    // without saving. Each line is UTF-8 or, when it is not, code page 932; a line that is
    // neither is kept in a copy of the file beside it (named in a message) before anything
    // rewrites the file.
    SettingsLoadResult Load(const std::filesystem::path& folder);

    // Writes the file from g_settings. A failed write is reported in a message box naming the
    // file and the reason; the SaveCon message follows when the sensor direction is not one
    // character. Returns true when the file was written.
    bool Save(const std::filesystem::path& folder);

    // Writes the file again at once, into the folder it was last loaded from, after a change that
    // a crash must not lose (the ID history). A failure is told in the status line, once until a
    // write succeeds. False when nothing was written (no file loaded yet, the file held, a
    // failure).
    bool SaveAfterChange();

private:
    // The file had lines that could not be read faithfully and no copy of it could be made:
    // saving would lose them, so the file is left as it is for this run.
    bool m_saveHeld = false;
    std::filesystem::path m_loadedFolder;  // where a change that must outlive a crash is written
    bool m_changeWriteFailing = false;     // the last such write failed and was told
};

// Applies the text of a settings file to g_settings (the matching rules of the loader, without
// the file and without the integrity check). Exposed for tests and fuzzing.
void ApplySettingsText(std::string_view utf8Text);

// The 18 lines of the file for the current slots.
std::string SerializeSettings();

// Recomputes g_captureWidth and g_captureHeight from the slot; false when the slot gave no usable
// size and the default was taken.
bool UpdateCaptureSize();

// The frame rate of the recordings: the first integer of "(*)Video Capture FPS:", or the default
// when there is none or it is out of bounds.
int CaptureFps();

// The operator's message when the capture size or rate in the settings is out of bounds and the
// default is used instead; empty when both are usable.
std::string CaptureSettingsWarning();
