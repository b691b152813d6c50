// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QIcon>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/livetrace.h"
#include "headpose/comportlist.h"
#include "mainwindow/layoutcalc.h"
#include "settings/settings.h"

class QAbstractButton;
class QTableView;
class MainControls;
class PanelWidget;
class SensorCommands;
class StatusLine;
class RecordingLibrary;
class RecordingListModel;
class LiveView;
class PlaybackController;
class QMenu;
class FileJobQueue;
class ListActions;
class KeyFilter;
enum class KeyAction;
class RecordingController;
struct RecordingReport;
class VideoSurface;
class Job;
class BackupJob;
class SeekBar;
class TraceStrip;
class AnalysisJob;
class HeadPoseHub;
class LiveMarker;
class ListRebuildJob;
class Outbox;
struct PacsAddress;
class ReportJob;
struct ReportSource;

inline constexpr char kWindowTitle[] = "Kiravo V7.2 - 2025/4/25";
inline constexpr char kBackupRunningText[] =
    "A backup is still running. Start the next one when it is done.";
inline constexpr char kQuitWhileRecordingText[] =
    "A recording is under way. Stop it and keep the file, discard it, or go on recording?";
inline constexpr char kStopAndKeepText[] = "stop and keep";
inline constexpr char kDiscardText[] = "discard";
inline constexpr char kGoOnText[] = "go on";
inline constexpr char kCalibrationFailedText[] =
    "No calibration: the pupil was not seen at both marked fixations, or they lie in one place.";
inline constexpr double kDefaultCalibrationAngle = 20.0;
// A calibration more than this factor off the eye's own size is asked about before it is kept.
inline constexpr double kCalibrationTolerance = 2.0;
inline constexpr char kImplausibleCalibrationText[] =
    "The marks give %.2f pixels a degree, but the eye's size gives %.2f. Were the two marks on "
    "the patient's fixations of the two targets, and is the angle right? Keep this calibration?";
inline constexpr char kCalibrationNotKeptText[] = "The calibration was not kept.";
inline constexpr char kFolderPathTooLongText[] =
    "The path of this folder is longer than 199 bytes, more than the settings can hold. Choose a "
    "folder with a shorter path.";

// The main window. It owns the behaviours, each a class of its own in its folder (the controls,
// the lists, the live view, the recordings, the review, the head-position commands, the status
// line), wires them to each other and keeps the modes and timers (app/modes.cpp). The names the
// program's design gives to window methods stay here as short forwarding methods. UI thread.
class CKiravo2Dlg : public QDialog {
    Q_OBJECT

public:
    explicit CKiravo2Dlg(QWidget* parent = nullptr);
    ~CKiravo2Dlg() override;

    // Window creation: loads the settings and sets the sensor direction. False means the
    // settings file is damaged (the message was shown): the program ends without saving.
    bool OnCreate();
    // The initialisation steps, in their order. Run() calls it once the window is shown.
    bool OnInitDialog();
    // The destroy sequence: waits for every worker, discards an unfinished recording, writes
    // the settings and the list file. Runs once; Run() and the destructor call it.
    void OnDestroy();
    // OnCreate, show maximised, OnInitDialog, the modal loop, OnDestroy.
    int Run();

    // Every button, menu item, key and test reaches a command through here.
    void OnCommand(int id);
    // A control of the dialog by its number (its objectName), or null.
    QWidget* Control(int id) const;

    // Mode and visibility.
    void SetMode(int mode);  // m_mode := mode, then ApplyVisibility(mode)
    void ApplyVisibility(int mode);
    // Layout for a client size (MainControls places the controls).
    void LayoutWindow(int cx, int cy);
    // The last layout: where the picture, the seek bar and the hit areas are now.
    const LayoutResult& Layout() const { return m_layout; }
    // The button face colour as 0xRRGGBB, the ground of the seek bar and the time display.
    unsigned ButtonFace() const { return m_buttonFace; }
    // The reviewed file's eye trace under the seek bar.
    TraceStrip* Trace() const { return m_traceStrip; }
    // The reviewed file's eyes are being measured.
    bool Measuring() const;
    // The pupil marks of the live view and the recordings, and their trace (app/livewiring.cpp).
    LiveMarker& Marker() const { return *m_liveMarker; }
    TraceStrip* LiveStrip() const { return m_liveStrip; }
    // The marking runs in the live view and while recording, when the analysis settings ask for
    // it; it stops in the other modes.
    void FollowLiveMarking();
    // The menu's switch: the live marking turned the other way in the analysis settings, and
    // started or stopped at once.
    void ToggleLiveMarking(int id);
    // A fixation of a calibration marked on the reviewed file's trace (which: 0 or 1); with both
    // marked the operator is asked the angle between the targets.
    void OnFixationMarked(int which, int frame);
    // Pixels a degree from the two marked fixations, saved in the analysis settings, and the
    // trace measured again with it. False (told in the status line) when they give none.
    bool CalibrateFromFixations(double angleDeg);

