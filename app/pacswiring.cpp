// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/kiravo2dlg.h"

#include <QItemSelectionModel>
#include <QTableView>

#include <filesystem>
#include <set>
#include <system_error>

#include "app/commandids.h"
#include "app/pacsconverter.h"
#include "library/listactions.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/exportsettingsdialog.h"
#include "mainwindow/pacsjobsdialog.h"
#include "pacs/outbox.h"
#include "platform/filejobs.h"
#include "platform/messageseam.h"
#include "report/reportcontent.h"
#include "settings/exportsettings.h"
#include "video/playbackcontroller.h"

void CKiravo2Dlg::StartPacsOutbox() {
    if (m_outbox)
        return;
    m_outbox = new Outbox(m_startFolder / kOutboxFolderName, PacsConverter(m_startFolder),
                          OutboxOptions{}, this);
    // What was sent, what waits and why, in the status line (from the outbox's thread).
    connect(m_outbox, &Outbox::StatusChanged, this, [](const QString& text) {
        if (!text.isEmpty())
            ShowStatus(text.toStdString());
    });
    if (const std::string problem = m_outbox->Start(); !problem.empty())
        ShowStatus(problem);
}

void CKiravo2Dlg::StopPacsOutbox() {
    if (m_outbox)
        m_outbox->Stop();
}

std::string CKiravo2Dlg::PacsDestination(PacsAddress& address) {
    ExportSettings settings = LoadExportSettings(m_startFolder);
    address = PacsAddressFromSettings(settings);
    if (std::string problem = PacsAddressProblem(address); !problem.empty())
        return problem;
    // The first export makes the workstation's UID root, kept from then on.
    if (settings.uidRoot.empty()) {
        settings.uidRoot = NewUuidUidRoot();
        if (std::string problem = SaveExportSettings(m_startFolder, settings); !problem.empty())
            return problem;
    }
    return {};
}

void CKiravo2Dlg::SendToPacs(int) {
    std::vector<std::string> paths;
    if (m_mode == 3) {
        if (QTableView* list = ListView(ctl::kAllListView); list && list->selectionModel()) {
            std::set<int> rows;
            for (const QModelIndex& index : list->selectionModel()->selectedRows())
                rows.insert(index.row());
            for (const int row : rows)
                if (row >= 0 && row < AllListModel()->Count())
                    paths.push_back(AllListModel()->Entry(row).path);
        }
        if (paths.empty() && !Lists().m_allListPath.empty())
            paths.push_back(Lists().m_allListPath);
    } else if (m_mode == 2 && !m_playback->SelectedPath().empty()) {
        const std::string reviewed = m_playback->SelectedPath();
        paths.push_back(reviewed);
        // The patient's report of that day goes with it, in the same study, once it is made.
        const QDateTime start = RecordingStart(reviewed);
        const std::string id = RecordingId(reviewed);
        if (start.isValid() && !id.empty()) {
            const std::filesystem::path report = ReportsFolderFor(m_library->SaveFolderPath()) /
                                                 ReportFileName(id, start.date(), QDateTime());
            std::error_code ec;
            if (std::filesystem::is_regular_file(report, ec))
                paths.push_back(report.string());
        }
    }
    if (paths.empty()) {
        ShowMessage(kNoFileSelectedText);
        return;
    }
    PacsAddress address;
    if (const std::string problem = PacsDestination(address); !problem.empty()) {
        ShowMessage(problem);
        return;
    }
    StartPacsOutbox();
    for (const std::string& path : paths) {
        std::string error;
        if (m_outbox->Add({path}, address, &error).empty()) {
            ShowMessage(error);
            return;
        }
    }
    // Refused jobs go again with the rest, to the address now set.
    m_outbox->Retry({}, &address);
}

void CKiravo2Dlg::SendRecordingOnStop(const std::string& path) {
    if (!LoadExportSettings(m_startFolder).sendOnStop)
        return;
    PacsAddress address;
    if (const std::string problem = PacsDestination(address); !problem.empty()) {
        ShowStatus(problem);
        return;
    }
    // Behind the file jobs posted before (the re-timing of this recording), so that the file
    // sent is the one that stays.
    m_fileJobs->Post([](const std::atomic<bool>&) { return std::string(); },
                     [this, path, address](const std::string&) {
                         StartPacsOutbox();
                         std::string error;
                         if (m_outbox->Add({path}, address, &error).empty())
                             ShowStatus(error);
                     });
}

void CKiravo2Dlg::EditExportSettings(int) {
    ExportSettingsDialog dialog(LoadExportSettings(m_startFolder), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (const std::string problem = SaveExportSettings(m_startFolder, dialog.Values());
        !problem.empty())
        ShowMessage(problem);
}

namespace {
std::vector<PacsJobRow> PacsJobRows(const std::vector<OutboxJob>& jobs) {
    std::vector<PacsJobRow> rows;
    for (const OutboxJob& job : jobs)
        rows.push_back({job.id, job.Name(), job.state == OutboxJob::State::Refused, job.reason});
    return rows;
}
}  // namespace

void CKiravo2Dlg::ShowPacsJobs(int) {
    StartPacsOutbox();
    PacsJobsDialog dialog(this);
    const auto refresh = [this, &dialog] { dialog.SetJobs(PacsJobRows(m_outbox->Jobs())); };
    refresh();
    // The outbox tells from its thread; the rows follow on this one while the dialog is open.
    connect(m_outbox, &Outbox::StatusChanged, &dialog, refresh);
    connect(&dialog, &PacsJobsDialog::RetryAsked, this, [this, refresh](const QStringList& ids) {
        // To the PACS now set, as a send would; to their own where the settings name none.
        PacsAddress address;
        const bool set = PacsDestination(address).empty();
        for (const QString& id : ids)
            m_outbox->Retry(id.toStdString(), set ? &address : nullptr);
        refresh();
    });
    connect(&dialog, &PacsJobsDialog::DropAsked, this, [this, refresh](const QStringList& ids) {
        for (const QString& id : ids)
            if (const std::string problem = m_outbox->Drop(id.toStdString()); !problem.empty())
                ShowMessage(problem);
        refresh();
    });
    dialog.exec();
}
