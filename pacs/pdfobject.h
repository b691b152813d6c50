// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

#include "pacs/dicomobject.h"

// Who and what an encapsulated PDF belongs to.
struct PdfObjectIdentity {
    std::string patientId;
    std::string studyDate;  // YYYYMMDD, or "" for none
    std::string studyTime;  // HHMMSS, or ""
    std::string institution;
    std::string title;    // the document title, also the series description
    std::string uidRoot;  // the UIDs below are made under it from key
    std::string key;      // the same key always gives the same UIDs
};

// The study, series and instance UIDs of key under root ("<root>.<n>.<hash>"), at most 64
// characters for a root of up to 50.
std::string PdfObjectUid(const std::string& root, const std::string& key, int kind);

// Wraps the PDF file as one Encapsulated PDF object in outDir; a resend of the same file under
// the same identity gives the same UIDs (the PACS replaces the first).
DicomObjectResult WritePdfObject(const std::filesystem::path& pdf,
                                 const std::filesystem::path& outDir,
                                 const PdfObjectIdentity& identity);
