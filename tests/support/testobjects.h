// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

#include "pacs/dicomobject.h"

inline constexpr char kTestUidRoot[] = "2.25.1234567";

// A stand-in for a recording's conversion: one Secondary Capture object whose pixels are the
// source file's bytes (so its size follows the file's), the patient ID from the name's first 8
// characters, the study date from the next 8 and the series description "memo <name>". The same
// file name always gives the same UIDs.
DicomObjectResult WriteTestImageObject(const std::filesystem::path& source,
                                       const std::filesystem::path& outDir);

// PDF files as Encapsulated PDF objects, anything else as above.
ConvertToDicom TestConverter();

// A fake recording "<id>_<yyyymmdd>_<n>.wmv" of size bytes in folder (the same name and size
// give the same bytes).
std::filesystem::path MakeTestRecording(const std::filesystem::path& folder, const std::string& id,
                                        int n, std::size_t size);
// A small PDF of odd length.
std::filesystem::path MakeTestPdf(const std::filesystem::path& folder, const std::string& name);
