#pragma once

#include <filesystem>

#include "pacs/dicomobject.h"

// The conversion the window's outbox sends with, reading the export settings of settingsFolder
// at each conversion (the clinic's name and the UID root may change meanwhile).
//
// For now it converts PDF reports (Encapsulated PDF) only; a recording's job is kept as refused,
// saying that this build cannot convert recordings yet, until this points at the recordings'
// H.264 conversion.
ConvertToDicom PacsConverter(const std::filesystem::path& settingsFolder);
