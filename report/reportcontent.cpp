// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/reportcontent.h"

#include <cmath>

// PatientDirection turns the picture's direction into the patient's, and the switch names it.
// None, or any value that leaves the switch, gives "no nystagmus".
QString ClinicalDirectionText(BeatDirection picture, bool mirrored) {
    switch (PatientDirection(picture, mirrored)) {
        case BeatDirection::Right:
            return QStringLiteral("right-beating");
        case BeatDirection::Left:
            return QStringLiteral("left-beating");
        case BeatDirection::Up:
            return QStringLiteral("up-beating");
        case BeatDirection::Down:
            return QStringLiteral("down-beating");
        case BeatDirection::None:
            break;
    }
    return QStringLiteral("no nystagmus");
}

QString SpvText(double degS) {
    // Only the magnitude is printed, with one decimal. For example, -8.24 becomes "8.2 °/s".
    return QStringLiteral("%1 °/s").arg(std::abs(degS), 0, 'f', 1);
}

QString EyeName(const AnalysisResult& result, std::size_t eye) {
    if (result.eyes.size() < 2)
        return QStringLiteral("Eye");
    // Eye 0 is the picture's left: the patient's right unless the picture is mirrored.
    return (eye == 0) != result.mirrored ? QStringLiteral("Right eye") : QStringLiteral("Left eye");
}

// Takes one eye's figures rather than averaging the two eyes. lengthS and beatsPerMinute do not
// depend on which eye is chosen.
RecordingFigures FiguresOf(const AnalysisResult& result) {
    RecordingFigures figures;
    figures.mirrored = result.mirrored;
    // For example, 3600 frames at 30 fps give 120 s. A non-positive fps gives length 0.
    figures.lengthS = result.fps > 0 ? result.frameCount / result.fps : 0;
    for (std::size_t e = 0; e < result.eyes.size(); ++e) {
        const SpvFigure& overall = result.eyes[e].nystagmus.overall;
        // The first eye is always taken. A later eye replaces it only with strictly more beats, so
        // a tie keeps the lower index.
        if (figures.eye < 0 || overall.beats > figures.beats) {
            figures.eye = static_cast<int>(e);
            figures.beats = overall.beats;
            figures.direction = overall.direction;
            figures.medianSpvDegS = std::abs(overall.spvDegS);
        }
    }
    if (figures.lengthS > 0)
        figures.beatsPerMinute = figures.beats * 60.0 / figures.lengthS;
    return figures;
}

QDateTime RecordingStart(const std::filesystem::path& file) {
    const QString name = QString::fromStdString(file.filename().string());
    // Characters 8–21 hold the start. A short name, or digits that fromString cannot read as a
    // time, yield an invalid QDateTime.
    if (name.size() < 22)
        return {};
    return QDateTime::fromString(name.mid(8, 14), QStringLiteral("yyyyMMddHHmmss"));
}

std::string RecordingId(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    // The first 22 characters must all be digits. For an all-digit name, find_first_not_of returns
    // npos, which is not below 22.
    if (name.size() < 22 || name.find_first_not_of("0123456789") < 22)
        return {};
    return name.substr(0, 8);
}

QString LengthText(double seconds) {
    // Rounding comes first, so 118.4 s gives "1 min 58 s" and 59.6 s gives "1 min 0 s".
    const long long s = std::llround(seconds);
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
}

std::filesystem::path ReportsFolderFor(const std::filesystem::path& saveFolder) {
    std::filesystem::path folder = saveFolder;
    // "/data/video/" names the same folder as "/data/video".
    if (!folder.has_filename())
        folder = folder.parent_path();
    // For example, "/data/video" gives "/data/reports".
    return folder.parent_path() / "reports";
}

std::string ReportFileName(const std::string& patientId, const QDate& date,
                           const QDateTime& firstRecording) {
    // Appended piece by piece: "_" + a temporary string trips GCC 12's -Wrestrict at -O3.
    std::string name = patientId;
    name += '_';
    name += date.toString(QStringLiteral("yyyyMMdd")).toStdString();
    // An invalid firstRecording gives "<ID>_<YYYYMMDD>.pdf", the day's name.
    if (firstRecording.isValid()) {
        name += '_';
        name += firstRecording.toString(QStringLiteral("HHmmss")).toStdString();
    }
    name += ".pdf";
    return name;
}
