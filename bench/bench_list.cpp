// SPDX-License-Identifier: GPL-3.0-or-later
// The recording list at clinic scale: a generated list file of 100,000 entries.
//   bench_list [--entries N] [--runs N]   load (the first in a fresh process, as a start does, and
//                                         again), save, column sort, ID list, memory, start-up;
//                                         goals: start-up < 200 ms, a column sort < 50 ms
//   bench_list --first-load FOLDER        one process's first LoadListFile in FOLDER
//   bench_list --child FOLDER             one start in FOLDER; prints the milliseconds to the
//                                         window shown with the list loaded and the ID keypad up
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/kiravo2dlg.h"
#include "library/listfile.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "processclock.h"

namespace {
// Resident memory in kB ("VmRSS" or "VmHWM").
long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key) + 1);
    }
    return 0;
}

// Years of a clinic: about 20,000 patients, a few recordings each, some memos, 1% references.
std::string MakeListFile(int entries) {
    std::mt19937 rng(1108);
    const char* memos[] = {"右耳 回旋性眼振", "頭位変換後 左下", "BPPV 後半規管", "follow-up, calm",
                           "注視眼振なし"};
    std::string text;
    text.reserve(static_cast<std::size_t>(entries) * 110);
    char line[400];
    for (int i = 0; i < entries; ++i) {
        const bool reference = rng() % 100 == 0;
        const int id = reference ? 99000000 : static_cast<int>(1 + rng() % 20000);
        const int year = 2015 + i * 10 / entries, month = 1 + rng() % 12, day = 1 + rng() % 28;
        const int hour = 8 + rng() % 10, minute = rng() % 60, second = rng() % 60;
        const int seconds = 5 + rng() % 300;
        char duration[16];
        if (seconds >= 60)
            std::snprintf(duration, sizeof duration, "%dm%02ds", seconds / 60, seconds % 60);
        else
            std::snprintf(duration, sizeof duration, " %02ds", seconds);
        const char* memo = rng() % 10 < 3 ? memos[rng() % 5] : "";
        std::snprintf(line, sizeof line,
                      "%08d<tmo>%04d-%02d-%02d %02d:%02d<tmo>%s<tmo>%s<tmo>/home/clinic/Kiravo/"
                      "gazou/%08d%04d%02d%02d%02d%02d%02d.wmv\n",
                      id, year, month, day, hour, minute, duration, memo, id, year, month, day,
                      hour, minute, second);
        text += line;
    }
    return text;
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Wall time is what the user waits for; the processor time of the UI thread beside it tells a
// slow step from a machine busy with something else.
struct Figures {
    std::vector<double> ms;
    std::vector<double> cpuMs;
    void Add(double v, double cpu = -1) {
        ms.push_back(v);
        if (cpu >= 0)
            cpuMs.push_back(cpu);
    }
    double Median() const {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    // Goal: the median and the slowest run under goalMs (0: no goal).
    void Print(const char* what, double goalMs = 0) {
        std::sort(ms.begin(), ms.end());
        std::sort(cpuMs.begin(), cpuMs.end());
        std::printf("%-46s runs %3zu  min %8.2f ms  median %8.2f ms  max %8.2f ms", what, ms.size(),
                    ms.front(), ms[ms.size() / 2], ms.back());
        if (!cpuMs.empty())
            std::printf("  (UI thread CPU median %.2f ms)", cpuMs[cpuMs.size() / 2]);
        if (goalMs > 0)
            std::printf("  goal < %.0f ms: %s", goalMs, ms.back() < goalMs ? "met" : "GOAL MISSED");
        std::printf("\n");
    }
};

double TimeMs(const std::function<void()>& work, Figures* into = nullptr) {
    QElapsedTimer t;
    const double cpu0 = ThreadCpuMs();
    t.start();
    work();
    const double ms = t.nsecsElapsed() / 1e6;
    if (into)
        into->Add(ms, ThreadCpuMs() - cpu0);
    return ms;
}

class ShowProbe : public QObject {
public:
    explicit ShowProbe(std::function<void()> onShow) : m_onShow(std::move(onShow)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && m_onShow) {
            m_onShow();
            m_onShow = nullptr;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onShow;
};

int Child(int argc, char* argv[]) {
    QApplication app(argc, argv);
    std::filesystem::current_path(argv[2]);
    CKiravo2Dlg dialog;
    double shownAt = 0;
    ShowProbe probe([&] { shownAt = MsSinceProcessStart(); });
    dialog.installEventFilter(&probe);
    // The keypad opens at the end of the start-up, over the window with its list loaded.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget();
            modal && modal->objectName() == QLatin1String("150")) {
            std::printf("%.1f %d %.1f %.1f\n", MsSinceProcessStart(),
                        dialog.AllListModel()->rowCount(), shownAt, ThreadCpuMs());
            std::fflush(stdout);
            std::_Exit(0);
        }
    });
    poll.start(1);
    return dialog.Run();
}

