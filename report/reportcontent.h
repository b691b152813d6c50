// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysisresult.h"

// What an examination report holds: a header, and per recording its analysis, memo and a still
// of the eyes. The figures and their wording are here, apart from the drawing, so that the report,
// its tests and the command line agree on them.

struct ReportHeader {
    std::string clinicName;   // the export settings' clinic; "" prints none
    std::string patientId;    // eight digits
    QDate examinationDate;    // the recordings' day
    std::string workstation;  // the host's name
    QDateTime madeAt;         // local time the report was made
};

struct ReportRecording {
    std::filesystem::path file;
    std::string memo;
    std::optional<AnalysisResult> analysis;  // none when the file could not be measured
    std::string error;                       // why there is no analysis
    QImage still;                            // a frame of the eyes; may be null
};

struct ReportContent {
    ReportHeader header;
    std::vector<ReportRecording> recordings;  // in their order of recording
};

// The beat named by its fast phase for the patient's side: "right-beating", "left-beating",
// "up-beating", "down-beating", or "no nystagmus" for none (the camera faces the patient, so the
// picture's left is the patient's right unless the picture is mirrored).
QString ClinicalDirectionText(BeatDirection picture, bool mirrored);
// A slow-phase velocity as printed: "8.2 °/s" (its size; the direction is said in words).
QString SpvText(double degS);
// "Right eye" or "Left eye" by the patient's side when there are two eyes, "Eye" for one.
QString EyeName(const AnalysisResult& result, std::size_t eye);

// The figures of a recording: those of the eye whose beats were the most (the other eye of a
// conjugate nystagmus tells the same; a lid that hid one eye tells less).
struct RecordingFigures {
    int eye = -1;  // -1: no eye measured
    BeatDirection direction = BeatDirection::None;
    bool mirrored = false;
    double medianSpvDegS = 0;  // its size
    int beats = 0;
    double beatsPerMinute = 0;
    double lengthS = 0;
    bool HasNystagmus() const { return beats > 0 && direction != BeatDirection::None; }
};
RecordingFigures FiguresOf(const AnalysisResult& result);

// The start of a recording from its file name ("IIIIIIIIYYYYMMDDhhmmss.wmv"); invalid for other
// names.
QDateTime RecordingStart(const std::filesystem::path& file);
// The patient ID of a recording's file name ("" for other names).
std::string RecordingId(const std::filesystem::path& file);
// "1 min 58 s" or "8 s".
QString LengthText(double seconds);

// Reports go into "reports" beside the save folder.
std::filesystem::path ReportsFolderFor(const std::filesystem::path& saveFolder);
// "<ID>_<YYYYMMDD>.pdf" for the day's recordings; a report of chosen recordings adds the first
// one's start time ("<ID>_<YYYYMMDD>_<hhmmss>.pdf") so it does not replace the day's.
std::string ReportFileName(const std::string& patientId, const QDate& date,
                           const QDateTime& firstRecording = {});
