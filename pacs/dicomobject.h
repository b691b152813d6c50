// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// What turning one source file (a recording, a PDF report) into DICOM objects gave.
struct DicomObjectResult {
    std::vector<std::filesystem::path> files;  // the objects written, one file each
    std::string error;                         // "" or why nothing usable was written
};

// Progress from 0 to 1; returning false asks the conversion to stop (it then reports an error
// and leaves no object behind).
using ConversionProgress = std::function<bool(double fraction)>;

// Writes the DICOM objects of source into outDir (which exists and is empty).
using ConvertToDicom = std::function<DicomObjectResult(const std::filesystem::path& source,
                                                       const std::filesystem::path& outDir,
                                                       const ConversionProgress& progress)>;
