// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of the examination report: which recordings it holds (the reviewed patient's
// day, or the lists' selection), the job that measures them and writes the PDF into the reports
// folder, and what follows: the desktop's PDF viewer, or the system's print dialog.
#include "app/kiravo2dlg.h"

#include <QItemSelectionModel>
#include <QPrinter>
#include <QTableView>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "analysis/analysisresult.h"
#include "analysis/analysissettings.h"
#include "app/commandids.h"
#include "library/listactions.h"
#include "library/listfile.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "platform/atomicfile.h"
#include "platform/guiseams.h"
#include "platform/messageseam.h"
#include "report/reportcontent.h"
#include "report/reportjob.h"
#include "report/reportpdf.h"
#include "settings/exportsettings.h"
#include "video/playbackcontroller.h"

namespace fs = std::filesystem;

namespace {
// StartReport shows this while the one ReportJob is still running: a second report is refused, not
// queued.
constexpr char kReportRunningText[] = "A report is being made. Make the next one when it is done.";
constexpr char kNoRecordingToReportText[] = "There is no recording to put in a report.";

// Stable, so recordings whose starts compare equal keep the order the list gave them; StartReport
// names the PDF after the first one.
void SortByStart(std::vector<ReportSource>& recordings) {
    std::stable_sort(recordings.begin(), recordings.end(),
                     [](const ReportSource& a, const ReportSource& b) {
                         return RecordingStart(a.file) < RecordingStart(b.file);
                     });
}
}  // namespace

// The timer is started by StartReport and stopped by OnReportFinished. The 100LL keeps the product
// in long long, and the division truncates: 3 of 8 done shows 37 %.
void CKiravo2Dlg::CreateReportJob() {
    m_report = new ReportJob(AnalysisCache(AnalysisCache::DefaultFolder()), this);
    m_jobs.push_back(m_report);
    connect(m_report, &Job::Finished, this, [this] { OnReportFinished(); });
    m_reportProgress.setInterval(500);
    connect(&m_reportProgress, &QTimer::timeout, this, [this] {
        const JobProgress p = m_report->Progress();
        if (p.total > 0)
            ShowStatus("Making the report: " + std::to_string(100LL * p.done / p.total) + " %");
    });
}

// Keeps the current patient's existing, non-reference recordings that have a valid start, then
// only those of one day, sorted by start.
std::vector<ReportSource> CKiravo2Dlg::PatientDayRecordings() const {
    const std::string id = IdKey(m_currentId);
    std::vector<ReportSource> all;
    for (int row = 0; row < AllListModel()->Count(); ++row) {
        const RecordingEntry& entry = AllListModel()->Entry(row);
        if (entry.IsReference() || RecordingId(entry.path) != id ||
            !RecordingStart(entry.path).isValid() || !IsExistingFile(entry.path))
            continue;
        all.push_back({entry.path, entry.memo});
    }
    // The day of the recording under review, or else the patient's last day.
    const std::string reviewed = m_playback->SelectedPath();
    // A reviewed recording of another patient gives no day here, so the loop below takes the
    // latest start date among the patient's recordings.
    QDate day = RecordingId(reviewed) == id ? RecordingStart(reviewed).date() : QDate();
    if (!day.isValid())
        for (const ReportSource& source : all)
            day = std::max(day, RecordingStart(source.file).date());
    // With no candidates the day stays unset and the result is empty, which StartReport answers
    // with kNoRecordingToReportText.
    std::erase_if(all,
                  [&day](const ReportSource& s) { return RecordingStart(s.file).date() != day; });
    SortByStart(all);
    return all;
}

// Only in review; the print command sends the finished report to the print dialog instead of the
// PDF viewer.
void CKiravo2Dlg::ReportOfPatient(int id) {
    if (m_mode != 2)
        return;
    StartReport(PatientDayRecordings(), false, id == cmd::kPrintReportCommand);
}

// kIdReport takes the ID list's selection, any other command the all-recordings list's; rows past
// the model's count and files no longer on disk are skipped.
void CKiravo2Dlg::ReportOfSelection(int id) {
    QTableView* view = ListView(id == cmd::kIdReport ? ctl::kIdList : ctl::kAllListView);
    const auto* model = static_cast<const RecordingListModel*>(view->model());
    std::vector<ReportSource> recordings;
    for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
        if (index.row() >= model->Count())
            continue;
        const RecordingEntry& entry = model->Entry(index.row());
        if (IsExistingFile(entry.path))
            recordings.push_back({entry.path, entry.memo});
    }
    SortByStart(recordings);
    StartReport(std::move(recordings), true, false);
}

// Clinic name and analysis settings are read afresh for each report. The output is named after the
// first (earliest) recording, falling back to the current patient ID and today's date.
bool CKiravo2Dlg::StartReport(std::vector<ReportSource> recordings, bool selection, bool print) {
    if (m_report->Running()) {
        ShowMessage(kReportRunningText);
        return false;
    }
    if (recordings.empty()) {
        ShowMessage(kNoRecordingToReportText);
        return false;
    }
    ReportRequest request;
    request.recordings = std::move(recordings);
    request.header.clinicName = LoadExportSettings(m_startFolder).clinicName;
    request.settings = LoadAnalysisSettings(m_startFolder);
    const fs::path first = request.recordings.front().file;
    const QDateTime start = RecordingStart(first);
    std::string id = RecordingId(first);
    if (id.empty())
        id = IdKey(m_currentId);
    // A selection passes its first recording's start time to ReportFileName; the patient's day
    // passes an empty QDateTime.
    request.output = ReportsFolderFor(m_library->SaveFolderPath()) /
                     ReportFileName(id, start.isValid() ? start.date() : QDate::currentDate(),
                                    selection ? start : QDateTime());
    const std::size_t count = request.recordings.size();
    // Set before Start because OnReportFinished reads it to choose between printing and viewing.
    m_printReport = print;
    if (!m_report->Start(std::move(request)))
        return false;
    ShowStatus("Making the report of " + std::to_string(count) +
               (count == 1 ? " recording" : " recordings"));
    m_reportProgress.start();
    return true;
}

// A cancelled job ends silently; a failed one names the intended path.
void CKiravo2Dlg::OnReportFinished() {
    m_reportProgress.stop();
    if (m_report->Cancelled())
        return;
    const std::string path = m_report->Request().output.string();
    if (const std::string error = m_report->Error(); !error.empty()) {
        ShowMessage("The report could not be written to " + path + ": " + error);
        return;
    }
    ShowStatus("Report written: " + path);
    if (m_printReport) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setDocName(QString::fromStdString(fs::path(path).filename().string()));
        // Printing paints the job's content directly rather than the PDF; if the print dialog is
        // declined, nothing is shown and the written PDF stays.
        if (AskToPrint(this, printer) && !PaintReport(printer, m_report->Content()))
            ShowMessage("The report could not be printed.");
        return;
    }
    if (!OpenWithDesktop(QUrl::fromLocalFile(QString::fromStdString(path))))
        ShowMessage("The report was written to " + path + ", but no PDF viewer could open it.");
}
