// SPDX-License-Identifier: GPL-3.0-or-later
// The lists at clinic scale, through the window: 100,000 recordings listed, a few of them real
// 1280x720 files of one patient.
//   bench_listactions [--entries N] [--runs N]
// Figures: a row of the ID list selected until its poster is painted; a double click in the
// list of all recordings until its first frame is painted; erasing a row (file to the trash,
// rows out, list file written); Down and Up at 30 keys a second with the live view running
// (the time each key holds the window, and live frames the screen had to drop).

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/controlids.h"
#include "settings/settings.h"
#include "support/indexedframes.h"
#include "support/windowfixture.h"
#include "video/liveview.h"
#include "video/playbackcontroller.h"
#include "video/videosurface.h"

namespace fs = std::filesystem;

namespace {
struct Figures {
    std::vector<double> ms;
    void Print(const char* what) {
        std::sort(ms.begin(), ms.end());
        std::printf("%-52s runs %3zu  median %7.1f ms  p90 %7.1f ms  max %7.1f ms\n", what,
                    ms.size(), ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
    }
};

double Since(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

// Lets the event loop run (sleeping between events) until done() or ms have passed.
template <class Done>
void RunUntil(Done done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// A list file of entries rows of made-up patients (their files are not there).
void WriteListFile(const fs::path& file, int entries) {
    std::mt19937 rng(1108);
    std::ofstream out(file);
    char line[300];
    for (int i = 0; i < entries; ++i) {
        const int id = static_cast<int>(1000 + rng() % 20000);
        std::snprintf(line, sizeof line,
                      "%08d<tmo>2024-%02d-%02d %02d:%02d<tmo> 30s<tmo><tmo>/nowhere/gazou/"
                      "%08d2024%02d%02d%02d%02d%02d.wmv\n",
                      id, 1 + i % 12, 1 + i % 28, 8 + i % 10, i % 60, id, 1 + i % 12, 1 + i % 28,
                      8 + i % 10, i % 60, i % 60);
        out << line;
    }
}

void SelectRow(QTableView* view, int row) {
    view->selectionModel()->setCurrentIndex(
        view->model()->index(row, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int entries = 100000;
    int runs = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--entries"))
            entries = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
    }
    WindowTestSession session;
    WindowFixture fixture;
    fixture.UseCamera({1280, 720, 30});
    const fs::path folder = fixture.Folder().Path();
    const fs::path saveFolder = folder / "gazou";
    fs::create_directories(saveFolder);
    WriteListFile(folder / "Kiravo_list.txt", entries);
    std::printf("%d rows listed, %d real recordings of 10 s at 1280x720\n", entries + runs * 2,
                runs * 2);

    if (!fixture.CreateShown(1920, 1080))
        return 1;
    CKiravo2Dlg& dlg = fixture.Window();
    g_settings.SetText(kSlotSaveFolder, saveFolder.string());
    dlg.LoadListFile();
    // Patient 123's recordings: runs to open, runs to erase.
    std::vector<std::string> paths;
    for (int i = 0; i < runs * 2; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "0000012320250303%02d%02d00.wmv", 9 + i / 60, i % 60);
        paths.push_back((saveFolder / name).string());
        if (!IndexedFrames::Write(paths.back(), cv::Size(1280, 720), 300))
            return 1;
        dlg.AddRecordingEntry(paths.back(), "");
    }
    QApplication::setActiveWindow(&dlg);
    dlg.m_currentId = 123;
    dlg.FillIdList(123);
    dlg.SetMode(2);
    VideoSurface* surface = dlg.m_videoSurface;
    QTableView* ids = dlg.ListView(ctl::kIdList);

    Figures poster;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        SelectRow(ids, i % ids->model()->rowCount());
        surface->repaint();
        poster.ms.push_back(Since(t));
    }
    poster.Print("ID list row selected -> poster painted");

    // The first click of the double click selects the row; the second plays it.
    quint64 painted = 0;
    QObject::connect(surface, &VideoSurface::FramePainted,
                     [&](quint64 seq, qint64) { painted = seq; });
    Figures play;
    QTableView* all = dlg.ListView(ctl::kAllListView);
    for (int i = 0; i < runs; ++i) {
        dlg.OnCommand(ctl::kAllList);
        SelectRow(all, dlg.AllListModel()->FindPath(paths[static_cast<std::size_t>(i)]));
        painted = 0;
        QElapsedTimer t;
        t.start();
        dlg.OnListDoubleClick(ctl::kAllListView);
        RunUntil([&] { return painted >= 1; }, 5000);
        play.ms.push_back(Since(t));
        dlg.Playback().StopAndJoin();
    }
    play.Print("all-recordings double click -> first frame painted");

    Figures erase;
    dlg.OnCommand(ctl::kAllList);
    for (int i = runs; i < runs * 2; ++i) {
        SelectRow(all, dlg.AllListModel()->FindPath(paths[static_cast<std::size_t>(i)]));
        QElapsedTimer t;
        t.start();
        dlg.OnCommand(ctl::kErase);
        dlg.Library().FlushListWrites();
        erase.ms.push_back(Since(t));
        if (fs::exists(paths[static_cast<std::size_t>(i)]))
            std::printf("  not erased: %s\n", paths[static_cast<std::size_t>(i)].c_str());
    }
    erase.Print("erase: file to trash, rows out, list file written");

    // Down and Up at 30 a second through the list of all recordings, the live view running.
    dlg.StartLiveView();
    MjpegServer* camera = fixture.Camera();
    RunUntil([&] { return camera->FramesSent() > 30; }, 10000);
    SelectRow(all, entries / 2);
    all->setFocus();
    const std::uint64_t droppedBefore = surface->DroppedFrames();
    const auto sentBefore = camera->FramesSent();
    Figures keys;
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 300; ++i) {
        QKeyEvent press(QEvent::KeyPress, i % 100 < 50 ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
        QElapsedTimer t;
        t.start();
        QApplication::sendEvent(all, &press);
        keys.ms.push_back(Since(t));
        RunUntil([&] { return burst.elapsed() >= (i + 1) * 33; }, 100);
    }
    keys.Print("Down/Up key handled (30 keys/s, live view on)");
    std::printf(
        "  live frames during the 10 s of keys: %llu from the camera, %llu dropped on their "
        "way to the screen\n",
        static_cast<unsigned long long>(camera->FramesSent() - sentBefore),
        static_cast<unsigned long long>(surface->DroppedFrames() - droppedBefore));
    dlg.Live().StopAndJoin();
    return 0;
}
