#pragma once

#include <QObject>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/workerthread.h"

class VideoSurface;

// The recording under review: its file, its frame count, the position and the trim marks of the
// seek bar, and the poster frame it is shown by before it plays. Owned by the window; a playback
// thread is joined when it goes.
class PlaybackController : public QObject {
    Q_OBJECT

public:
    explicit PlaybackController(VideoSurface* surface, QObject* parent = nullptr);
    ~PlaybackController() override;

    // The file under review ("" when none).
    std::string SelectedPath() const;
    void SetSelectedPath(std::string path);

    // Shows the file's poster frame with the play symbol and takes its frame count.
    void ShowPosterFrame(const std::string& path);

    enum class Toggle { Started, Paused, Resumed, NoFile };
    // Starts playing the file under review between the marks of a seek bar of barLength pixels,
    // or pauses or resumes the playback that runs.
    Toggle TogglePlayback(int barLength);
    // The seek bar's length in pixels, for the frame of a mark (UI thread, read by the thread).
    void SetBarLength(int barLength) { m_barLength = barLength; }
    // Position and marks back to the start of a seek bar of the given length.
    void ResetMarks(int seekBarLength);
    // Clears the run flag and waits for the playback thread, the UI thread's events flowing.
    void StopAndJoin();

    std::atomic<bool> m_playing{false};  // set by the playback thread, cleared by the UI to stop it
    std::atomic<int> m_frameCount{1000};  // frames of the reviewed file
    std::atomic<int> m_framePos{0};       // playback position (frames)
    std::atomic<int> m_markStart{0};      // trim marks on the seek bar (pixels)
    std::atomic<int> m_markEnd{0};
    std::atomic<bool> m_hold{false};  // set by the UI (and at the end mark): held on a frame
    std::atomic<int> m_holdFrame{0};  // the frame held on (UI, and the thread at the end)
    WorkerThread m_playThread;        // Running() while a playback runs

signals:
    // A playback thread started (the window's timer follows its position).
    void ThreadStarted();
    // The playback thread ended: the file's poster is shown again.
    void ThreadEnded();

private:
    void PlaybackThread(std::string path);
    Q_INVOKABLE void OnThreadStarted();
    Q_INVOKABLE void OnThreadEnded();

    std::atomic<int> m_barLength{1};  // set by the UI thread, read by the playback thread
    VideoSurface* m_surface;
    mutable std::mutex m_pathMutex;  // guards m_selectedPath (a playback thread reads it)
    std::string m_selectedPath;
};
