// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/frameslots.h"

#include <algorithm>
#include <cmath>

int FrameSlots::Arrive(double seconds, bool heldUp) {
    if (!m_started || !(m_fps > 0)) {
        m_started = true;
        m_last = seconds;
        return 0;
    }
    const double slots = (seconds - m_last) * m_fps;
    m_last = seconds;
    // By the reads, one late picture is as likely a read held up as a picture missed.
    if (slots >= (m_stamped ? 1.5 : 2.5)) {
        const auto most = static_cast<int>(std::lround(m_fps));
        m_owed = std::min(m_owed + static_cast<int>(std::lround(slots)) - 1, most);
        // A late read may be followed by the pictures that waited meanwhile.
        if (!m_stamped && !heldUp)
            return 0;
    } else if (slots < 0.5) {
        // A picture that caught up takes a slot the gap seemed to leave.
        m_owed = std::max(0, m_owed - 1);
        return 0;
    }
    const int fill = m_owed;
    m_owed = 0;
    if (heldUp) {
        m_leftEmpty += fill;
        return 0;
    }
    m_repeated += fill;
    return fill;
}
