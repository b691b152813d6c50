#include "app/kiravo2dlg.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <system_error>

#include "app/commandids.h"
#include "headpose/headpose.h"
#include "headpose/sensorreaders.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/panelwidget.h"
#include "mainwindow/statusline.h"
#include "settings/scan.h"
#include "settings/settings.h"
#include "video/camera.h"
#include "video/headmodel.h"
#include "video/videoio.h"
#include "video/videosurface.h"

unsigned g_buttonFace = 0xF0F0F0;

namespace {
enum class Kind { Button, ImageButton, Static, List };

struct ControlSpec {
    int id;
    Kind kind;
    const char* caption;
};

// The controls of the main dialog, in the order they are bound.
constexpr ControlSpec kControls[] = {
    {ctl::kIdListButton, Kind::ImageButton, "ID list"},
    {ctl::kCurrentIdPanel, Kind::Static, ""},
    {ctl::kTrim, Kind::ImageButton, ">trim<"},
    {ctl::kSeekBarArea, Kind::Static, ""},
    {ctl::kResetHead, Kind::ImageButton, "Reset head"},
    {ctl::kResetR, Kind::ImageButton, "ResetR"},
    {ctl::kStop, Kind::ImageButton, "stop"},
    {ctl::kQuit, Kind::ImageButton, "Quit"},
    {ctl::kOk, Kind::Button, "OK"},
    {ctl::kAllList, Kind::ImageButton, "ALL list"},
    {ctl::kAllListView, Kind::List, ""},
    {ctl::kIdList, Kind::List, ""},
    {ctl::kRefList, Kind::List, ""},
    {ctl::kCaptionStrip, Kind::Static, ""},
    {ctl::kRecord, Kind::ImageButton, "record"},
    {ctl::kCountPanel, Kind::Static, ""},
    {ctl::kErase, Kind::ImageButton, "erase"},
    {ctl::kMemo, Kind::ImageButton, "memo"},
    {ctl::kChangeId, Kind::ImageButton, "chanid"},
    {ctl::kSetId, Kind::ImageButton, "setid"},
    {ctl::kSave, Kind::ImageButton, "save"},
    {ctl::kBackup, Kind::ImageButton, "bkup"},
    {ctl::kBackupFolder, Kind::ImageButton, "bkupF"},
    {ctl::kMenu, Kind::ImageButton, "Menu"},
    {ctl::kSensorPanel, Kind::Static, ""},
};

struct ButtonImage {
    int button;
    int bitmap;
    int w;
    int h;
};

constexpr ButtonImage kButtonImages[] = {
    {ctl::kRecord, bmp::kRecord, 86, 85},
    {ctl::kSetId, bmp::kSetId, 85, 65},
    {ctl::kAllList, bmp::kAllList, 85, 85},
    {ctl::kResetR, bmp::kResetR, 90, 90},
    {ctl::kErase, bmp::kErase, 85, 85},
    {ctl::kMemo, bmp::kMemo, 85, 85},
    {ctl::kMenu, bmp::kMenu, 85, 85},
    {ctl::kChangeId, bmp::kChangeId, 85, 85},
    {ctl::kQuit, bmp::kQuit, 94, 71},
    {ctl::kStop, bmp::kStop, 90, 90},
    {ctl::kIdListButton, bmp::kIdList, 85, 85},
    {ctl::kTrim, bmp::kTrim, 85, 85},
    {ctl::kSave, bmp::kSave, 85, 85},
    {ctl::kBackup, bmp::kBackup, 85, 85},
    {ctl::kBackupFolder, bmp::kBackupFolder, 85, 85},
};

QIcon BitmapIcon(int bitmap) {
    return QIcon(QStringLiteral(":/bitmaps/%1.png").arg(bitmap));
}

QTableView* MakeListView(QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setStretchLastSection(false);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->setFrameShape(QFrame::Box);
    return view;
}
}  // namespace

