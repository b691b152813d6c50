// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/pacsjobsdialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Shows the outbox jobs in a three-column table whose every cell also carries its job's id under
// kIdRole. SetJobs rebuilds all rows and reselects rows by id, so a chosen job stays chosen even
// if its row moves. Retry and Drop only emit the ids chosen at that moment; the owner acts and
// then calls SetJobs again. UpdateButtons runs on each selection change, so both buttons are
// enabled only while at least one row is selected.
enum Column { kNameColumn, kStateColumn, kReasonColumn, kColumns };
constexpr int kIdRole = Qt::UserRole;
}  // namespace

// The table is created without a parent and becomes the dialog's child once the layout below takes
// it.
PacsJobsDialog::PacsJobsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("PACS: jobs not yet sent"));
    m_table = new QTableWidget(0, kColumns);
    m_table->setObjectName(QStringLiteral("jobs"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Files"), QStringLiteral("State"), QStringLiteral("Reason")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(true);

    m_retry = new QPushButton(QStringLiteral("Retry"));
    m_retry->setObjectName(QStringLiteral("retry"));
    m_drop = new QPushButton(QStringLiteral("Drop"));
    m_drop->setObjectName(QStringLiteral("drop"));
    m_drop->setToolTip(QStringLiteral("The job's files go to the trash"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->addButton(m_retry, QDialogButtonBox::ActionRole);
    buttons->addButton(m_drop, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &PacsJobsDialog::reject);
    // The ids are read when the button is clicked, so the signal carries the selection as it is at
    // that moment.
    connect(m_retry, &QPushButton::clicked, this, [this] { emit RetryAsked(SelectedIds()); });
    connect(m_drop, &QPushButton::clicked, this, [this] { emit DropAsked(SelectedIds()); });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PacsJobsDialog::UpdateButtons);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(buttons);
    resize(720, 320);
    // The table starts empty, so this call leaves Retry and Drop disabled until a row is chosen.
    UpdateButtons();
}

void PacsJobsDialog::SetJobs(const std::vector<PacsJobRow>& jobs) {
    // The chosen ids are read before the rows are replaced, because rows refer to positions. For
    // example, with "a" and "c" chosen and new jobs a and b, only a's row is selected again.
    const QStringList chosen = SelectedIds();
    const QSet<QString> keep(chosen.begin(), chosen.end());
    // A row now holding a different job must not keep its old selection.
    m_table->clearSelection();
    m_table->setRowCount(static_cast<int>(jobs.size()));
    for (int row = 0; row < static_cast<int>(jobs.size()); ++row) {
        const PacsJobRow& job = jobs[static_cast<std::size_t>(row)];
        const QString id = QString::fromStdString(job.id);
        const QString texts[kColumns] = {
            QString::fromStdString(job.name),
            job.refused ? QStringLiteral("refused") : QStringLiteral("waiting"),
            QString::fromStdString(job.reason)};
        for (int column = 0; column < kColumns; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            // Every cell gets the id, but SelectedIds reads only the name column's copy.
            item->setData(kIdRole, id);
            item->setToolTip(texts[column]);
            m_table->setItem(row, column, item);
        }
        // Rows selects the whole row, as the selection behaviour does for a click.
        if (keep.contains(id))
            m_table->selectionModel()->select(
                m_table->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    m_table->resizeColumnToContents(kNameColumn);
    m_table->resizeColumnToContents(kStateColumn);
    UpdateButtons();
}

QStringList PacsJobsDialog::SelectedIds() const {
    QStringList ids;
    // Rows are scanned top to bottom, so the ids come in the list's order, not the order they were
    // clicked.
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (m_table->selectionModel()->isRowSelected(row, QModelIndex()))
            ids << m_table->item(row, kNameColumn)->data(kIdRole).toString();
    return ids;
}

void PacsJobsDialog::UpdateButtons() {
    const bool any = m_table->selectionModel()->hasSelection();
    m_retry->setEnabled(any);
    m_drop->setEnabled(any);
}
