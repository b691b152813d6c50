// Start-up time: from process start to the main window shown, offscreen, no camera.
//   bench_startup [--runs N]     runs itself N times (default 15) and prints min/median/max
//   bench_startup --child        one start; prints the milliseconds and exits
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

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

namespace {
class ShownProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            std::printf("%.1f\n", MsSinceProcessStart());
            std::fflush(stdout);
            std::_Exit(0);
        }
        return QObject::eventFilter(watched, event);
    }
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
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QString::fromLocal8Bit(argv[0]), {"--child"});
        child.waitForFinished(30000);
        ms.push_back(QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().toDouble());
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "start-up to main window shown (offscreen, no camera), %d runs: min %.1f ms, "
        "median %.1f ms, max %.1f ms\n",
        runs, ms.front(), ms[ms.size() / 2], ms.back());
    return 0;
}
