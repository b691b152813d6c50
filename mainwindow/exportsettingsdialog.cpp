// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/exportsettingsdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// Makes a line edit that starts with text and carries name as its objectName. maxLength caps what
// typing or pasting can put in, for example 16 characters for the AE titles.
QLineEdit* Field(const std::string& text, const char* name, int maxLength) {
    auto* field = new QLineEdit(QString::fromStdString(text));
    field->setObjectName(QString::fromLatin1(name));
    field->setMaxLength(maxLength);
    return field;
}

// Leading and trailing white space is dropped before a value is kept or checked, so a field of
// only spaces counts as empty.
std::string Trimmed(const QLineEdit* field) {
    return field->text().trimmed().toStdString();
}
}  // namespace

ExportSettingsDialog::ExportSettingsDialog(const ExportSettings& settings, QWidget* parent)
    : QDialog(parent), m_original(settings) {
    setWindowTitle(QStringLiteral("Export settings"));
    m_clinic = Field(settings.clinicName, "clinicName", 200);
    m_uidRoot = Field(settings.uidRoot, "uidRoot", 50);
    m_uidRoot->setPlaceholderText(QStringLiteral("made at the first export"));
    m_pacsAeTitle = Field(settings.pacsAeTitle, "pacsAeTitle", 16);
    m_pacsHost = Field(settings.pacsHost, "pacsHost", 253);
    m_pacsHost->setPlaceholderText(QStringLiteral("empty: nothing is sent"));
    m_pacsPort = new QSpinBox;
    m_pacsPort->setObjectName(QStringLiteral("pacsPort"));
    // QSpinBox clamps setValue to this range, so a stored port outside 1 to 65535 shows as the
    // nearest bound.
    m_pacsPort->setRange(1, 65535);
    m_pacsPort->setValue(settings.pacsPort);
    m_ownAeTitle = Field(settings.ownAeTitle, "ownAeTitle", 16);
    m_sendOnStop = new QCheckBox(QStringLiteral("Send every recording to the PACS when it stops"));
    m_sendOnStop->setObjectName(QStringLiteral("sendOnStop"));
    m_sendOnStop->setChecked(settings.sendOnStop);
    // The label stays empty until OK is pressed with a problem; it then shows that problem in red.
    m_problem = new QLabel;
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #b00000"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Clinic name"), m_clinic);
    form->addRow(QStringLiteral("UID root"), m_uidRoot);
    form->addRow(QStringLiteral("PACS AE title"), m_pacsAeTitle);
    form->addRow(QStringLiteral("PACS host"), m_pacsHost);
    form->addRow(QStringLiteral("PACS port"), m_pacsPort);
    form->addRow(QStringLiteral("Own AE title"), m_ownAeTitle);
    form->addRow(m_sendOnStop);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ExportSettingsDialog::reject);
    // Building the layout on the dialog makes the dialog the parent of every field and the button
    // box, so they are deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);
}

ExportSettings ExportSettingsDialog::Values() const {
    ExportSettings values = m_original;
    values.clinicName = Trimmed(m_clinic);
    values.uidRoot = Trimmed(m_uidRoot);
    values.pacsAeTitle = Trimmed(m_pacsAeTitle);
    values.pacsHost = Trimmed(m_pacsHost);
    values.pacsPort = m_pacsPort->value();
    values.ownAeTitle = Trimmed(m_ownAeTitle);
    values.sendOnStop = m_sendOnStop->isChecked();
    return values;
}

QString ExportSettingsDialog::Problem() const {
    // The checks run in a fixed order and only the first failure is reported. For example, a host
    // with an empty PACS AE title passes the AE title check, because that check skips an empty
    // title, and then stops at the host check.
    const ExportSettings values = Values();
    // The file keeps one line a value: no control characters (a paste may bring a tab).
    for (const std::string* text : {&values.clinicName, &values.pacsHost})
        for (const char c : *text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return QStringLiteral("The clinic name and the host take no tabs or line breaks.");
    // An empty UID root is allowed; the placeholder says one is made at the first export.
    if (!values.uidRoot.empty() && !IsValidUidRoot(values.uidRoot))
        return QStringLiteral(
            "The UID root is digits in parts separated by dots (no part with a "
            "leading zero), at most 50 characters; or empty to have one made.");
    if (!values.pacsAeTitle.empty() && !IsValidAeTitle(values.pacsAeTitle))
        return QStringLiteral(
            "The PACS AE title is 1 to 16 printable ASCII characters, no "
            "backslash.");
    if (!values.pacsHost.empty() && values.pacsAeTitle.empty())
        return QStringLiteral("A PACS host needs the PACS's AE title.");
    // Unlike the PACS title, the own AE title is checked even when empty, so an empty field keeps
    // OK from closing the dialog.
    if (!IsValidAeTitle(values.ownAeTitle))
        return QStringLiteral(
            "The own AE title is 1 to 16 printable ASCII characters, no "
            "backslash.");
    if (values.sendOnStop && values.pacsHost.empty())
        return QStringLiteral("Sending every recording needs a PACS host.");
    return {};
}

void ExportSettingsDialog::accept() {
    const QString problem = Problem();
    // The label is set on every press, so a press with valid values also clears an earlier message
    // before the dialog closes.
    m_problem->setText(problem);
    if (problem.isEmpty())
        QDialog::accept();
}
