// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/kiravo2dlg.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <system_error>
#include <utility>

#include "analysis/livemarker.h"
#include "app/commandids.h"
#include "headpose/headposehub.h"
#include "library/listfile.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/maincontrols.h"
#include "mainwindow/panelwidget.h"
#include "mainwindow/seekbar.h"
#include "mainwindow/statusline.h"
#include "platform/atomicfile.h"
#include "platform/filejobs.h"
#include "platform/messageseam.h"
#include "platform/scan.h"
#include "platform/terminationsignals.h"
#include "settings/demosources.h"
#include "settings/settings.h"
#include "video/camera.h"
#include "video/headmodel.h"
#include "video/liveview.h"
#include "video/playbackcontroller.h"
#include "video/recordingcontroller.h"
#include "video/recordingrepair.h"
#include "video/videoio.h"
#include "video/videosurface.h"

CKiravo2Dlg::CKiravo2Dlg(QWidget* parent)
    : QDialog(parent), m_headPose(std::make_unique<HeadPoseHub>()) {
    setObjectName(QStringLiteral("102"));
    setWindowTitle(QStringLiteral("Kiravo2"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    setMinimumSize(400, 300);
    m_icon = QIcon(QStringLiteral(":/bitmaps/128.png"));
    // The dialog's own font; the lists keep it unless the settings choose another.
    setFont(QFont(QStringLiteral("メイリオ"), 14));
    CreateControls();
    CreateVideoControllers();
    m_fileJobs = new FileJobQueue(this);
    SetupListActions();
    InstallKeyFilter();
    m_statusLine = new StatusLine(this);
    // The readers report from their threads; the window tells the errors on its own.
    m_previousDeviceErrorHandler = SetDeviceErrorHandler([this](const std::string& text) {
        QMetaObject::invokeMethod(
            this, [this, text] { OnDeviceError(text); }, Qt::QueuedConnection);
    });
    CreateArchiveJobs();
    SetupTraceStrip();
    CreateReportJob();
    RegisterCommands();

    m_timer1.setInterval(100);
    connect(&m_timer1, &QTimer::timeout, this, [this] { OnTimer1(); });
    m_timer1001.setInterval(100);
    m_timer1001.setSingleShot(true);
    connect(&m_timer1001, &QTimer::timeout, this, [this] { OnTimer1001(); });

    // The system menu of the window manager is out of reach; Alt+Space opens the same items.
    auto* sysMenu = new QAction(this);
    sysMenu->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Space));
    connect(sysMenu, &QAction::triggered, this, [this] { ShowSystemMenu(); });
    addAction(sysMenu);

    // Nobody can be asked at a shutdown or the session's end: a recording is kept.
    connect(new TerminationSignals(this), &TerminationSignals::Requested, this,
            [this] { done(ctl::kQuit); });
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this] { EndKeepingRecording(); });
    connect(qGuiApp, &QGuiApplication::aboutToQuit, this, [this] { EndKeepingRecording(); });
}

CKiravo2Dlg::~CKiravo2Dlg() {
    if (m_initialised)
        OnDestroy();
    else
        StopAllWorkers();
    // The readers have ended: none reports to this window any more.
    SetDeviceErrorHandler(std::move(m_previousDeviceErrorHandler));
}

void CKiravo2Dlg::CreateControls() {
    m_controls = new MainControls(this);
    m_seekBar = std::make_unique<SeekBar>(Panel(ctl::kSeekBarArea));
    connect(m_controls, &MainControls::CommandRequested, this, [this](int id) { OnCommand(id); });
    // The three views over the library's models.
    m_library = new RecordingLibrary(std::filesystem::current_path(), this);
    ListView(ctl::kAllListView)->setModel(m_library->AllList());
    ListView(ctl::kIdList)->setModel(m_library->IdList());
    ListView(ctl::kRefList)->setModel(m_library->RefList());
    connect(ListView(ctl::kAllListView)->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnAllListColumnClick(column); });
}

QWidget* CKiravo2Dlg::Control(int id) const {
    return m_controls->Control(id);
}

QTableView* CKiravo2Dlg::ListView(int controlId) const {
    return m_controls->ListView(controlId);
}

PanelWidget* CKiravo2Dlg::Panel(int controlId) const {
    return m_controls->Panel(controlId);
}

RecordingListModel* CKiravo2Dlg::AllListModel() const {
    return m_library->AllList();
}

RecordingListModel* CKiravo2Dlg::IdListModel() const {
    return m_library->IdList();
}

