// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

#include "headpose/headpose.h"

// What a sensor reader reports to, from its own thread: the head-pose hub implements it, so the
// readers know nothing of each other or of the hub.
class SensorSink {
public:
    virtual ~SensorSink() = default;
    // One raw sample of the active sensor: it becomes the sensor sample and the drawn pose.
    virtual void ApplySensorQuaternion(const Quaternion& raw) = 0;
    // The reader's one-line status (shown in the window title).
    virtual void SetStatus(std::string_view text) = 0;
    // Ctrl and Shift down now, or pressed since the previous query.
    virtual bool QueryCtrlShift() = 0;
};
