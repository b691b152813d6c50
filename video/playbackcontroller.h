// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/workerthread.h"

class VideoSurface;

// Frames [first, first + count) of a recording.
struct FrameRange {
    int first = 0;
    int count = 0;
};

// The frames between two marks of a seek bar of barLength pixels over frameCount frames: a mark
// at pixel p stands for frame p * N / L; an end mark past the bar counts as the bar's end.
FrameRange MarksToFrames(int markStart, int markEnd, int barLength, int frameCount);

// How often the position is signalled at most while a playback runs: a screen refresh.
inline constexpr int kPositionSignalMs = 16;

// The recording under review: its file, its frame count, the position and the trim marks of the
// seek bar, and the poster frame it is shown by before it plays. Owned by the window; a playback
// thread is joined when it goes.
class PlaybackController : public QObject {
    Q_OBJECT

public:
    explicit PlaybackController(VideoSurface* surface, QObject* parent = nullptr);
    ~PlaybackController() override;

    // The file under review ("" when none). Set by the UI thread, which hears a change.
    std::string SelectedPath() const;
    void SetSelectedPath(std::string path);

    // Shows the file's poster frame with the play symbol and takes its frame count. Returns why
    // there is none (the operator's message), or "".
    std::string ShowPosterFrame(const std::string& path);
    // True while the surface still shows the poster ShowPosterFrame put up for path.
    bool ShowsPosterOf(const std::string& path) const;

    enum class Toggle { Started, Paused, Resumed, NoFile };
    // Starts playing the file under review between the marks of a seek bar of barLength pixels,
    // or pauses or resumes the playback that runs.
    Toggle TogglePlayback(int barLength);
    // The seek bar's length in pixels, for the frame of a mark (UI thread, read by the thread).
    void SetBarLength(int barLength) { m_barLength = barLength; }
    // Position and marks back to the start of a seek bar of the given length; no drag goes on.
    void ResetMarks(int seekBarLength);
    // Nothing reviewed yet: the bar stands for 1000 frames between its ends and no playback is
    // asked for.
    void Reset(int seekBarLength);
    // Sets the trim marks (pixels of the bar), as a drag would leave them.
    void SetMarks(int start, int end);
    // The seek bar's painter keeps the end mark on a bar of barLength pixels (no signal: it is
    // drawing it).
    void ClampEndMark(int barLength);
    // Clears the run flag: the playback thread ends on its own; nothing waits for it.
    void RequestStop();
    // Clears the run flag and waits for the playback thread, only queued calls flowing.
    void StopAndJoin();
    // Holds the playback on frame k (the thread shows it at once).
    void HoldOn(int k);
    // Holds the playback on frame k, starting its thread held there when none runs: a seek from
    // outside the bar (the eye trace).
    void SeekToFrame(int k);

    // The seek bar under the pointer (UI thread), p its position in pixels (0 to the bar's
    // length; below 0 off the bar). A press holds the playback on the frame of p, starting the
    // thread if none runs, and grabs a mark within 14 pixels of it (the start mark first);
    // otherwise it drags the position.
    void PressOnBar(int p, int barLength);
    // A drag follows the pointer with the held frame; a mark keeps its grab offset and stays 20
    // pixels from the other. Leaving the bar's zone ends the drag where it is.
    void DragOnBar(int p);
    // The release of a position drag holds on the frame of the release point.
    void ReleaseOnBar(int p);
    void EndDrag() { m_dragState = kNoDrag; }
    enum DragState { kNoDrag = 0, kStartMark = 1, kPosition = 2, kEndMark = 3 };
    int DragStateNow() const { return m_dragState; }

    // Slow motion: the playback runs at quarters/4 of the rate of the settings (1, 2 or 4).
    void SetSpeedQuarters(int quarters);
    int SpeedQuarters() const { return m_speedQuarters; }