    // Painted panels.
    void PaintNumberPanel(int controlId, int value);
    void PaintSensorPanel(int mode);  // also brings the "Reset head" picture up to date
    void UpdateResetHeadImage();
    void PaintDateCaption(const std::string& path);
    PanelWidget* Panel(int controlId) const;

    // The three list views and their models.
    QTableView* ListView(int controlId) const;
    RecordingListModel* AllListModel() const;
    RecordingListModel* IdListModel() const;
    RecordingListModel* RefListModel() const;

    const std::filesystem::path& StartFolder() const { return m_startFolder; }

    // Start sequence and command handlers of the modes (app/modes.cpp).
    void StartSequence();
    void OnTimer1();
    void OnTimer1001();
    void OnRecord(int id);     // 1000 "record"
    void OnAllList(int id);    // 1001 "ALL list"
    void OnResetR(int id);     // 1002 "ResetR"
    void OnResetHead(int id);  // 1004 "Reset head"
    void OnSetId(int id);      // 1012 "setid"
    // The timer's repaints of the seek bar (kind 1) and of the time display.
    void DrawSeekBar(int kind);
    void DrawTimeDisplay();
    // The live view's camera and the rate it delivers, over the picture while it runs.
    void ShowCameraNote();

    // Stops and waits for every worker thread of the window and the sensor readers.
    void StopAllWorkers();
    // Moves the file of the last recording to the trash when it exists (an interrupted or
    // unfinished recording).
    void DiscardRecordingFile();
    // Times a listed recording anew at the rate its frames came at, as a file job.
    void RetimeRecordingLater(const std::string& path, const RecordingReport& report);
    // The window ends without asking (SIGTERM, the session's end): a recording under way is
    // stopped and kept, as "stop" keeps it.
    void EndKeepingRecording();

    // The recording list and its file (library/RecordingLibrary).
    RecordingLibrary& Library() const { return *m_library; }
    int LoadListFile();
    bool SaveListFile();
    void ListChanged();
    void FillIdList(int id);
    void AddRecordingEntry(const std::string& path, const std::string& memo);
    bool HasVideoFile() const;
    void OnAllListColumnClick(int column);

    // The head pose and its sensor readers.
    HeadPoseHub& HeadPose() const { return *m_headPose; }

    // ---- video: the live view, the recordings and the review (app/videowiring.cpp)
    LiveView& Live() const { return *m_liveView; }
    PlaybackController& Playback() const { return *m_playback; }
    RecordingController& Recorder() const { return *m_recorder; }
    void StartLiveView();
    // A recording of m_currentId. False when the save folder has no room for it: the operator
    // is told, and the window is in review (mode 2).
    bool StartRecording();
    // 1007 "stop", Enter, F2, and a recording that ended by itself (frame limit, failed start,
    // full disk): the window leaves recording mode at once, and the file is listed once its
    // thread has closed it.
    void StopRecording(int id = 0);
    // Lists the stopped recording whose thread has ended, or says why there is no file (once
    // per recording); with review the window then shows the file in mode 2. True when a file
    // was listed.
    bool SettleRecording(bool review);
    void OnCameraCommand(int id);  // "Camera 1" to "Camera 5", "IP_Camera", "Demo camera"
    void OnSetIpCameraAddress(int id);
    void ShowPosterFrame(const std::string& path);
    // Review without a playback: the first picture of the file under review (read again only
    // when something else was shown since), or with no file the empty area.
    void ShowReviewedPicture();
    void ClearVideoArea();
    void FillListDurations();