CKiravo2Dlg::CKiravo2Dlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("102"));
    setWindowTitle(QStringLiteral("Kiravo2"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    setMinimumSize(400, 300);
    m_icon = QIcon(QStringLiteral(":/bitmaps/128.png"));
    CreateControls();
    CreateVideoSurface();
    m_statusLine = new StatusLine(this);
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
}

CKiravo2Dlg::~CKiravo2Dlg() {
    if (m_initialised)
        OnDestroy();
    else
        StopAllWorkers();
}

void CKiravo2Dlg::CreateControls() {
    for (const ControlSpec& item : kControls) {
        QWidget* w = nullptr;
        switch (item.kind) {
            case Kind::Button: {
                auto* b = new QPushButton(QString::fromUtf8(item.caption), this);
                b->setDefault(true);
                w = b;
                break;
            }
            case Kind::ImageButton: {
                auto* b = new QToolButton(this);
                b->setText(QString::fromUtf8(item.caption));
                b->setToolTip(QString::fromUtf8(item.caption));
                b->setToolButtonStyle(Qt::ToolButtonIconOnly);
                b->setAutoRaise(true);
                b->setFocusPolicy(Qt::NoFocus);
                w = b;
                break;
            }
            case Kind::Static:
                w = new PanelWidget(this, item.id == ctl::kSeekBarArea ? palette().button().color()
                                                                       : QColor(Qt::white));
                break;
            case Kind::List:
                w = MakeListView(this);
                break;
        }
        w->setObjectName(QString::number(item.id));
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            const int id = item.id;
            connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
        }
    }
    // The three models, one per list view.
    m_allModel = RecordingListModel::CreateAllList(this);
    m_idModel = RecordingListModel::CreateIdList(this);
    m_refModel = RecordingListModel::CreateRefList(this);
    ListView(ctl::kAllListView)->setModel(m_allModel);
    ListView(ctl::kIdList)->setModel(m_idModel);
    ListView(ctl::kRefList)->setModel(m_refModel);
    connect(ListView(ctl::kAllListView)->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnAllListColumnClick(column); });
}

