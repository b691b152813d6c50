// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/trimdialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "platform/messageseam.h"

// Builds a progress dialog around a ReencodeJob, with a frame-count label, a keep-original box and
// OK/Cancel buttons whose object names are their ids, so Control finds them by number. The job
// starts from showEvent in whole-file mode, or from accept otherwise. While it runs, a 100 ms
// timer polls its counters. On the job's Finished signal, the dialog stops the timer, shows the
// final count, reports any error and closes with IDOK or IDCANCEL. reject and the destructor set
// m_cancelled before cancelling and joining the job, so the Finished handler then does nothing.
CTrim::CTrim(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("154"));
    setWindowTitle(QStringLiteral("thread"));
    auto* layout = new QVBoxLayout(this);
    m_progress = new QLabel(QStringLiteral("trim the range."), this);
    m_progress->setObjectName(QString::number(kProgress));
    m_progress->setMinimumWidth(260);
    layout->addWidget(m_progress);
    m_keep = new QCheckBox(QStringLiteral(" Keep the original video"), this);
    m_keep->setObjectName(QString::number(kKeepOriginal));
    layout->addWidget(m_keep);
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QString::number(IDOK));
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel->setObjectName(QString::number(IDCANCEL));
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &CTrim::accept);
    connect(cancel, &QPushButton::clicked, this, &CTrim::reject);
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &CTrim::ShowProgress);
    connect(&m_job, &ReencodeJob::Finished, this, [this] {
        // A cancel has already closed the dialog or is destroying it, so the job's end adds no
        // message and no second done.
        if (m_cancelled)
            return;
        const bool ok = m_job.Error().empty();
        // The timer is stopped first, so the count shown last is the job's final one.
        m_timer->stop();
        ShowProgress();
        if (!ok)
            ShowMessage("The new file could not be made: " + m_job.Error());
        done(ok ? IDOK : IDCANCEL);
    });
}

// A dialog closed by its owner going away still lets its copy end first.
CTrim::~CTrim() {
    m_cancelled = true;
    m_job.CancelAndJoin();
}

QWidget* CTrim::Control(int id) const {
    return findChild<QWidget*>(QString::number(id));
}

void CTrim::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_wholeFile) {
        m_keep->hide();
        // m_started keeps a second show from starting the job again.
        if (!m_started)
            StartCopy();
    } else {
        m_keep->setText(QStringLiteral("元のファイルを残す時はチェック"));
    }
}

void CTrim::accept() {
    // Ignoring a second OK keeps the dialog open until Finished closes it.
    if (m_started)
        return;  // a copy is in progress
    // Read before StartCopy disables the box.
    m_keepOriginal = m_keep->isChecked();
    StartCopy();
}

void CTrim::reject() {
    // Set before the join, so a Finished signal for this cancel is ignored.
    m_cancelled = true;
    m_job.CancelAndJoin();
    m_timer->stop();
    done(IDCANCEL);
}

void CTrim::StartCopy() {
    m_started = true;
    m_keep->setEnabled(false);
    if (Control(IDOK))
        Control(IDOK)->setEnabled(false);
    m_job.Start(m_request);
    m_timer->start();
    ShowProgress();
}

void CTrim::ShowProgress() {
    char text[64];
    // With %04d, 37 of 1500 shows as "frames : 0037/1500", and counts above four digits simply
    // widen the text.
    std::snprintf(text, sizeof text, "frames : %04d/%04d", m_job.Done(), m_job.Total());
    m_progress->setText(QString::fromLatin1(text));
}
