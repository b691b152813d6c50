#pragma once

#include "analysis/analysisresult.h"
#include "mainwindow/tracestrip.h"

// What the trace strip shows of an analysis: each eye's angles in degrees frame by frame, its
// fast phases, and the slow-phase velocity texts in the patient's terms.
TraceStripData TraceStripDataFrom(const AnalysisResult& result);

// "R-beating, SPV 8.2°/s" (the patient's side), or "no nystagmus".
QString SpvText(const SpvFigure& figure, bool mirrored);
