// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// "kiravo-eyetrace --report FILE.pdf VIDEO...": the examination report of the recordings, as the
// window makes it. The settings (analysis, clinic) are read from the current folder, as the
// program reads them from its own; analyses come from the program's cache.

// True when the arguments ask for a report (the first argument is --report).
bool IsReportCommand(const std::vector<std::string>& args);
// Runs it (a QGuiApplication must exist), telling progress and failures on err: 0 done, 1 the
// report could not be written, 2 wrong arguments.
int RunReportCommand(const std::vector<std::string>& args, std::FILE* err);