RecordingListModel* CKiravo2Dlg::RefListModel() const {
    return m_library->RefList();
}

int CKiravo2Dlg::LoadListFile() {
    return m_library->LoadListFile();
}

bool CKiravo2Dlg::SaveListFile() {
    return m_library->SaveListFile();
}

void CKiravo2Dlg::ListChanged() {
    m_library->ListChanged();
}

void CKiravo2Dlg::FillIdList(int id) {
    m_library->FillIdList(id);
    if (QTableView* view = ListView(ctl::kIdList))
        view->setColumnWidth(0, 200);
}

void CKiravo2Dlg::AddRecordingEntry(const std::string& path, const std::string& memo) {
    m_library->AddRecordingEntry(path, memo);
}

bool CKiravo2Dlg::HasVideoFile() const {
    return m_library->HasVideoFile();
}

void CKiravo2Dlg::OnAllListColumnClick(int column) {
    m_library->SortAllList(column);
}

bool CKiravo2Dlg::OnCreate() {
    m_startFolder = std::filesystem::current_path();
    m_library->SetStartFolder(m_startFolder);
    // What a crash in the middle of a write left behind; the files themselves are whole.
    RemoveStaleTemporaries(m_startFolder / kSettingsFileName);
    RemoveStaleTemporaries(m_startFolder / kListFileName);
    // A clinic's list runs to a hundred thousand entries: it is read while the window is built.
    m_library->PrefetchListFile();
    // Asking the system for its serial ports takes a while too.
    m_comPortScan = std::async(std::launch::async, ListComPorts);
    const SettingsLoadResult loaded = m_settingsFile.Load(m_startFolder);
    if (loaded == SettingsLoadResult::Destroyed)
        return false;
    m_offerDemoCamera = loaded == SettingsLoadResult::Created;
    m_mode = 1;
    m_headPose->SetAxisMap(AxisMapForDirection(g_settings.ScanInt(kSlotSensorDirection, 0)));
    return true;
}

bool CKiravo2Dlg::OnInitDialog() {
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setWindowIcon(m_icon);
    m_startFolder = std::filesystem::current_path();
    m_library->SetStartFolder(m_startFolder);

    ProbeCameras();
    if (m_comPortScan.valid())
        m_headPose->SetComPorts(m_comPortScan.get());
    else
        m_headPose->EnumerateComPorts();
    // A serial gyro configured on a port that is gone moves to the highest port present.
    m_headPose->ChooseStartupComPort();

    // Maximised; the geometry also covers sessions without a window manager to honour it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
    show();
    m_buttonFace = palette().button().color().rgb() & 0xFFFFFF;
    Control(ctl::kOk)->hide();
    LayoutWindow(width(), height());
    ApplyButtonImages();
    // The buttons of the ID entry already, behind a rebuild offered before it starts.
    ApplyVisibility(m_mode);

    std::error_code ec;
    std::filesystem::create_directory(m_startFolder / "gazou", ec);
    m_currentId = 0;

    SetupListViews();

    const int listed = LoadListFile();
    // The half-written copies of a killed trim, ID change or memo go (they are never finished);
    // a repair's undo record is not one of them, and the repair below is done afresh.
    m_library->RemoveAbandonedWork();
    // A recording a crash cut short is mended before anything lists it; that is said last, so
    // the status line keeps it rather than the list's own notices.
    const std::vector<std::string> repairs = RepairUnfinishedRecordings();
    if (listed == -1) {
        // No list file, but recordings: it is made anew from them.
        if (!m_library->WritesHeld() && HasVideoFile()) {
            RunMakeDB("Kiravolist.txt(video files)がありませんので、作ります。");
            LoadListFile();
        }
    } else {
        // A run that ended without writing its list left recordings the list doesn't name.
        m_library->AddUnlistedRecordings(
            [](const std::string& path) { return ListedDurationText(path); });
    }
    for (const std::string& status : repairs)
        ShowStatus(status);

    // A review before any file (after "SET ID") shows the whole bar between its marks.
    m_playback->Reset(m_layout.seekBarLength);
    m_recorder->RequestStop();
    m_liveView->RequestStop();
    m_restartCountdown = 0;
    m_recordStartCountdown = 0;
    m_playback->SetSelectedPath("");
    PaintNumberPanel(ctl::kCountPanel, AllListModel()->rowCount());
    InitHeadModel();
    // Jobs a crash or the last exit left in the outbox go on by themselves.
    StartPacsOutbox();
    m_initialised = true;
    // A capture size or rate out of bounds was replaced by the default at load; say so once.
    if (const std::string warning = CaptureSettingsWarning(); !warning.empty())
        ShowMessage(warning);
    if (m_offerDemoCamera)
        OfferDemoCamera();
    // The window is up: the video libraries load behind it, ready for the first camera or
    // video (a live view started now waits for them on its own thread). Loading them holds the
    // dynamic loader's lock throughout, and a thread started meanwhile waits for it, so they
    // load once the keypad has started its threads and is up.
    QTimer::singleShot(0, this, [] { PreloadVideoIo(); });
    StartSequence();
    return true;
}

