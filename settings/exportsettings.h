// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// What leaves the workstation (the examination report, the PACS) has settings of its own, in a
// file beside the settings file (which keeps its 18 lines): "name=value" lines in UTF-8;
// unknown names and unreadable values are passed over.
inline constexpr char kExportSettingsFileName[] = "Kiravo_export.ini";

struct ExportSettings {
    // Printed at the top of every report and stored as the institution of every DICOM object.
    std::string clinicName;
    // Root of the DICOM UIDs this workstation makes; empty until the first export, which makes
    // one from a random UUID ("2.25." and the UUID as a decimal number) and keeps it.
    std::string uidRoot;
    // The PACS: its application entity title, host and port; an empty host sends nothing.
    std::string pacsAeTitle;
    std::string pacsHost;
    int pacsPort = 104;
    // This workstation's own application entity title.
    std::string ownAeTitle = "KIRAVO";
    // Every recording is sent to the PACS by itself when it stops.
    bool sendOnStop = false;

    bool operator==(const ExportSettings&) const = default;
};

ExportSettings ParseExportSettings(std::string_view text);
std::string SerializeExportSettings(const ExportSettings& settings);

// The file in folder (the settings file's folder); the defaults when there is none or it cannot
// be read.
ExportSettings LoadExportSettings(const std::filesystem::path& folder);
// Replaces the file as a whole; "" or the reason.
std::string SaveExportSettings(const std::filesystem::path& folder, const ExportSettings& settings);

// An application entity title as DICOM allows it: 1 to 16 characters of printable ASCII, not
// all spaces, no backslash.
bool IsValidAeTitle(std::string_view title);
// A UID root: digits in components separated by dots, no component with a leading zero, at most
// 50 characters so that the UIDs made under it stay within 64.
bool IsValidUidRoot(std::string_view root);
// "2.25." followed by a fresh random UUID as a decimal number.
std::string NewUuidUidRoot();
