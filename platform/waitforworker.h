// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

// Waits on the UI thread until done() holds, handling the queued calls a worker may be waiting
// for (a message box, a finished signal) but no click or key: the caller goes on from what it
// saw before the wait, and no command starts work of its own meanwhile.
void WaitForWorker(const std::function<bool()>& done);
