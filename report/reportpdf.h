// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <filesystem>
#include <string>

#include "report/reportcontent.h"

class QPagedPaintDevice;

// The examination report drawn with Qt's painter: a header, a summary table and a section per
// recording (still, trace plot, SPV per window), on A4 pages with their numbers. A block is never
// split by a page break: a table goes on under its header on the next page.

// Draws on device (a PDF writer or a printer); false when the device could not be painted on.
// Pages: the number of pages drawn.
bool PaintReport(QPagedPaintDevice& device, const ReportContent& content, int* pages = nullptr);
// The report as the bytes of a PDF file; empty on failure.
QByteArray ReportPdfBytes(const ReportContent& content, int* pages = nullptr);
// Writes the report to target (its folder made when missing) through a temporary file renamed
// into place, so a failure leaves no partial file; "" or the reason.
std::string WriteReportPdf(const std::filesystem::path& target, const ReportContent& content,
                           int* pages = nullptr);
