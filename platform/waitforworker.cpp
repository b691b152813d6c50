// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/waitforworker.h"

#include <QCoreApplication>
#include <QEventLoop>

void WaitForWorker(const std::function<bool()>& done) {
    // Handles events for at most 10 ms per pass, then asks done() again.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
}
