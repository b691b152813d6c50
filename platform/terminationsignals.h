// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGHUP (a shutdown, a closed session, `kill`) reach the owner's thread as a
// signal instead of ending the process at once, so that work under way (a recording) can be
// finished and kept. The latest instance gets them; the handlers go back to the default with it.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    // The process was asked to end (signal number); emitted on the owner's thread.
    void Requested(int signal);

private:
    void OnReadable();

    int m_pipe[2] = {-1, -1};  // the handler writes the signal number, the owner's thread reads
    QSocketNotifier* m_notifier = nullptr;
};
