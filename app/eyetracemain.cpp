// SPDX-License-Identifier: GPL-3.0-or-later
// kiravo-eyetrace: the eye analysis of a video file from the command line, and the examination
// report of recordings.
#include <QGuiApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/eyetrace.h"
#include "report/reportcommand.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!IsReportCommand(args))
        return RunEyeTrace(argc, argv, stdout, stderr);
    // The report draws text and pictures but shows no window: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RunReportCommand(args, stderr);
}
