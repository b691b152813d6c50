// SPDX-License-Identifier: GPL-3.0-or-later
#include "headpose/simulatedhead.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "headpose/sensorsink.h"
#include "settings/demosources.h"
#include "settings/settings.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
// A reader told to stop lets go within one sample; a new one waits that long for it.
constexpr auto kTakeOverWait = std::chrono::milliseconds(10 * kSimulatedSampleMs);

bool Chosen() {
    return IsSimulatedSensorModeText(g_settings.Text(kSlotSensorMode));
}
}  // namespace

double SimulatedTurnDegrees(double seconds) {
    return kSimulatedTurnDegrees * std::sin(2 * kPi * seconds / kSimulatedTurnSeconds);
}

double SimulatedNodDegrees(double seconds) {
    return kSimulatedNodDegrees * std::sin(2 * kPi * seconds / kSimulatedNodSeconds);
}

Quaternion SimulatedHeadQuaternion(double seconds) {
    // The figure's pose: a turn about its vertical axis (z) after a nod about its x axis.
    const double turn = SimulatedTurnDegrees(seconds) * kPi / 360.0;
    const double nod = SimulatedNodDegrees(seconds) * kPi / 360.0;
    const double c1 = std::cos(turn), s1 = std::sin(turn);
    const double c2 = std::cos(nod), s2 = std::sin(nod);
    const double w = c1 * c2, x = c1 * s2, y = s1 * s2, z = s1 * c2;
    // Direction 2 maps the sensor's (x, y, z) to the figure's (y, -z, -x); this is its inverse.
    return {static_cast<float>(w), static_cast<float>(-z), static_cast<float>(x),
            static_cast<float>(-y)};
}

void SimulatedHead::Start() {
    if (m_thread.InCharge() && Chosen())
        return;
    m_thread.Start([this] { Body(); });
}

int SimulatedHead::Run() {
    return m_thread.RunHere([this] { return Body(); });
}

int SimulatedHead::Body() {
    std::unique_lock slot(m_slot, std::defer_lock);
    // Polled rather than a timed lock, which the thread sanitizer's runtime cannot follow.
    const auto deadline = std::chrono::steady_clock::now() + kTakeOverWait;
    while (!slot.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return -3;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!m_thread.RunWanted())
        return 0;
    m_active = true;
    m_sink.SetStatus("Simulated_head_start");
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (m_thread.RunWanted() && Chosen()) {
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m_sink.ApplySensorQuaternion(SimulatedHeadQuaternion(t));
        char status[64];
        std::snprintf(status, sizeof status, "Simulated turn %+.1f nod %+.1f",
                      SimulatedTurnDegrees(t), SimulatedNodDegrees(t));
        m_sink.SetStatus(status);
        // A reader that was held up goes on from now rather than catching up in a burst.
        next = std::max(next + std::chrono::milliseconds(kSimulatedSampleMs),
                        std::chrono::steady_clock::now());
        std::this_thread::sleep_until(next);
    }
    // Still holding the slot: a reader waiting for it sets the flag again once it has it.
    m_active = false;
    return 0;
}
