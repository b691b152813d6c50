// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/recordinglistmodel.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

// Without column fields, each column shows the field with its own number.
RecordingListModel::RecordingListModel(QStringList headers, QObject* parent)
    : RecordingListModel(std::move(headers), {}, parent) {}

RecordingListModel::RecordingListModel(QStringList headers, std::vector<int> columnFields,
                                       QObject* parent)
    : QAbstractTableModel(parent),
      m_headers(std::move(headers)),
      m_columnFields(std::move(columnFields)) {
    // Columns beyond the given fields get the field of their own number, capped at the path: with
    // five headers and none given, columns 0 to 4 show id, time, duration, memo and path.
    for (int c = static_cast<int>(m_columnFields.size()); c < m_headers.size(); ++c)
        m_columnFields.push_back(std::min(c, static_cast<int>(RecordingEntry::kPath)));
    // Fields past the header count are dropped, so the number of headers is the number of columns.
    m_columnFields.resize(static_cast<std::size_t>(m_headers.size()));
    // Every column starts left aligned; SetAlignment changes one at a time.
    m_alignments.assign(m_columnFields.size(), Qt::AlignLeft | Qt::AlignVCenter);
}

RecordingListModel* RecordingListModel::CreateAllList(QObject* parent) {
    auto* model = new RecordingListModel(
        {QStringLiteral("ID"), QStringLiteral("撮影日時"), QStringLiteral("時間"),
         QStringLiteral("メモ情報"), QStringLiteral("ファイルパス")},
        parent);
    // Column and field numbers are the same here, so the duration column is named by its field
    // number.
    model->SetAlignment(RecordingEntry::kDuration, Qt::AlignRight | Qt::AlignVCenter);
    return model;
}

RecordingListModel* RecordingListModel::CreateIdList(QObject* parent) {
    // Column 0 shows the time under an "ID" header that FillIdList replaces; column 1 shows the
    // path, with no header.
    return new RecordingListModel({QStringLiteral("ID"), QString()},
                                  {RecordingEntry::kTime, RecordingEntry::kPath}, parent);
}

RecordingListModel* RecordingListModel::CreateRefList(QObject* parent) {
    // Column 0 shows the memo, column 1 the path.
    return new RecordingListModel({QStringLiteral("参照眼振"), QString()},
                                  {RecordingEntry::kMemo, RecordingEntry::kPath}, parent);
}

int RecordingListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows or columns.
    return parent.isValid() ? 0 : Count();
}

int RecordingListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columnFields.size());
}

