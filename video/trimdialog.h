// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include "video/reencodejob.h"

class QCheckBox;
class QLabel;
class QTimer;

// The progress box of a re-encoding (dialog 154 "thread"). In range mode (the trim) it waits
// for OK, offering to keep the original; in whole-file mode (the ID change) it starts at once.
// It shows "frames : %04d/%04d" while the job runs and ends with IDOK once the new file is in
// place, or with IDCANCEL when the operator cancelled or the copy failed (the job's Error() says
// why). Its cancel, and its end in any way, stop and join the job first.
class CTrim : public QDialog {
    Q_OBJECT

public:
    enum : int { kKeepOriginal = 1001, kProgress = 1023 };

    explicit CTrim(QWidget* parent = nullptr);
    ~CTrim() override;

    ReencodeRequest m_request;    // set by the caller before exec()
    bool m_wholeFile = false;     // the ID change: no keep box, the copy starts at once
    bool m_keepOriginal = false;  // read after IDOK

    ReencodeJob& Job() { return m_job; }
    QWidget* Control(int id) const;

public slots:
    void accept() override;  // OK: starts the copy (range mode)
    void reject() override;  // Cancel, Escape, the close box: stops the copy

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StartCopy();
    void ShowProgress();

    ReencodeJob m_job;
    QLabel* m_progress = nullptr;
    QCheckBox* m_keep = nullptr;
    QTimer* m_timer = nullptr;
    bool m_started = false;
    bool m_cancelled = false;  // the operator cancelled: the job's end says nothing more
};
