// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

#include "pacs/dicomobject.h"

// The conversion the window's outbox sends with: recordings as H.264 Video Photographic Image
// objects, PDF reports as Encapsulated PDF objects, reading the export settings of
// settingsFolder at each conversion (the clinic's name may change meanwhile).
ConvertToDicom PacsConverter(const std::filesystem::path& settingsFolder);
