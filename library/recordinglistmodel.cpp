// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/recordinglistmodel.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

RecordingListModel::RecordingListModel(QStringList headers, QObject* parent)
    : RecordingListModel(std::move(headers), {}, parent) {}

RecordingListModel::RecordingListModel(QStringList headers, std::vector<int> columnFields,
                                       QObject* parent)
    : QAbstractTableModel(parent),
      m_headers(std::move(headers)),
      m_columnFields(std::move(columnFields)) {
    for (int c = static_cast<int>(m_columnFields.size()); c < m_headers.size(); ++c)
        m_columnFields.push_back(std::min(c, static_cast<int>(RecordingEntry::kPath)));
    m_columnFields.resize(static_cast<std::size_t>(m_headers.size()));
    m_alignments.assign(m_columnFields.size(), Qt::AlignLeft | Qt::AlignVCenter);
}

RecordingListModel* RecordingListModel::CreateAllList(QObject* parent) {
    auto* model = new RecordingListModel(
        {QStringLiteral("ID"), QStringLiteral("撮影日時"), QStringLiteral("時間"),
         QStringLiteral("メモ情報"), QStringLiteral("ファイルパス")},
        parent);
    model->SetAlignment(RecordingEntry::kDuration, Qt::AlignRight | Qt::AlignVCenter);
    return model;
}

RecordingListModel* RecordingListModel::CreateIdList(QObject* parent) {
    return new RecordingListModel({QStringLiteral("ID"), QString()},
                                  {RecordingEntry::kTime, RecordingEntry::kPath}, parent);
}

RecordingListModel* RecordingListModel::CreateRefList(QObject* parent) {
    return new RecordingListModel({QStringLiteral("参照眼振"), QString()},
                                  {RecordingEntry::kMemo, RecordingEntry::kPath}, parent);
}

int RecordingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int RecordingListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columnFields.size());
}

QVariant RecordingListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count() || index.column() >= columnCount())
        return {};
    const auto column = static_cast<std::size_t>(index.column());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: {
            const std::string& text =
                m_entries[static_cast<std::size_t>(index.row())].Field(m_columnFields[column]);
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(m_alignments[column]);
        default:
            return {};
    }
}

QVariant RecordingListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section >= 0 && section < m_headers.size()) {
        if (role == Qt::DisplayRole)
            return m_headers[section];
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(m_alignments[static_cast<std::size_t>(section)]);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void RecordingListModel::SetHeader(int column, const QString& text) {
    if (column < 0 || column >= m_headers.size() || m_headers[column] == text)
        return;
    m_headers[column] = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

QString RecordingListModel::Header(int column) const {
    return column >= 0 && column < m_headers.size() ? m_headers[column] : QString();
}

void RecordingListModel::SetAlignment(int column, Qt::Alignment alignment) {
    if (column < 0 || column >= columnCount())
        return;
    m_alignments[static_cast<std::size_t>(column)] = alignment;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

int RecordingListModel::ColumnField(int column) const {
    return column >= 0 && column < columnCount() ? m_columnFields[static_cast<std::size_t>(column)]
                                                 : -1;
}

std::string RecordingListModel::Text(int row, int column) const {
    if (row < 0 || row >= Count() || column < 0 || column >= columnCount())
        return {};
    return m_entries[static_cast<std::size_t>(row)].Field(
        m_columnFields[static_cast<std::size_t>(column)]);
}

void RecordingListModel::SetEntries(std::vector<RecordingEntry> entries) {
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

void RecordingListModel::InsertEntry(int row, RecordingEntry entry) {
    row = std::clamp(row, 0, Count());
    beginInsertRows(QModelIndex(), row, row);
    m_entries.insert(m_entries.begin() + row, std::move(entry));
    endInsertRows();
}

void RecordingListModel::RemoveEntry(int row) {
    if (row < 0 || row >= Count())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_entries.erase(m_entries.begin() + row);
    endRemoveRows();
}

void RecordingListModel::SetField(int row, int field, std::string text) {
    if (row < 0 || row >= Count() || field < 0 || field >= RecordingEntry::kFieldCount)
        return;
    m_entries[static_cast<std::size_t>(row)].Field(field) = std::move(text);
    for (int c = 0; c < columnCount(); ++c) {
        if (m_columnFields[static_cast<std::size_t>(c)] == field)
            emit dataChanged(index(row, c), index(row, c));
    }
}

void RecordingListModel::Clear() {
    if (m_entries.empty())
        return;
    SetEntries({});
}

int RecordingListModel::FindPath(std::string_view path) const {
    if (path.empty())
        return -1;
    for (int row = 0; row < Count(); ++row) {
        if (m_entries[static_cast<std::size_t>(row)].path == path)
            return row;
    }
    return -1;
}

void RecordingListModel::SortByColumn(int column, bool descending) {
    if (column < 0 || column >= columnCount())
        return;
    const int field = m_columnFields[static_cast<std::size_t>(column)];
    // Comparing texts costs more than sorting: the bytes all rows share in front (a folder, a
    // century) are skipped, the next eight are packed into a number that decides nearly every
    // comparison, and the row breaks ties, so an unstable sort keeps equal texts in order.
    std::string_view common;
    if (!m_entries.empty()) {
        common = m_entries.front().Field(field);
        for (const RecordingEntry& e : m_entries) {
            const std::string_view text = e.Field(field);
            std::size_t same = 0;
            const std::size_t most = std::min(common.size(), text.size());
            while (same < most && common[same] == text[same])
                ++same;
            common = common.substr(0, same);
        }
    }
    struct Key {
        std::uint64_t head;     // its first eight bytes, big-endian, zero-padded
        std::string_view text;  // the text past the shared bytes
        int row;
    };
    std::vector<Key> keys;
    keys.reserve(m_entries.size());
    for (std::size_t row = 0; row < m_entries.size(); ++row) {
        const std::string_view text =
            std::string_view(m_entries[row].Field(field)).substr(common.size());
        std::uint64_t head = 0;
        for (std::size_t i = 0; i < 8; ++i)
            head = head << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
        keys.push_back({head, text, static_cast<int>(row)});
    }
    const auto less = [](const Key& a, const Key& b) {
        if (a.head != b.head)
            return a.head < b.head;
        if (const int c = a.text.compare(b.text); c != 0)
            return c < 0;
        return a.row < b.row;
    };
    if (descending)
        std::sort(keys.begin(), keys.end(), [&less](const Key& a, const Key& b) {
            if (a.head != b.head || a.text != b.text)
                return less(b, a);
            return a.row < b.row;
        });
    else
        std::sort(keys.begin(), keys.end(), less);
    std::vector<int> order(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        order[i] = keys[i].row;
    keys.clear();

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRowOf(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        newRowOf[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
    // Row i takes the entry from row order[i]: follow each cycle once, moving in place.
    std::vector<bool> placed(order.size());
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (placed[start])
            continue;
        RecordingEntry held = std::move(m_entries[start]);
        std::size_t row = start;
        while (true) {
            placed[row] = true;
            const auto from = static_cast<std::size_t>(order[row]);
            if (from == start) {
                m_entries[row] = std::move(held);
                break;
            }
            m_entries[row] = std::move(m_entries[from]);
            row = from;
        }
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before)
        after.push_back(index(newRowOf[static_cast<std::size_t>(old.row())], old.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
