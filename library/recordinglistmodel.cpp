#include "library/recordinglistmodel.h"

RecordingListModel::RecordingListModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), m_headers(std::move(headers)) {}

int RecordingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

int RecordingListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant RecordingListModel::data(const QModelIndex&, int) const {
    return {};
}

QVariant RecordingListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_headers.size())
        return m_headers[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

RecordingListModel* RecordingListModel::CreateAllList(QObject* parent) {
    return new RecordingListModel({QStringLiteral("ID"), QStringLiteral("撮影日時"),
                                   QStringLiteral("時間"), QStringLiteral("メモ情報"),
                                   QStringLiteral("ファイルパス")},
                                  parent);
}

RecordingListModel* RecordingListModel::CreateIdList(QObject* parent) {
    return new RecordingListModel({QStringLiteral("ID"), QString()}, parent);
}

RecordingListModel* RecordingListModel::CreateRefList(QObject* parent) {
    return new RecordingListModel({QStringLiteral("参照眼振"), QString()}, parent);
}
