// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "analysis/analysisresult.h"
#include "analysis/livetrace.h"
#include "mainwindow/tracestrip.h"

// What the trace strip shows of an analysis: each eye's angles in degrees frame by frame, its
// fast phases, and the slow-phase velocity texts in the patient's terms.
TraceStripData TraceStripDataFrom(const AnalysisResult& result);

// "R-beating, SPV 8.2°/s" (the patient's side), or "no nystagmus".
QString SpvText(const SpvFigure& figure, bool mirrored);

// The live strip: the last seconds of the live pupils, newest at the right edge, on a grid of
// kLiveColumnsPerSecond columns a second.
inline constexpr int kLiveColumnsPerSecond = 60;
TraceStripData LiveTraceStripData(const LiveTrace& trace, const AnalysisSettings& settings);
