// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;
class BackupJob;
class ListRebuildJob;

// The backup's progress (dialog 171): the date, how many files were handled ("local(all):") and
// how many copied ("to remote:"), a blinking star while it runs and "done !" at the end. Closing
// it does not stop the copy: the backup finishes in the background.
class Trans : public QDialog {
    Q_OBJECT

public:
    enum : int {
        kDate = 1022,
        kTitle = 1023,
        kFirstLabel = 1024,
        kFirstCount = 1025,
        kSecondLabel = 1026,
        kSecondCount = 1027,
        kStatus = 1028,
    };

    Trans(BackupJob& job, QWidget* parent = nullptr);

    // Set by the caller before exec().
    QString m_title;                   // "<BackUp> from local to remote"
    QString m_dateKey;                 // up to 19 bytes
    std::vector<std::string> m_files;  // the recordings to copy
    std::filesystem::path m_folder;    // the backup folder

    QWidget* Control(int id) const;
    QString Text(int id) const;
    // One tick of the 100 ms timer (public so tests can step it).
    void OnTimer();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void SetText(int id, const QString& text);

    BackupJob& m_job;
    QTimer* m_timer = nullptr;
    QPushButton* m_button = nullptr;
    bool m_initialised = false;
    bool m_finalShown = false;
    int m_ticks = 0;
};

// The list rebuild (dialog 175): the first OK starts it and the line below the message counts the
// files listed every 200 ms; OK again, once it is done, closes the dialog. Cancel stops a rebuild
// under way and keeps the old list.
class CMakeDB : public QDialog {
    Q_OBJECT

public:
    enum : int { kMessage = 1025, kProgress = 1026 };

    CMakeDB(ListRebuildJob& job, std::filesystem::path folder, std::filesystem::path listFile,
            QWidget* parent = nullptr);

    QString m_message;   // set by the caller
    QString m_progress;  // set by the timer
    bool m_firstPress = true;

    QWidget* Control(int id) const;
    void OnTimer();

public slots:
    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    ListRebuildJob& m_job;
    std::filesystem::path m_folder;
    std::filesystem::path m_listFile;
    QLabel* m_messageLabel = nullptr;
    QLabel* m_progressLabel = nullptr;
    QPushButton* m_ok = nullptr;
    QTimer* m_timer = nullptr;
};