    // ---- pointer input on the window's own surface, client coordinates (app/pointerinput.cpp)
    // In review, a press on the seek bar holds the playback on that frame and grabs a mark or
    // the position; a move drags it; the release ends the drag.
    void OnLButtonDown(int x, int y);
    void OnMouseMove(int x, int y);
    // In review, a click on the picture plays, pauses or resumes, and a press on the picture
    // released over the references registers the file as one. While recording or with the live
    // view, a click sets the head position by hand from the picture's 3 x 3 grid, or with a
    // sensor makes the current heading straight ahead.
    void OnLButtonUp(int x, int y);
    // A double click on the seek bar plays, pauses or resumes.
    void OnLButtonDblClk(int x, int y);
    // The picture's context menu in review (returns when it is closed).
    void OnRButtonDown(int x, int y);
    void OnRButtonUp(int x, int y);
    // The context menu of the picture: the reference registration and the playback speed.
    QMenu* PictureMenu();
    // Starts playing the reviewed recording, or pauses or resumes it (a click on the picture).
    void TogglePlayback();
    // Tells the operator why a recording cannot be played, if it cannot; true when it told.
    bool SayWhyItCannotPlay(const std::string& path);
    // Starts the playback of the file under review when none runs (no file: nothing).
    void TogglePlaybackStart();
    // Ends the playback that runs and plays the file under review from its start.
    void StartPlaybackFromStart();
    // 32790: copies the reviewed recording as a reference video (ID 99000000), listed with the
    // references and all recordings, its memo the recording's ID and date.
    void RegisterAsReference(int id = 0);
    // Copies and tag writes, one after the other on a thread of their own.
    FileJobQueue& FileJobs() const { return *m_fileJobs; }

    // ---- the lists' rows and commands (app/listwiring.cpp)
    ListActions& Lists() const;
    // A row became selected: in the ID list or the references it opens its file for review;
    // in the list of all recordings it only names the file.
    void OnListRowSelected(int listId, int row);
    // A double click on a row plays its file from the start.
    void OnListDoubleClick(int listId);
    void OnListContextMenu(int listId, const QPoint& at);
    // The menus 147 (references), 148 (ID list) and 149 (all recordings), made on first use.
    QMenu* ListMenu(int listId);
    void OnIdListButton(int id);      // 1005 "ID list"
    void EraseAllListFile(int id);    // 1009 "erase", 32781
    void DeleteSelectedFile(int id);  // 32772, 32776
    void SaveAsCopy(const std::string& source);
    void OnSaveAsCommand(int id);  // 32773, 32777, 32782
    void OnSave(int id);           // 1016 "save"
    void EditMemo(int id = 0);     // 1014 "memo", 32771, 32779, F2

    // ---- re-encodings (app/reencodewiring.cpp)
    // 1028 ">trim<": the marked range into a new file named by its first frame's time; the
    // original to the trash unless the operator keeps it.
    void TrimSelection(int id = 0);
    // 1013 "chanid", 32783 (the list of all recordings) and 32784 (the ID list).
    void OnChangeIdCommand(int id);
    void ChangeRecordingId(bool fromAllList);
    void ChangeRecordingIdTo(const std::string& path, int oldId, int newId, bool fromAllList);

    // ---- the main menu, help, backup, folders and the list rebuild (app/archivewiring.cpp)
    // The menu the "Menu" button shows now: the capture menu prepared for the current state, or
    // in mode 3 the library menu. The caller owns it.
    QMenu* PrepareMainMenu();
    void OnMenuButton(int id);        // 1021 "Menu"
    void OnHelp(int id);              // 32802
    void RunBackup(int id);           // 32786, 1018 "bkup"
    void ChooseBackupFolder(int id);  // 32788, 1020 "bkupF"
    void ChooseSaveFolder(int id);    // 32840
    void MakeListFile(int id);        // 32842
    // The rebuild dialog with message; IDOK once the new list file is written.
    int RunMakeDB(const char* message);
    BackupJob& Backup() const { return *m_backup; }
    ListRebuildJob& Rebuild() const { return *m_rebuild; }

