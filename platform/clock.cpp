// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/clock.h"

#include <thread>

// Blocks the calling thread at least ms milliseconds; zero or negative returns at once.
void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