// One fresh process: the window's object and its first LoadListFile, the one a start does (the
// heap and the pages are new; later loads in the same process reuse them).
int FirstLoad(int argc, char* argv[]) {
    QApplication app(argc, argv);
    std::filesystem::current_path(argv[2]);
    CKiravo2Dlg dialog;
    Figures one;
    TimeMs([&] { dialog.LoadListFile(); }, &one);
    std::printf("%.2f %.2f\n", one.ms.front(), one.cpuMs.front());
    std::fflush(stdout);
    std::_Exit(0);
}

// Runs this program with args, offscreen; the numbers it prints.
QStringList RunChild(const QStringList& args) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForFinished(30000);
    if (child.exitCode() != 0)
        std::fprintf(stderr, "run failed: %s\n", child.readAllStandardError().constData());
    return QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().split(' ');
}
}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 2 && std::string(argv[1]) == "--child")
        return Child(argc, argv);
    if (argc > 2 && std::string(argv[1]) == "--first-load")
        return FirstLoad(argc, argv);
    int entries = 100000;
    int runs = 9;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--entries")
            entries = std::max(1, std::atoi(argv[i + 1]));
        else if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    std::filesystem::current_path(folder.path().toStdString());
    { std::ofstream(kListFileName, std::ios::binary) << MakeListFile(entries); }
    std::printf("list file: %d entries, %.1f MB\n", entries,
                std::filesystem::file_size(kListFileName) / 1e6);

    Figures firstLoad;
    for (int i = 0; i < runs; ++i) {
        const QStringList out = RunChild({"--first-load", folder.path()});
        firstLoad.Add(out.value(0).toDouble(), out.value(1).toDouble());
    }
    firstLoad.Print("LoadListFile, the first in a process");

    const long rssBefore = StatusKb("VmRSS");
    auto* dlg = new CKiravo2Dlg;
    int lines = 0;
    TimeMs([&] { lines = dlg->LoadListFile(); });
    const long rssAfter = StatusKb("VmRSS");
    std::printf("rows %d of %d lines; memory of the loaded lists: %.1f MB (RSS %.1f -> %.1f MB)\n",
                dlg->AllListModel()->rowCount(), lines, (rssAfter - rssBefore) / 1024.0,
                rssBefore / 1024.0, rssAfter / 1024.0);

    Figures load, save, sort, fill;
    for (int i = 0; i < runs; ++i)
        TimeMs([&] { lines = dlg->LoadListFile(); }, &load);
    load.Print("LoadListFile again in the same process");
    for (int i = 0; i < runs; ++i)
        TimeMs([&] { dlg->SaveListFile(); }, &save);
    save.Print("SaveListFile (atomic replace, fsync)");
    // A change of the list costs the window only the snapshot; the write runs behind it.
    Figures snapshot, change;
    for (int i = 0; i < runs; ++i)
        TimeMs([&] { SerializeListRows(dlg->AllListModel()->Entries()); }, &snapshot);
    snapshot.Print("SerializeListRows (snapshot of a change)");
    for (int i = 0; i < runs; ++i) {
        TimeMs([&] { dlg->ListChanged(); }, &change);
        dlg->Library().FlushListWrites();
    }
    change.Print("ListChanged on the UI thread");
    // A click on a column header until the list is drawn again, the window shown.
    dlg->show();
    QCoreApplication::processEvents();
    for (int i = 0; i < runs; ++i) {
        TimeMs(
            [&] {
                dlg->OnAllListColumnClick(i % RecordingEntry::kFieldCount);
                QCoreApplication::processEvents();
            },
            &sort);
        dlg->Library().FlushListWrites();
    }
    sort.Print("column sort to the list redrawn (five columns)", 50);
    dlg->hide();
    const auto& all = dlg->AllListModel()->Entries();
    for (int i = 0; i < runs * 4; ++i) {
        const int id = std::atoi(all[static_cast<std::size_t>(i * 997) % all.size()].id.c_str());
        TimeMs([&] { dlg->FillIdList(id); }, &fill);
    }
    fill.Print("FillIdList");
    std::printf("peak RSS %.1f MB\n", StatusKb("VmHWM") / 1024.0);
    delete dlg;

    Figures startup, shown;
    int shownRows = 0;
    for (int i = 0; i < runs; ++i) {
        const QStringList out = RunChild({"--child", folder.path()});
        startup.Add(out.value(0).toDouble(), out.value(3).toDouble());
        shownRows = out.value(1).toInt();
        shown.Add(out.value(2).toDouble());
    }
    shown.Print("start-up to the main window's first show");
    startup.Print("start-up to the window with list and keypad up", 200);
    std::printf("(rows listed at that moment: %d; CPU is the UI thread's from the process start)\n",
                shownRows);
    return 0;
}
