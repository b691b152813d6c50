// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QStringList>

#include <string>
#include <vector>

class QPushButton;
class QTableWidget;

// One job of the outbox as the dialog shows it.
struct PacsJobRow {
    std::string id;
    std::string name;  // the source files' names
    bool refused = false;
    std::string reason;  // why it waits or was refused ("" before its first try)
};

// The jobs waiting in the outbox and those the PACS refused, each with its reason; "Retry" sends
// the chosen ones again now, "Drop" gives them up (their folders go to the trash). The dialog
// only asks: whoever owns the outbox acts and hands it the jobs anew. UI thread.
class PacsJobsDialog : public QDialog {
    Q_OBJECT

public:
    explicit PacsJobsDialog(QWidget* parent = nullptr);

    // Shows jobs; the rows chosen stay chosen where their jobs are still there.
    void SetJobs(const std::vector<PacsJobRow>& jobs);
    // The ids of the chosen rows, in the list's order.
    QStringList SelectedIds() const;

signals:
    void RetryAsked(const QStringList& ids);
    void DropAsked(const QStringList& ids);

private:
    void UpdateButtons();

    QTableWidget* m_table = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_drop = nullptr;
};