std::vector<std::string> CKiravo2Dlg::RepairUnfinishedRecordings() {
    const std::filesystem::path folder = m_library->SaveFolderPath();
    // A repair a crash cut short is undone first; the recording is then repaired anew, listed
    // or not.
    std::vector<std::string> errors;
    std::vector<std::string> statuses;
    std::vector<std::filesystem::path> files = RestoreInterruptedRepairs(folder, errors);
    for (const std::string& error : errors)
        statuses.push_back("A recording whose repair was cut short could not be put back: " +
                           error);
    for (std::filesystem::path& file : FindUnlistedRecordings(folder, AllListModel()->Entries())) {
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(std::move(file));
    }
    for (const std::filesystem::path& file : files) {
        if (!IsUnfinishedRecording(file.string()))
            continue;
        long long frames = 0;
        const std::string error = RepairRecording(file.string(), frames);
        statuses.push_back(
            error.empty()
                ? "A recording cut short by a crash was mended: " + file.filename().string() +
                      ", " + std::to_string(frames) + " frames kept."
                : "A recording cut short by a crash could not be mended: " +
                      file.filename().string() + ": " + error);
    }
    return statuses;
}

void CKiravo2Dlg::OfferDemoCamera() {
    // A first start without a camera would end in "Camera Open-error!"; asked once, since the
    // settings file exists from now on.
    if (!DemoCameraOfferDue())
        return;
    if (ShowMessage(kDemoCameraOfferText, MessageButtons::YesNo) == IDYES)
        g_settings.SetInt(kSlotCameraNumber, kDemoCameraNumber);
}

void CKiravo2Dlg::SetupListViews() {
    // "size,type": type 1 to 7 picks a face at size tenths of a point; above 7 the lists fall
    // back to the system font; 0 or anything else keeps the dialog font.
    const std::string fontText = g_settings.Text(kSlotListFont);
    if (std::count(fontText.begin(), fontText.end(), ',') == 1) {
        const IntPair pair = ScanIntPair(fontText);
        const int size = pair.count >= 1 ? pair.first : 0;
        const int type = pair.count == 2 ? pair.second : 0;
        static const char* const kFaces[] = {"ＭＳ ゴシック", "ＭＳ 明朝",   "Arial",
                                             "Courier",       "Courier New", "Times New Roman",
                                             "Helvetica"};
        if (type > 0) {
            // A type above 7 names no face: the lists fall back to the system font.
            QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
            if (type <= 7) {
                font = QFont(QString::fromUtf8(kFaces[type - 1]));
                if (size > 0)
                    font.setPointSizeF(size / 10.0);
            }
            for (int id : {ctl::kAllListView, ctl::kRefList, ctl::kIdList}) {
                QTableView* view = ListView(id);
                view->setFont(font);
                view->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 6);
            }
        }
    }

    // Column widths of the list of all recordings, read like "%d,%d,%d,%d,%d": the numbers
    // after the first that does not read keep their defaults.
    int widths[5] = {120, 220, 100, 500, 500};
    const std::string sizes = g_settings.Text(kSlotListColumnSizes);
    std::string_view rest = sizes;
    for (int i = 0; i < 5; ++i) {
        std::size_t used = 0;
        const auto n = ScanInt(rest, &used);
        if (!n)
            break;
        widths[i] = *n;
        rest.remove_prefix(used);
        if (rest.empty() || rest.front() != ',')
            break;
        rest.remove_prefix(1);
    }
    QTableView* all = ListView(ctl::kAllListView);
    for (int i = 0; i < 5; ++i)
        all->setColumnWidth(i, widths[i]);
    for (int id : {ctl::kIdList, ctl::kRefList}) {
        QTableView* view = ListView(id);
        view->setColumnWidth(0, 200);
        view->setColumnHidden(1, true);
    }
}