    // The rate the reviewed file is paced, timed and trimmed at: its own where it differs from
    // the setting's.
    double Fps() const;
    // True while a playback thread runs (playing or held).
    bool ThreadRunning() const { return m_playThread.Running(); }
    // The run flag: asked to play (a thread may still be starting or ending).
    bool Playing() const { return m_playing; }
    // Held on a frame (paused, or a seek), and that frame.
    bool Held() const { return m_hold; }
    int HeldFrame() const { return m_holdFrame; }
    int Position() const { return m_framePos; }  // the frame shown last
    int FrameCount() const { return m_frameCount; }
    int MarkStart() const { return m_markStart; }  // trim marks on the seek bar (pixels)
    int MarkEnd() const { return m_markEnd; }
    // The frames between the marks of a bar of barLength pixels: what ">trim<" keeps.
    FrameRange TrimRange(int barLength) const;

signals:
    // A playback thread started (the window's timer follows its position).
    void ThreadStarted();
    // The playback thread ended: the file's poster is shown again.
    void ThreadEnded();
    // Another file is under review (or none).
    void SelectedPathChanged();
    // The frame on screen moved (UI thread): at most once a screen refresh while it plays, and
    // always with the last position once it stands still.
    void PositionChanged(int frame);
    // A trim mark moved or another file's frame count came (UI thread): the bar is drawn anew.
    void BarChanged();

private:
    friend struct ControllerProbe;  // tests arrange states the thread would reach

    bool StartThread();
    void PlaybackThread(std::string path);
    // The frame of bar pixel p: p * N / L.
    int FrameOfPixel(int p) const;
    // Wakes a playback thread that waits (held, or for a frame's time) to look at the flags.
    void Wake();
    // Waits up to ms for the UI to change what the thread must do (wake()), or returns at once
    // when done() holds.
    template <class Done>
    void WaitFor(int ms, Done done);
    Q_INVOKABLE void OnThreadStarted();
    Q_INVOKABLE void OnThreadEnded();
    // The playback thread's position, told to the UI thread throttled.
    void NotePosition(int k);
    Q_INVOKABLE void OnPositionNoted();
    void TellPosition();

    std::atomic<bool> m_playing{false};   // set by the UI to play, cleared by the UI to stop it
    std::atomic<int> m_frameCount{1000};  // frames of the reviewed file (UI, and the thread)
    std::atomic<double> m_fileFps{0};     // the rate the reviewed file tells (0: the setting's)
    std::atomic<int> m_framePos{0};       // playback position (frames), written by the thread
    std::atomic<int> m_markStart{0};      // trim marks on the seek bar (pixels), UI thread
    std::atomic<int> m_markEnd{0};
    std::atomic<bool> m_hold{false};  // set by the UI (and at the end mark): held on a frame
    std::atomic<int> m_holdFrame{0};  // the frame held on (UI, and the thread at the end)
    WorkerThread m_playThread;        // Running() while a playback runs
    int m_dragState = kNoDrag;        // what the seek bar drag moves (UI thread only)
    int m_grabOffset = 0;             // mark minus pointer at the press (UI thread only)
    // The position's signal: set by the thread when it queues a note, cleared by the UI as it
    // reads the position, so a move after that read queues another.
    std::atomic<bool> m_positionNoted{false};
    QTimer m_positionTimer;     // the rest of a refresh interval before the next signal
    QElapsedTimer m_sinceTold;  // since the last signal (UI thread only)
    int m_toldPosition = -1;    // the position last signalled (UI thread only)

    std::atomic<int> m_barLength{1};      // set by the UI thread, read by the playback thread
    std::atomic<int> m_speedQuarters{4};  // set by the UI thread, read by the playback thread
    std::mutex m_wakeMutex;               // with m_wake: the UI's changes reach a waiting thread
    std::condition_variable m_wake;
    VideoSurface* m_surface;
    mutable std::mutex m_pathMutex;  // guards m_selectedPath (a playback thread reads it)
    std::string m_selectedPath;
    // The poster last shown and the surface's serial just after it (UI thread only).
    std::string m_posterPath;
    std::uint64_t m_posterSerial = 0;
};
