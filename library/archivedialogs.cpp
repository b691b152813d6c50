// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/archivedialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "library/backupjob.h"
#include "library/listrebuild.h"
#include "platform/messageseam.h"

namespace {
// Named by its number so Control and Text can find it.
QLabel* AddLabel(QWidget* parent, int id, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::number(id));
    label->setAlignment(align);
    return label;
}
}  // namespace

Trans::Trans(BackupJob& job, QWidget* parent) : QDialog(parent), m_job(job) {
    setObjectName(QStringLiteral("171"));
    // A bordered pop-up without a title bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
    setFont(QFont(QStringLiteral("メイリオ"), 10));
    // Rows: title, date, first label and count with the status on the right, then second label and
    // count beside the button; column 2 is an empty gap of at least 20 pixels.
    auto* grid = new QGridLayout(this);
    grid->addWidget(AddLabel(this, kTitle), 0, 0, 1, 4);
    grid->addWidget(AddLabel(this, kDate), 1, 0, 1, 4);
    grid->addWidget(AddLabel(this, kFirstLabel), 2, 0);
    grid->addWidget(AddLabel(this, kFirstCount, Qt::AlignRight | Qt::AlignVCenter), 2, 1);
    grid->addWidget(AddLabel(this, kStatus, Qt::AlignCenter), 2, 3);
    grid->addWidget(AddLabel(this, kSecondLabel), 3, 0);
    grid->addWidget(AddLabel(this, kSecondCount, Qt::AlignRight | Qt::AlignVCenter), 3, 1);
    grid->setColumnMinimumWidth(2, 20);
    m_button = new QPushButton(this);
    m_button->setObjectName(QString::number(IDOK));
    m_button->setDefault(true);
    grid->addWidget(m_button, 3, 3);
    // The button reads Cancel while the job runs, yet it closes the dialog through accept, and the
    // job is not told.
    connect(m_button, &QPushButton::clicked, this, &Trans::accept);
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    // 100 ms per tick, so ten ticks make the one-second blink cycle in OnTimer.
    connect(m_timer, &QTimer::timeout, this, &Trans::OnTimer);
}

QWidget* Trans::Control(int id) const {
    // Searches all descendants, not only direct children.
    return findChild<QWidget*>(QString::number(id));
}

// Labels and the button both report their text; any other number gives an empty string.
QString Trans::Text(int id) const {
    if (auto* label = qobject_cast<QLabel*>(Control(id)))
        return label->text();
    if (auto* button = qobject_cast<QPushButton*>(Control(id)))
        return button->text();
    return {};
}

void Trans::SetText(int id, const QString& text) {
    // Only labels are set; the button's number is ignored here.
    if (auto* label = qobject_cast<QLabel*>(Control(id)))
        label->setText(text);
}

void Trans::showEvent(QShowEvent* event) {
    // A second show does not start the job again.
    if (!m_initialised)
        OnInitDialog();
    QDialog::showEvent(event);
}

void Trans::OnInitDialog() {
    m_initialised = true;
    m_finalShown = false;
    m_button->setText(QStringLiteral("Cancel"));
    SetText(kTitle, m_title);
    SetText(kFirstCount, QStringLiteral("0"));
    SetText(kSecondCount, QStringLiteral("0"));
    // The date line is built from m_dateKey by BackupDateLabel.
    SetText(kDate, QString::fromStdString(BackupDateLabel(m_dateKey.toStdString())));
    // Only a title containing "Back" starts the copy; for any other title only the labels change
    // and the timer polls the job as it stands.
    if (m_title.contains(QStringLiteral("Back"))) {
        SetText(kFirstLabel, QStringLiteral("local(all):"));
        SetText(kSecondLabel, QStringLiteral("to remote:"));
        m_job.Start(m_files, m_folder);
    } else {
        SetText(kFirstLabel, QStringLiteral("remote(all):"));
        SetText(kSecondLabel, QStringLiteral("to local:"));
    }
    // The timer is started in both cases.
    m_timer->start();
}

