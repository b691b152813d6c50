// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

#include "library/recordingentry.h"

// The rows of one list view. Every row holds a whole entry; the columns show some of its fields
// (the list of all recordings all five, the ID list the time and the path, the reference list the
// memo and the path). The list of all recordings is the only store of recordings while the
// program runs; the list file is its copy on disk.
class RecordingListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Columns show the fields 0, 1, ... in order.
    explicit RecordingListModel(QStringList headers, QObject* parent = nullptr);
    // Column c shows field columnFields[c] of the entry.
    RecordingListModel(QStringList headers, std::vector<int> columnFields,
                       QObject* parent = nullptr);

    // The three lists of the main window with their columns.
    static RecordingListModel* CreateAllList(QObject* parent);
    static RecordingListModel* CreateIdList(QObject* parent);
    static RecordingListModel* CreateRefList(QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetHeader(int column, const QString& text);
    QString Header(int column) const;
    void SetAlignment(int column, Qt::Alignment alignment);
    int ColumnField(int column) const;

    const std::vector<RecordingEntry>& Entries() const { return m_entries; }
    int Count() const { return static_cast<int>(m_entries.size()); }
    const RecordingEntry& Entry(int row) const { return m_entries.at(static_cast<size_t>(row)); }
    // The text of a column of a row as the view shows it (empty outside the list).
    std::string Text(int row, int column) const;

    void SetEntries(std::vector<RecordingEntry> entries);
    void InsertEntry(int row, RecordingEntry entry);
    void AppendEntry(RecordingEntry entry) { InsertEntry(Count(), std::move(entry)); }
    void RemoveEntry(int row);
    void SetField(int row, int field, std::string text);
    void Clear();

    // The first row of exactly that path, or -1 (an empty path names no row).
    int FindPath(std::string_view path) const;

    // Orders the rows by the bytes of one column's texts (no locale, no numbers): IDs and times
    // have fixed widths, so they come out in numeric and time order. Equal texts keep their order.
    void SortByColumn(int column, bool descending);
    // The rows in the order SortByColumn gives them for a field: order[i] is the row that goes
    // to row i.
    std::vector<int> SortOrder(int field, bool descending) const;

private:
    QStringList m_headers;
    std::vector<int> m_columnFields;
    std::vector<Qt::Alignment> m_alignments;
    std::vector<RecordingEntry> m_entries;
};
