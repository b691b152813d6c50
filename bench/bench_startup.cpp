// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up time: from process start to the main window shown, offscreen, no camera; and to the
// video module loaded behind it (the first camera or video can open from then on). Goal: the
// window shown within 200 ms (bench_list times the same start with a 100,000-entry list and the
// ID keypad up).
//   bench_startup [--runs N]     runs itself N times (default 15) and prints min/median/max
//   bench_startup --child        one start; prints the two times in milliseconds and exits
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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/instance.h"
#include "app/kiravo2dlg.h"
#include "processclock.h"
#include "video/videoio.h"

namespace {
class ShownProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && m_shownMs < 0) {
            m_shownMs = MsSinceProcessStart();
            // Once the start-up steps are through, wait for the module they set loading.
            QTimer::singleShot(0, [this] {
                const bool loaded = VideoIoAvailable();
                std::printf("%.1f %.1f\n", m_shownMs, loaded ? MsSinceProcessStart() : -1.0);
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    double m_shownMs = -1;
};

int Child(int argc, char* argv[]) {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    ConfigureApplication();
    QTemporaryDir data;
    std::filesystem::current_path(data.path().toStdString());
    CKiravo2Dlg dialog;
    ShownProbe probe;
    dialog.installEventFilter(&probe);
    return dialog.Run();
}
}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 1 && std::string(argv[1]) == "--child")
        return Child(argc, argv);
    int runs = 15;
    if (argc > 2 && std::string(argv[1]) == "--runs")
        runs = std::max(1, std::atoi(argv[2]));
    std::vector<double> shown;
    std::vector<double> loaded;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QString::fromLocal8Bit(argv[0]), {"--child"});
        child.waitForFinished(30000);
        const QStringList figures =
            QString::fromLocal8Bit(child.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts);
        if (figures.size() != 2) {
            std::fprintf(stderr, "run %d gave no figures\n", i + 1);
            return 1;
        }
        shown.push_back(figures[0].toDouble());
        loaded.push_back(figures[1].toDouble());
    }
    // Goal: the slowest run under goalMs (0: none).
    const auto report = [runs](const char* what, std::vector<double>& ms, double goalMs) {
        std::sort(ms.begin(), ms.end());
        std::printf("%s (offscreen, no camera), %d runs: min %.1f ms, median %.1f ms, max %.1f ms",
                    what, runs, ms.front(), ms[ms.size() / 2], ms.back());
        if (goalMs > 0)
            std::printf("; goal < %.0f ms: %s", goalMs, ms.back() < goalMs ? "met" : "GOAL MISSED");
        std::printf("\n");
    };
    report("start-up to main window shown", shown, 200);
    report("start-up to video module loaded", loaded, 0);
    return 0;
}
