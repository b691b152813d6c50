// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pacs/dicomobject.h"
#include "settings/exportsettings.h"

// Turns a recording into a DICOM Video Photographic Image object (its video re-encoded as H.264)
// and a PDF report into an Encapsulated PDF object, both in the study of the patient's day.
// Every UID is made from the export settings' UID root and what names the source (the patient
// ID, the date, the start time), so the same source always gives the same UIDs and a resend
// replaces the objects a PACS holds instead of adding copies.

// What a source's file name tells: the patient ID (8 digits), the date (YYYYMMDD) and, for a
// recording, its start time (hhmmss); for a report, the start time of the first recording it
// was made of, when it was made of chosen recordings rather than the whole day (else empty).
struct DicomSourceName {
    std::string patientId;
    std::string date;
    std::string time;
};

// A recording's name as the recorder makes it ("IIIIIIIIYYYYMMDDhhmmss.wmv").
std::optional<DicomSourceName> ParseRecordingSourceName(std::string_view fileName);
// A report's name: "IIIIIIII_YYYYMMDD.pdf" for a day's report, "IIIIIIII_YYYYMMDD_hhmmss.pdf"
// for one of chosen recordings (the '_' after the ID may be a '-' or left out).
std::optional<DicomSourceName> ParseReportSourceName(std::string_view fileName);

// A UID under root for what key names: root, a dot, a small number for kind and a number from
// a hash of key, 64 characters at most. Empty when root is not a valid UID root.
std::string DerivedUid(std::string_view root, int kind, std::string_view key);

// The UIDs of a patient's day (the study) and of one recording or one report in it.
std::string StudyUid(std::string_view root, const DicomSourceName& name);
std::string RecordingSeriesUid(std::string_view root, const DicomSourceName& name);
std::string RecordingInstanceUid(std::string_view root, const DicomSourceName& name);
std::string ReportSeriesUid(std::string_view root, const DicomSourceName& name);
std::string ReportInstanceUid(std::string_view root, const DicomSourceName& name);

// The H.264 transfer syntax a picture size and rate fit in: High Profile level 4.1 when its
// limits hold (8192 macroblocks a frame, 245760 a second), else level 4.2 for 2D video (8704,
// 522240); in both at most 1920 x 1080 and 60 frames a second. Empty when neither fits.
struct H264Choice {
    std::string transferSyntaxUid;
    int level = 0;  // 41 or 42
};
std::optional<H264Choice> ChooseH264TransferSyntax(int width, int height, double fps);

// Gives settings a UID root when they have none: a new UUID-derived one, kept in the export
// settings file of dataFolder when that is not empty. "" or why it could not be kept (the root
// is then still set, for this run only).
std::string EnsureUidRoot(ExportSettings& settings, const std::filesystem::path& dataFolder);

// Writes the Video Photographic Image object of recording into outDir as "<instance UID>.dcm".
// Needs settings.uidRoot. On any error or a cancel nothing is left in outDir.
DicomObjectResult WriteRecordingObjects(const std::filesystem::path& recording,
                                        const ExportSettings& settings,
                                        const std::filesystem::path& outDir,
                                        const ConversionProgress& progress);

// Writes the Encapsulated PDF object of the report pdf into outDir as "<instance UID>.dcm".
DicomObjectResult WriteReportObject(const std::filesystem::path& pdf,
                                    const ExportSettings& settings,
                                    const std::filesystem::path& outDir,
                                    const ConversionProgress& progress);

// Either of the two by the source's extension (".pdf" is a report, anything else a recording).
DicomObjectResult WriteDicomObjects(const std::filesystem::path& source,
                                    const ExportSettings& settings,
                                    const std::filesystem::path& outDir,
                                    const ConversionProgress& progress);

// The conversion bound to settings (which must hold a UID root), for the outbox.
ConvertToDicom DicomConverter(ExportSettings settings);