    // ---- the PACS (app/pacswiring.cpp)
    // 32900: the recording under review, or in mode 3 the rows selected in the list of all
    // recordings, into the outbox (jobs refused before go again with them).
    void SendToPacs(int id);
    // 32901: the export settings dialog; OK writes the export settings file.
    void EditExportSettings(int id);
    // 32902: the jobs of the outbox not yet sent, with their reasons, to retry or drop.
    void ShowPacsJobs(int id);
    // A recording just listed goes to the PACS when the export settings say so.
    void SendRecordingOnStop(const std::string& path);
    // The outbox, once made (null before the initialisation or the first send).
    Outbox* PacsOutbox() const { return m_outbox; }
    // ---- the examination report (app/reportwiring.cpp)
    // 32920 and 32921: the report of the patient under review, all recordings of that ID and day,
    // opened in the desktop's PDF viewer or printed.
    void ReportOfPatient(int id);
    // 32922 (ID list) and 32923 (all recordings): the report of the list's selected recordings.
    void ReportOfSelection(int id);
    // The recordings of the patient's day the report of the patient holds, oldest first: the day
    // of the reviewed recording, or the patient's last day.
    std::vector<ReportSource> PatientDayRecordings() const;
    // Makes the report in the background into the reports folder; false when one is being made.
    bool StartReport(std::vector<ReportSource> recordings, bool selection, bool print);
    ReportJob& Report() const { return *m_report; }

    // ---- keys (app/keyactions.cpp; which key does what is the key filter's)
    KeyFilter& Keys() const { return *m_keyFilter; }
    void OnKeyAction(KeyAction action, int key);
    // The selection of the list of all recordings moves by one row (-1 up, 1 down).
    void MoveAllListSelection(int by);

    // ---- the window's own state ----
    // Modes: 0 recording, 1 ID entry with live view, 2 review of the ID, 3 all recordings.
    std::atomic<int> m_mode{1};       // written by the UI thread; workers may read it
    std::atomic<int> m_currentId{0};  // written by the UI thread
    int m_recordStartCountdown = 0;   // UI thread only
    int m_restartCountdown = 0;       // UI thread only
    // Set by OnCreate when there was no settings file: OnInitDialog then offers the demo camera
    // if no camera is found. UI thread only.
    bool m_offerDemoCamera = false;

    QTimer m_timer1;     // 100 ms main timer
    QTimer m_timer1001;  // one shot after "ResetR" with the MPU6050

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void reject() override;  // the close box and Alt+F4 arrive as command 2
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void CreateControls();          // the 25 controls of dialog 102 (DoDataExchange binding)
    void CreateVideoControllers();  // the video surface, the live view and the recordings
    // The eye trace under the seek bar in review, and the job that measures it.
    void SetupTraceStrip();
    void AnalyseReviewedFile();
    void ShowAnalysis();
    void PlaceTraceStrip();
    void SetupLiveMarking();
    void ShowLivePupils(const LivePupils& pupils);
    void StopLiveMarks();
    void SetupListViews();  // steps 16 to 19 of the initialisation
    // No camera at a first start: the demo camera is offered (Yes selects it).
    void OfferDemoCamera();
    void SetupListActions();  // the lists' selection, double clicks and menus
    void InstallKeyFilter();  // the keys, whichever control has the focus
    // The playback ends, the file queue finishes its copies and tag writes, and every job of
    // m_jobs that holds path is cancelled and awaited, before a file they may hold is erased,
    // trimmed or written anew.
    void LetGoOfFiles(const std::string& path = {});
    void ApplyButtonImages();
    int TrimTargetId() const;  // the ID of the selected recording, for the ">trim<" button
    void RegisterCommands();
    void CreateArchiveJobs();
    void CreateReportJob();
    // The report has been written: opened or printed, or the operator is told why not.
    void OnReportFinished();
    void StopArchiveJobs();  // cancels every job of m_jobs and waits for it
    // The outbox of the start folder (made once): its thread takes up what waits there.
    void StartPacsOutbox();
    void StopPacsOutbox();
    // The PACS of the export settings, the UID root made at the first export; "" or why not.
    std::string PacsDestination(PacsAddress& address);
    // The backup has ended: its counts in the status line, the files it could not copy in a
    // message.
    void ReportBackup();
    void ReloadListFile();  // the list file into the views, the ID list and the count
    // Mends the recordings a crash left unfinished in the save folder, before they are listed;
    // returns the status line's notices of it.
    std::vector<std::string> RepairUnfinishedRecordings();
    // "Quit" and the close box; a recording under way is kept, discarded or goes on, as the
    // operator answers.
    void OnQuit(int id);
    // A device's error (UI thread): a box, or while recording the status line and a box once the
    // recording has ended.
    void OnDeviceError(const std::string& text);
    void ShowHeldDeviceErrors();
    void OnAbout(int id);
    void ShowSystemMenu();
    void RepaintPanels();
    // After a paint: the controls of the mode again and, in review, the seek bar and the picture
    // of the file under review.
    void FollowModeAfterPaint();

