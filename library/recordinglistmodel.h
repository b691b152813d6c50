#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <string>
#include <vector>

// The five texts of one recording.
struct RecordingEntry {
    std::string id;
    std::string time;
    std::string duration;
    std::string memo;
    std::string path;
};

// One list view's rows (being built out).
class RecordingListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    RecordingListModel(QStringList headers, QObject* parent = nullptr);
    static RecordingListModel* CreateAllList(QObject* parent);
    static RecordingListModel* CreateIdList(QObject* parent);
    static RecordingListModel* CreateRefList(QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList m_headers;
    std::vector<RecordingEntry> m_entries;
};
