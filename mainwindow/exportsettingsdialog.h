// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include "settings/exportsettings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// The export settings: the clinic's name, the UID root, the PACS (AE title, host, port), this
// workstation's AE title and whether every recording is sent when it stops. OK takes the values
// only when they are valid; otherwise the dialog stays open and says what is wrong. UI thread.
class ExportSettingsDialog : public QDialog {
    Q_OBJECT

public:
    ExportSettingsDialog(const ExportSettings& settings, QWidget* parent = nullptr);

    // The values as entered (valid once the dialog was accepted).
    ExportSettings Values() const;
    // "" when the values entered can be kept, otherwise what is wrong.
    QString Problem() const;

    void accept() override;

private:
    ExportSettings m_original;  // keeps what the dialog does not show
    QLineEdit* m_clinic = nullptr;
    QLineEdit* m_uidRoot = nullptr;
    QLineEdit* m_pacsAeTitle = nullptr;
    QLineEdit* m_pacsHost = nullptr;
    QSpinBox* m_pacsPort = nullptr;
    QLineEdit* m_ownAeTitle = nullptr;
    QCheckBox* m_sendOnStop = nullptr;
    QLabel* m_problem = nullptr;
};