    using Handler = void (CKiravo2Dlg::*)(int id);
    std::unordered_map<int, Handler> m_commands;

    QIcon m_icon;
    std::filesystem::path m_startFolder;
    SettingsFile m_settingsFile;  // read at creation, written at exit and after an ID is entered
    bool m_initialised = false;
    bool m_destroyed = false;
    bool m_discardRecording = false;  // "discard" was the answer to quitting while recording
    int m_downHit = -1;     // the hit area under the last left press, -1 after its release
    LayoutResult m_layout;  // the last layout of the window (UI thread only)
    std::unique_ptr<SeekBar> m_seekBar;  // under the picture, placed by the layout
    // The window's button face colour as 0xRRGGBB, the ground of the seek bar and the time
    // display (UI thread only).
    unsigned m_buttonFace = 0xF0F0F0;
    int m_tickCount = 0;  // ticks of timer 1 since start (UI thread only)
    // Once Shift was pressed while recording, the title shows the sensor status (UI thread only).
    bool m_titleShowsSensor = false;
    bool m_followUpQueued = false;  // FollowModeAfterPaint is queued (UI thread only)

    // The head pose: made first, gone after the video threads that read it have been joined.
    std::unique_ptr<HeadPoseHub> m_headPose;
    // The serial ports of the start, scanned on a thread of its own while the window is built;
    // taken by OnInitDialog (UI thread only).
    std::future<ComPortList> m_comPortScan;
    // The behaviours, children of the window (made by its constructor, gone with it).
    MainControls* m_controls = nullptr;           // the dialog's buttons, panels and list views
    RecordingLibrary* m_library = nullptr;        // the lists and the list file
    SensorCommands* m_sensorCommands = nullptr;   // the head-position commands
    StatusLine* m_statusLine = nullptr;           // the notices of ShowStatus, at the window's foot
    LiveView* m_liveView = nullptr;               // the camera's pictures before a recording
    PlaybackController* m_playback = nullptr;     // the recording under review
    RecordingController* m_recorder = nullptr;    // the recordings
    FileJobQueue* m_fileJobs = nullptr;           // copies and tag writes
    std::set<std::string> m_referencesUnderWay;   // reference copies posted, not yet listed
    ListActions* m_listActions = nullptr;         // the lists' file commands
    KeyFilter* m_keyFilter = nullptr;             // installed on the application
    std::unordered_map<int, QMenu*> m_listMenus;  // the lists' context menus, by list
    QMenu* m_pictureMenu = nullptr;               // made on first use
    BackupJob* m_backup = nullptr;                // copies a day's recordings to the backup folder
    ListRebuildJob* m_rebuild = nullptr;          // makes the list file anew from the files
    Outbox* m_outbox = nullptr;                   // sends to the PACS on its own thread
    TraceStrip* m_traceStrip = nullptr;           // the reviewed file's eye trace
    AnalysisJob* m_analysis = nullptr;            // measures the reviewed file's eyes
    QTimer m_analysisProgress;                    // tells the strip how far the measuring is
    std::string m_tracedPath;                     // the file the strip's trace belongs to
    // The long jobs above, and a dialog's job while it is up (JobListEntry): stopped with the
    // workers, and asked by LetGoOfFiles. UI thread only.
    std::vector<Job*> m_jobs;
    int m_fixationFrames[2] = {-1, -1};           // a calibration's fixations marked on it
    LiveMarker* m_liveMarker = nullptr;           // finds the pupils of the live pictures
    TraceStrip* m_liveStrip = nullptr;            // their last seconds, under the picture
    LiveTrace m_liveTrace;                        // what the live strip shows
    AnalysisSettings m_liveSettings;              // read when the marking starts
    ReportJob* m_report = nullptr;                // makes the examination report
    QTimer m_reportProgress;                      // tells the status line how far it is
    bool m_printReport = false;                   // the report being made is printed (UI thread)
    std::string m_backupDate;                     // the date key of the last backup
    std::vector<std::string> m_heldDeviceErrors;  // told while recording, boxed after it
    std::function<void(const std::string&)> m_previousDeviceErrorHandler;

public:
    // The jobs listed now (tests).
    const std::vector<Job*>& Jobs() const { return m_jobs; }
    VideoSurface* m_videoSurface = nullptr;  // placed at the layout's picture
};
