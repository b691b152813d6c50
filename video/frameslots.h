// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps a recording's time true across a short gap in its camera's pictures. The file's frames
// follow one another at its rate: pictures a camera skipped (a USB hiccup, an exposure that took
// longer) would join the pictures either side of the gap with no time between them, and every
// time measured across it would be short. The slots the gap left are filled with the last
// picture written instead. A longer silence ends the recording (RunRecording), so at most a
// second is filled.
//
// Times from the source's own clock tell a gap at once. Times of the reads do not: a loaded
// machine holds a read up and then reads the pictures that waited at once. There a gap of at
// least two pictures is filled only once the pictures come at their pace again, less the
// pictures that caught up.
//
// A gap the recording itself caused, its capture held up waiting for a writer that fell behind,
// is not filled: the repeats would cost the writer more time than the gap lasted, hold the
// capture up longer, open a wider gap, and so on without end.
class FrameSlots {
public:
    // stamped: the times are the source's own (see FrameSource::StreamSeconds).
    FrameSlots(double fileFps, bool stamped) : m_fps(fileFps), m_stamped(stamped) {}
    // A picture to be written, taken (or read) at seconds: how many times the last picture
    // written is to be written again before it. heldUp: the capture waited for the writer since
    // the picture before; the slots owed are then left empty.
    int Arrive(double seconds, bool heldUp = false);
    bool Stamped() const { return m_stamped; }
    // Pictures written again so far.
    long long Repeated() const { return m_repeated; }
    // Slots left empty because the capture was held up by its writer.
    long long LeftEmpty() const { return m_leftEmpty; }

private:
    double m_fps;
    bool m_stamped;
    bool m_started = false;
    double m_last = 0;  // the time of the picture before
    int m_owed = 0;     // slots a gap left, not filled yet
    long long m_repeated = 0;
    long long m_leftEmpty = 0;
};