QVariant RecordingListModel::data(const QModelIndex& index, int role) const {
    // Invalid or out-of-range indexes get an empty variant instead of a read past the entries.
    if (!index.isValid() || index.row() >= Count() || index.column() >= columnCount())
        return {};
    const auto column = static_cast<std::size_t>(index.column());
    switch (role) {
        case Qt::DisplayRole:
        // The tooltip repeats the cell text. It is decoded from UTF-8 with its byte length, so an
        // embedded zero byte does not cut it short.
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
    // Only horizontal headers belong to the model; vertical ones and other roles go to the base
    // class.
    if (orientation == Qt::Horizontal && section >= 0 && section < m_headers.size()) {
        if (role == Qt::DisplayRole)
            return m_headers[section];
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(m_alignments[static_cast<std::size_t>(section)]);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void RecordingListModel::SetHeader(int column, const QString& text) {
    // Setting the same text again emits nothing.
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
    // Header alignment comes from the same array, so the header is told of the change too.
    emit headerDataChanged(Qt::Horizontal, column, column);
}

int RecordingListModel::ColumnField(int column) const {
    // -1 for a column that does not exist.
    return column >= 0 && column < columnCount() ? m_columnFields[static_cast<std::size_t>(column)]
                                                 : -1;
}

std::string RecordingListModel::Text(int row, int column) const {
    // Empty for a row or column out of range.
    if (row < 0 || row >= Count() || column < 0 || column >= columnCount())
        return {};
    return m_entries[static_cast<std::size_t>(row)].Field(
        m_columnFields[static_cast<std::size_t>(column)]);
}

void RecordingListModel::SetEntries(std::vector<RecordingEntry> entries) {
    // A reset, not row signals: views lose their persistent indexes, such as selection and current
    // row.
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

void RecordingListModel::InsertEntry(int row, RecordingEntry entry) {
    // The row is clamped: -3 inserts at the top, and a row past Count appends.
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
    // Fields out of range are ignored. The entry changes even when no column shows the field, as
    // the duration in the ID list, and then no signal is emitted.
    if (row < 0 || row >= Count() || field < 0 || field >= RecordingEntry::kFieldCount)
        return;
    m_entries[static_cast<std::size_t>(row)].Field(field) = std::move(text);
    for (int c = 0; c < columnCount(); ++c) {
        if (m_columnFields[static_cast<std::size_t>(c)] == field)
            emit dataChanged(index(row, c), index(row, c));
    }
}

void RecordingListModel::Clear() {
    // An empty model skips the reset, so its views keep their state.
    if (m_entries.empty())
        return;
    SetEntries({});
}

int RecordingListModel::FindPath(std::string_view path) const {
    // An empty path never matches, not even a row whose path is empty; otherwise the first row
    // with that path is returned, -1 when there is none.
    if (path.empty())
        return -1;
    for (int row = 0; row < Count(); ++row) {
        if (m_entries[static_cast<std::size_t>(row)].path == path)
            return row;
    }
    return -1;
}

namespace {
// A text's sort key: its first sixteen bytes past the bytes all rows share, big-endian in two
// numbers (zero-padded), decide nearly every comparison without touching the text itself.
struct SortKey {
    // Bytes 0 to 7 past the shared prefix, the first byte in the highest bits.
    std::uint64_t high;
    // Bytes 8 to 15, zero when the text is no longer than eight bytes.
    std::uint64_t low;
    const char* rest;    // the bytes past those sixteen
    std::uint32_t size;  // the text's bytes past the shared ones
    // The row the text came from: it orders equal texts and is what SortOrder returns.
    std::int32_t row;
};

// Reads up to eight bytes into a number that orders like the bytes: fewer than eight are padded
// with zero bytes, so "ab" gives 0x6162000000000000 on any host. memcpy allows any alignment and
// reads no more than available bytes.
std::uint64_t BigEndian8(const char* bytes, std::size_t available) {
    std::uint64_t value = 0;
    if (available >= 8) {
        std::memcpy(&value, bytes, 8);
    } else {
        unsigned char buffer[8] = {};
        std::memcpy(buffer, bytes, available);
        std::memcpy(&value, buffer, 8);
    }
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap64(value);
    return value;
}

// Example with shared 5 and text "2024-05-06 12:34": eleven bytes remain; high holds "05-06 12",
// low holds ":34" and five zero bytes, rest points at the end and size is 11.
SortKey KeyOf(std::string_view text, std::size_t shared, int row) {
    text.remove_prefix(shared);
    SortKey key{};
    key.high = BigEndian8(text.data(), text.size());
    key.low = text.size() > 8 ? BigEndian8(text.data() + 8, text.size() - 8) : 0;
    key.rest = text.data() + std::min<std::size_t>(text.size(), 16);
    key.size = static_cast<std::uint32_t>(text.size());
    key.row = row;
    return key;
}

// Past equal heads: the bytes after them, then the length (equal heads with nothing past them
// differ only by trailing zero bytes, so the shorter text is the smaller), then the row, so that
// equal texts keep their order either way.
template <bool kDescending>
[[gnu::noinline]] bool RestLess(const SortKey& a, const SortKey& b) {
    // Called only when both sizes exceed 16, so size - 16 cannot wrap.
    const int c =
        std::string_view(a.rest, a.size - 16).compare(std::string_view(b.rest, b.size - 16));
    if (c != 0)
        return (c < 0) != kDescending;
    // The row breaks ties in ascending order whether the sort is descending or not, so equal texts
    // keep their order.
    return a.size != b.size ? (a.size < b.size) != kDescending : a.row < b.row;
}

template <bool kDescending>
inline bool KeyLess(const SortKey& a, const SortKey& b) {
    // Comparing with != kDescending turns each less-than into greater-than for a descending sort.
    if (a.high != b.high)
        return (a.high < b.high) != kDescending;
    if (a.low != b.low)
        return (a.low < b.low) != kDescending;
    // With either text sixteen bytes or shorter, equal heads leave nothing more to compare. If the
    // sizes differ, the longer one has zero bytes there, so the shorter is smaller: "ab" comes
    // before "ab" followed by a zero byte.
    if (a.size > 16 && b.size > 16)
        return RestLess<kDescending>(a, b);
    return a.size != b.size ? (a.size < b.size) != kDescending : a.row < b.row;
}
}  // namespace

// Returns the old row for each new position: order[i] is the row whose entry goes to row i. Keys
// are built once per row, so most comparisons in std::sort compare two integers.
std::vector<int> RecordingListModel::SortOrder(int field, bool descending) const {
    const std::size_t count = m_entries.size();
    if (count == 0)
        return {};
    // The bytes every row shares in front (a folder, a century) tell nothing: they are skipped.
    // A guess from a few rows is checked in the pass that makes the keys, which is made again
    // with the true length only when some row does not share the guess.
    const std::string_view first = m_entries.front().Field(field);
    // The guess starts as the whole first text and only shrinks.
    std::size_t shared = first.size();
    for (std::size_t step = 0; step < 8; ++step) {
        // Eight rows spread evenly, first and last included: with 15 rows these are rows 0, 2, 4
        // and so on up to 14; with one row it is row 0 eight times.
        const std::string_view text = m_entries[(count - 1) * step / 7].Field(field);
        shared = static_cast<std::size_t>(
            std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shared),
                          text.begin(), text.end())
                .first -
            first.begin());
    }
    std::vector<SortKey> keys(count);
    for (;;) {
        std::size_t fewest = shared;
        for (std::size_t row = 0; row < count; ++row) {
            const std::string_view text = m_entries[row].Field(field);
            // A row that does not share the guess, including one shorter than it, records how much
            // it does share and gets no key in this pass.
            if (text.size() < shared || text.compare(0, shared, first.substr(0, shared)) != 0)
                fewest = std::min(
                    fewest, static_cast<std::size_t>(
                                std::mismatch(first.begin(),
                                              first.begin() + static_cast<std::ptrdiff_t>(shared),
                                              text.begin(), text.end())
                                    .first -
                                first.begin()));
            else
                keys[row] = KeyOf(text, shared, static_cast<int>(row));
        }
        // Every row shared the prefix, so every key was made; otherwise the whole pass runs again
        // with the smallest length found. Shared only shrinks, and at 0 every row matches, so the
        // loop ends.
        if (fewest == shared)
            break;
        shared = fewest;
    }
    // Lambdas, not function pointers: the comparison is inlined into the sort.
    if (descending)
        std::sort(keys.begin(), keys.end(),
                  [](const SortKey& a, const SortKey& b) { return KeyLess<true>(a, b); });
    else
        std::sort(keys.begin(), keys.end(),
                  [](const SortKey& a, const SortKey& b) { return KeyLess<false>(a, b); });
    std::vector<int> order(count);
    // keys is sorted, so its rows in sequence are the new order.
    for (std::size_t i = 0; i < count; ++i)
        order[i] = keys[i].row;
    return order;
}

void RecordingListModel::SortByColumn(int column, bool descending) {
    // The field shown in the column is sorted: in the ID list, column 0 sorts by time.
    if (column < 0 || column >= columnCount())
        return;
    const std::vector<int> order =
        SortOrder(m_columnFields[static_cast<std::size_t>(column)], descending);
    // Views are told before any entry moves, as a Qt layout change requires.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Row i takes the entry from row order[i]: follow each cycle once, moving in place.
    std::vector<bool> placed(order.size());
    for (std::size_t start = 0; start < order.size(); ++start) {
        // placed marks rows already filled, so no cycle is followed twice.
        if (placed[start])
            continue;
        // Example order [2,0,1]: held takes entry 0, row 0 gets entry 2, row 2 gets entry 1, and
        // row 1, whose source is the start, gets the held entry, giving 2, 0, 1.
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
    // The views' current and selected rows follow their entries.
    if (const QModelIndexList before = persistentIndexList(); !before.isEmpty()) {
        // newRowOf inverts order: for [2,0,1] it is [1,2,0], so an index on old row 0 moves to row
        // 1.
        std::vector<int> newRowOf(order.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            newRowOf[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& old : before)
            after.push_back(index(newRowOf[static_cast<std::size_t>(old.row())], old.column()));
        // Columns stay as they were; only rows are remapped.
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
