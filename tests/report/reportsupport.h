// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <opencv2/videoio.hpp>

#include <filesystem>
#include <string>

#include "video/democamera.h"

// The report's tests read the PDF as a user's tools do, with poppler's (scripts/install-deps.sh
// installs poppler-utils), and make their recordings with the demo camera's eye.
namespace reporttest {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

inline ToolRun RunTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    ToolRun run;
    if (!process.waitForStarted(10000)) {
        run.err = program + QStringLiteral(" is missing: install poppler-utils");
        return run;
    }
    process.waitForFinished(60000);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The text of the PDF (pages first to last, 0: all), laid out as printed.
inline QString PdfText(const std::filesystem::path& pdf, int first = 0, int last = 0) {
    QStringList args{QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    if (first > 0)
        args << QStringLiteral("-f") << QString::number(first) << QStringLiteral("-l")
             << QString::number(last);
    args << QString::fromStdString(pdf.string()) << QStringLiteral("-");
    return RunTool(QStringLiteral("pdftotext"), args).out;
}

inline int PdfPages(const std::filesystem::path& pdf) {
    const ToolRun run = RunTool(QStringLiteral("pdfinfo"), {QString::fromStdString(pdf.string())});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(run.out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Renders every page to PNG files in folder; the number of pictures made.
inline int RenderPages(const std::filesystem::path& pdf, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const ToolRun run = RunTool(
        QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-png"),
         QString::fromStdString(pdf.string()), QString::fromStdString((folder / "page").string())});
    if (run.exitCode != 0 || !run.err.isEmpty())
        return -1;
    int pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        pictures += entry.path().extension() == ".png" && std::filesystem::file_size(entry) > 0;
    return pictures;
}

// The demo eye (it drifts to the picture's left and beats back to its right), seconds long at
// 30 frames a second, as a WMV2 file; eyes 1 or 2.
inline bool WriteDemoRecording(const std::filesystem::path& path, double seconds, int eyes = 1) {
    const cv::Size size(320, 240);
    cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 30.0, size);
    if (!writer.isOpened())
        return false;
    DemoEyePainter painter(size, DemoScenario::Nystagmus, eyes);
    cv::Mat frame;
    for (int i = 0; i < static_cast<int>(seconds * 30); ++i) {
        painter.Paint(frame, i / 30.0);
        writer.write(frame);
    }
    writer.release();
    return true;
}

}  // namespace reporttest