QWidget* CKiravo2Dlg::Control(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

QTableView* CKiravo2Dlg::ListView(int controlId) const {
    return qobject_cast<QTableView*>(Control(controlId));
}

bool CKiravo2Dlg::OnCreate() {
    m_startFolder = std::filesystem::current_path();
    if (LoadSettings(m_startFolder) == SettingsLoadResult::Destroyed)
        return false;
    m_mode = 1;
    SetAxisMap(AxisMapForDirection(g_settings.ScanInt(kSlotSensorDirection, 0)));
    return true;
}

bool CKiravo2Dlg::OnInitDialog() {
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setWindowIcon(m_icon);
    m_startFolder = std::filesystem::current_path();

    ProbeCameras();
    EnumerateComPorts();
    // A serial gyro configured on a port that is gone moves to the highest port present.
    ChooseStartupComPort();

    // Maximised; the geometry also covers sessions without a window manager to honour it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
    show();
    g_buttonFace = palette().button().color().rgb() & 0xFFFFFF;
    Control(ctl::kOk)->hide();
    LayoutWindow(width(), height());
    ApplyButtonImages();

    std::error_code ec;
    std::filesystem::create_directory(m_startFolder / "gazou", ec);
    m_currentId = 0;

    SetupListViews();

    if (LoadListFile() == -1 && HasVideoFile()) {
        // Rebuilding the list from the video files comes with the save folder tools.
        LoadListFile();
    }

    m_frameCount = 1000;
    m_playing = false;
    m_recording = false;
    m_liveRunning = false;
    m_restartCountdown = 0;
    m_recordStartCountdown = 0;
    {
        std::lock_guard lock(m_pathMutex);
        m_recordingPath.clear();
        m_selectedPath.clear();
        m_allListPath.clear();
        m_trimSecondPath.clear();
    }
    PaintNumberPanel(ctl::kCountPanel, m_allModel->rowCount());
    InitHeadModel();
    m_initialised = true;
    // A capture size or rate out of bounds was replaced by the default at load; say so once.
    if (const std::string warning = CaptureSettingsWarning(); !warning.empty())
        ShowMessage(warning);
    // The window is up: the video libraries load behind it, ready for the first camera or
    // video (a live view started now waits for them on its own thread).
    PreloadVideoIo();
    StartSequence();
    return true;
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
            QFont font = QApplication::font();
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
    for (const ButtonImage& image : kButtonImages) {
        if (auto* button = qobject_cast<QToolButton*>(Control(image.button))) {
            button->setIcon(BitmapIcon(image.bitmap));
            button->setIconSize(QSize(image.w, image.h));
        }
    }
    UpdateResetHeadImage();
}

void CKiravo2Dlg::UpdateResetHeadImage() {
    auto* button = qobject_cast<QToolButton*>(Control(ctl::kResetHead));
    const int bitmap = ManualHeadPosition() ? bmp::kResetHeadManual : bmp::kResetHeadSensor;
    // Only a change reloads the picture: a reload repaints the button and the window behind it.
    if (!button || bitmap == m_resetHeadBitmap)
        return;
    m_resetHeadBitmap = bitmap;
    button->setIcon(BitmapIcon(bitmap));
    button->setIconSize(QSize(100, 100));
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
    m_playing = false;
    m_recording = false;
    m_liveRunning = false;
    // A worker may be waiting for the user-interface thread (a message box, a queued call), so
    // events keep flowing while the threads end; then they are joined.
    while (m_liveThread.Running() || m_recordThread.Running() || m_playThread.Running())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    m_liveThread.Join();
    m_recordThread.Join();
    m_playThread.Join();
    StopAndJoinSensorReaders();
    JoinVideoIoPreload();
}

void CKiravo2Dlg::OnDestroy() {
    if (m_destroyed)
        return;
    m_destroyed = true;
    m_timer1.stop();
    m_timer1001.stop();
    StopAllWorkers();

    // A recording stopped before its thread ended is listed (its thread has ended now); an
    // unfinished recording is discarded.
    SettleRecording(false);
    if (m_mode == 0)
        DiscardRecordingFile();

    std::error_code ec;
    std::filesystem::current_path(m_startFolder, ec);
    QTableView* all = ListView(ctl::kAllListView);
    char widths[80];
    std::snprintf(widths, sizeof widths, "%d,%d,%d,%d,%d", all->columnWidth(0), all->columnWidth(1),
                  all->columnWidth(2), all->columnWidth(3), all->columnWidth(4));
    g_settings.SetText(kSlotListColumnSizes, widths);
    SaveSettings(m_startFolder);
    SaveListFile();
}

void CKiravo2Dlg::DiscardRecordingFile() {
    std::string path;
    {
        std::lock_guard lock(m_pathMutex);
        path = m_recordingPath;
    }
    std::error_code ec;
    if (!path.empty() && std::filesystem::exists(path, ec))
        QFile::moveToTrash(QString::fromStdString(path));
}

void CKiravo2Dlg::OnQuit(int) {
    m_playing = false;
    m_recording = false;
    m_liveRunning = false;
    done(ctl::kQuit);
}

void CKiravo2Dlg::reject() {
    OnCommand(ctl::kQuit);
}

void CKiravo2Dlg::ShowSystemMenu() {
    QMenu menu(this);
    QAction* about = menu.addAction(QStringLiteral("Version Kiravo(&A)..."));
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
}

void CKiravo2Dlg::RepaintPanels() {
    const int mode = m_mode;
    PaintNumberPanel(ctl::kCurrentIdPanel, mode == 1 ? -1 : m_currentId.load());
    PaintSensorPanel(g_settings.ScanInt(kSlotSensorMode, -1));
    if (m_allModel->rowCount() <= 999999)
        PaintNumberPanel(ctl::kCountPanel, m_allModel->rowCount());
}
