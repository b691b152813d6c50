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
    // Position and marks back to the start of a seek bar of the given length.
    void ResetMarks(int seekBarLength);
    // Clears the run flag and waits for the playback thread, the UI thread's events flowing.
    void StopAndJoin();

    std::atomic<bool> m_playing{false};  // set by the playback thread, cleared by the UI to stop it
    std::atomic<int> m_frameCount{1000};  // frames of the reviewed file
    std::atomic<int> m_framePos{0};       // playback position (frames)
    std::atomic<int> m_markStart{0};      // trim marks on the seek bar (pixels)
    std::atomic<int> m_markEnd{0};
    WorkerThread m_playThread;  // Running() while a playback runs

private:
    VideoSurface* m_surface;
    mutable std::mutex m_pathMutex;  // guards m_selectedPath (a playback thread reads it)
    std::string m_selectedPath;
};