void CKiravo2Dlg::ApplyButtonImages() {
    m_controls->ApplyButtonImages(ManualHeadPosition());
}

void CKiravo2Dlg::UpdateResetHeadImage() {
    m_controls->UpdateResetHeadImage(ManualHeadPosition());
}

void CKiravo2Dlg::LayoutWindow(int cx, int cy) {
    // The capture size as the video threads use it (a setting out of bounds gives the default).
    m_layout = m_controls->Layout(cx, cy, g_captureWidth.load(), g_captureHeight.load());
    m_seekBar->Place(m_layout.SeekBar());
    const LayoutRect& video = m_layout.video;
    if (m_videoSurface)
        m_videoSurface->setGeometry(video.x, video.y, video.w, video.h);
    // The marks are pixels of the bar: a playback reads their frames with its new length.
    if (m_playback)
        m_playback->SetBarLength(m_layout.seekBarLength);
    if (m_statusLine)
        m_statusLine->Place(std::max(cx, 850), std::max(cy, 400));
    PlaceTraceStrip();
}

void CKiravo2Dlg::SetMode(int mode) {
    m_mode = mode;
    ApplyVisibility(mode);
    FollowLiveMarking();
    PlaceTraceStrip();
    if (mode == 2 && m_traceStrip)
        AnalyseReviewedFile();  // a measuring cut short by leaving review starts again
    ShowCameraNote();
    // The errors held back while recording are boxed once the window has left the recording.
    if (mode != 0 && !m_heldDeviceErrors.empty())
        QMetaObject::invokeMethod(
            this, [this] { ShowHeldDeviceErrors(); }, Qt::QueuedConnection);
}

void CKiravo2Dlg::OnDeviceError(const std::string& text) {
    if (m_mode != 0) {
        ShowMessage(text);
        return;
    }
    // A box now would take the click meant for "stop".
    ShowStatus(text);
    m_heldDeviceErrors.push_back(text);
}

void CKiravo2Dlg::ShowHeldDeviceErrors() {
    if (m_mode == 0 || m_destroyed)
        return;
    const std::vector<std::string> held = std::exchange(m_heldDeviceErrors, {});
    for (const std::string& text : held)
        ShowMessage(text);
}

void CKiravo2Dlg::ApplyVisibility(int mode) {
    if (mode < 0 || mode > 3)
        return;
    m_controls->ApplyVisibility(mode, TrimTargetId() == m_currentId.load());
    ApplyButtonImages();
}

int CKiravo2Dlg::TrimTargetId() const {
    const std::string selected = m_playback->SelectedPath();
    // Only recordings in the save folder are trimmed from the review.
    std::error_code ec;
    if (selected.size() <= 10 ||
        !std::filesystem::equivalent(std::filesystem::path(selected).parent_path(),
                                     m_library->SaveFolderPath(), ec))
        return 0;
    std::string text;
    return ParseVideoName(VideoFileName(selected), text);
}

void CKiravo2Dlg::PaintNumberPanel(int controlId, int value) {
    m_controls->PaintNumberPanel(controlId, value);
}

void CKiravo2Dlg::PaintSensorPanel(int mode) {
    m_controls->PaintSensorPanel(mode);
    UpdateResetHeadImage();
}

void CKiravo2Dlg::PaintDateCaption(const std::string& path) {
    m_controls->PaintDateCaption(path, m_layout.video.w);
}

int CKiravo2Dlg::Run() {
    if (!OnCreate())
        return 0;
    OnInitDialog();
    if (result() == 0 && isVisible())
        exec();
    OnDestroy();
    return 0;
}

void CKiravo2Dlg::StopAllWorkers() {
    // A worker may be waiting for the user-interface thread (a message box, a queued call), so
    // events keep flowing while the threads end; then they are joined.
    StopArchiveJobs();
    StopPacsOutbox();
    m_playback->RequestStop();
    m_recorder->RequestStop();
    m_liveView->StopAndJoin();
    m_recorder->StopAndJoin();
    m_playback->StopAndJoin();
    m_liveMarker->Stop();
    // Copies and tag writes under way are finished: a reference asked for is not lost at exit.
    m_fileJobs->WaitIdle();
    m_fileJobs->Stop();
    m_headPose->StopAndJoinReaders();
    JoinVideoIoPreload();
}