void Trans::OnTimer() {
    // Ticks that arrive after the final state, for example stepped by hand, change nothing.
    if (m_finalShown)
        return;
    SetText(kFirstCount, QString::number(m_job.Examined()));
    SetText(kSecondCount, QString::number(m_job.Copied()));
    // The star blinks: ticks 0 to 4 of every ten show blank, 5 to 9 show "*", half a second each.
    if (m_ticks % 10 == 0)
        SetText(kStatus, QStringLiteral("  "));
    else if (m_ticks % 10 == 5)
        SetText(kStatus, QStringLiteral("*  "));
    // The counts are written before this check, so the final tick shows the last totals with "done
    // !".
    if (m_job.Done()) {
        m_button->setText(QStringLiteral("OK"));
        SetText(kStatus, QStringLiteral("done !"));
        m_finalShown = true;
        m_timer->stop();
    }
    ++m_ticks;
}

CMakeDB::CMakeDB(ListRebuildJob& job, std::filesystem::path folder, std::filesystem::path listFile,
                 QWidget* parent)
    : QDialog(parent), m_job(job), m_folder(std::move(folder)), m_listFile(std::move(listFile)) {
    setObjectName(QStringLiteral("175"));
    setWindowTitle(QStringLiteral("Dialog"));
    setFont(QFont(QStringLiteral("メイリオ"), 10));
    auto* layout = new QVBoxLayout(this);
    m_messageLabel = AddLabel(this, kMessage);
    m_progressLabel = AddLabel(this, kProgress);
    m_progressLabel->setMinimumWidth(300);
    layout->addWidget(m_messageLabel);
    layout->addWidget(m_progressLabel);
    auto* row = new QHBoxLayout;
    row->addStretch();
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QString::number(IDOK));
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel->setObjectName(QString::number(IDCANCEL));
    row->addWidget(m_ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(m_ok, &QPushButton::clicked, this, &CMakeDB::accept);
    connect(cancel, &QPushButton::clicked, this, &CMakeDB::reject);
    m_timer = new QTimer(this);
    m_timer->setInterval(200);
    connect(m_timer, &QTimer::timeout, this, &CMakeDB::OnTimer);
    // Ignored before the rebuild was started and after the timer stopped, as it does after Cancel;
    // otherwise the count is refreshed once more before the timer stops.
    connect(&m_job, &ListRebuildJob::Finished, this, [this] {
        if (m_firstPress || !m_timer->isActive())
            return;
        OnTimer();
        m_timer->stop();
        // OK, disabled since the first press, is enabled again so the second press can close.
        m_ok->setEnabled(true);
        // An error is shown as a message; otherwise a kept copy, when there is one, is reported in
        // the status.
        if (const std::string error = m_job.Error(); !error.empty())
            ShowMessage(error);
        else if (!m_job.KeptCopy().empty())
            ShowStatus(KeptListText(m_job.KeptCopy()));
    });
}

QWidget* CMakeDB::Control(int id) const {
    return findChild<QWidget*>(QString::number(id));
}

void CMakeDB::showEvent(QShowEvent* event) {
    // Every show resets both labels and waits for a fresh first press.
    m_messageLabel->setText(m_message);
    m_progressLabel->setText(m_progress);
    m_firstPress = true;
    QDialog::showEvent(event);
}

void CMakeDB::accept() {
    if (m_firstPress) {
        // A failed start leaves the dialog waiting for the first press again.
        if (!m_job.Start(m_folder, m_listFile))
            return;
        m_firstPress = false;
        // OK again is taken only once the list file is whole.
        m_ok->setEnabled(false);
        m_timer->start();
        // The progress line is filled at once rather than after the first 200 ms.
        OnTimer();
        return;
    }
    // Before the job is done, a further OK does nothing.
    if (!m_job.Done())
        return;
    QDialog::accept();
}

void CMakeDB::reject() {
    // A rebuild under way stops here and the list file keeps what it had.
    if (!m_firstPress && !m_job.Done())
        m_job.Cancel();
    // The timer stops so no further progress is written after closing.
    m_timer->stop();
    QDialog::reject();
}

void CMakeDB::OnTimer() {
    // The text is also kept in m_progress, which showEvent writes back on the next show.
    m_progress = QString::fromStdString(m_job.ProgressText());
    m_progressLabel->setText(m_progress);
}