void CKiravo2Dlg::OnDestroy() {
    if (m_destroyed)
        return;
    m_destroyed = true;
    EndKeepingRecording();
    m_timer1.stop();
    m_timer1001.stop();
    StopAllWorkers();

    // A recording stopped before its thread ended is listed (its thread has ended now); one the
    // operator chose to discard is thrown away.
    SettleRecording(false);
    if (m_mode == 0 && m_discardRecording)
        DiscardRecordingFile();

    std::error_code ec;
    std::filesystem::current_path(m_startFolder, ec);
    QTableView* all = ListView(ctl::kAllListView);
    char widths[80];
    std::snprintf(widths, sizeof widths, "%d,%d,%d,%d,%d", all->columnWidth(0), all->columnWidth(1),
                  all->columnWidth(2), all->columnWidth(3), all->columnWidth(4));
    g_settings.SetText(kSlotListColumnSizes, widths);
    m_settingsFile.Save(m_startFolder);
    SaveListFile();
}

void CKiravo2Dlg::DiscardRecordingFile() {
    const std::string path = m_recorder->RecordingPath();
    std::error_code ec;
    if (!path.empty() && std::filesystem::exists(path, ec))
        MoveToTrash(path);
}

void CKiravo2Dlg::EndKeepingRecording() {
    if (m_mode == 0 && !m_discardRecording)
        StopRecording(ctl::kStop);
}

void CKiravo2Dlg::OnQuit(int) {
    // A recording under way is a patient's examination: it is not thrown away unasked.
    if (m_mode == 0 && m_recorder->Recording()) {
        const int answer = AskChoice(kQuitWhileRecordingText, MessageButtons::YesNoCancel,
                                     {kStopAndKeepText, kDiscardText, kGoOnText});
        if (answer == IDCANCEL)
            return;
        // Kept as "stop" keeps it: listed, and the list file written; a recording that ended
        // by itself while the question was open has been.
        if (answer == IDYES && m_mode == 0)
            StopRecording(ctl::kStop);
        m_discardRecording = answer == IDNO;
    }
    m_playback->RequestStop();
    m_recorder->RequestStop();
    m_liveView->RequestStop();
    done(ctl::kQuit);
}

void CKiravo2Dlg::reject() {
    OnCommand(ctl::kQuit);
}

void CKiravo2Dlg::keyPressEvent(QKeyEvent* event) {
    // Esc and Enter never end the window: a dialog would take them as cancel and as its default
    // button, and a stray key must not end a patient's recording. The close box and "Quit" do.
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CKiravo2Dlg::ShowSystemMenu() {
    QMenu menu(this);
    QAction* about = menu.addAction(QString::fromUtf8(kAboutItemText));
    if (menu.exec(mapToGlobal(QPoint(0, 0))) == about)
        OnCommand(cmd::kAbout);
}

void CKiravo2Dlg::OnAbout(int) {
    QDialog box(this);
    box.setObjectName(QStringLiteral("100"));
    box.setWindowTitle(QStringLiteral("Kiravo2"));
    auto* layout = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(&box);
    icon->setPixmap(m_icon.pixmap(32, 32));
    row->addWidget(icon);
    row->addWidget(new QLabel(QStringLiteral("Kiravo2"), &box));
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    box.exec();
}

void CKiravo2Dlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    LayoutWindow(width(), height());
}

void CKiravo2Dlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutWindow(width(), height());
    update();
}

void CKiravo2Dlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    RepaintPanels();
    // Whatever changed since the controls and the picture were set (a reviewed file that moved
    // to another ID, a view that painted over the picture) is put right just after the paint:
    // a control shown during it would only paint the window again.
    if (!m_followUpQueued) {
        m_followUpQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { FollowModeAfterPaint(); }, Qt::QueuedConnection);
    }
}

void CKiravo2Dlg::FollowModeAfterPaint() {
    m_followUpQueued = false;
    const int mode = m_mode;
    if (m_destroyed || mode < 0 || mode > 3)
        return;
    // Only the pictures that change with the mode are reloaded: each reload paints again.
    m_controls->ApplyVisibility(mode, TrimTargetId() == m_currentId.load());
    UpdateResetHeadImage();
    if (mode != 2)
        return;
    DrawSeekBar(1);
    ShowReviewedPicture();
}

void CKiravo2Dlg::RepaintPanels() {
    const int mode = m_mode;
    PaintNumberPanel(ctl::kCurrentIdPanel, mode == 1 ? -1 : m_currentId.load());
    PaintSensorPanel(g_settings.ScanInt(kSlotSensorMode, -1));
    if (AllListModel()->rowCount() <= 999999)
        PaintNumberPanel(ctl::kCountPanel, AllListModel()->rowCount());
}
