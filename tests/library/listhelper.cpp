// SPDX-License-Identifier: GPL-3.0-or-later
// A start of the program in a folder, for the tests that need a process of its own:
//   listhelper record FOLDER PATH...  starts the window's lists, adds the recordings, prints
//                                     "added" and waits to be killed
//   listhelper start FOLDER           the whole start-up; once the ID keypad is up it prints
//                                     the paths of the list (top row first) and the status
//                                     notices ("status: ..."), then ends without the exit
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/instance.h"
#include "app/kiravo2dlg.h"
#include "library/recordinglistmodel.h"
#include "platform/messageseam.h"

int main(int argc, char* argv[]) {
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    std::filesystem::current_path(argv[2]);
    QApplication app(argc, argv);
    ConfigureApplication();
    std::vector<std::string> statuses;
    AddStatusObserver([&](const std::string& text) { statuses.push_back(text); });
    SetMessageHandler([](const MessageRequest& request) {
        std::printf("message: %s\n", request.text.c_str());
        return static_cast<int>(IDOK);
    });
    CKiravo2Dlg dialog;
    if (mode == "record") {
        if (!dialog.OnCreate())
            return 3;
        dialog.LoadListFile();
        for (int i = 3; i < argc; ++i)
            dialog.AddRecordingEntry(argv[i], "");
        std::printf("added\n");
        std::fflush(stdout);
        return app.exec();
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != QLatin1String("150"))
            return;
        for (const RecordingEntry& e : dialog.AllListModel()->Entries())
            std::printf("row: %s|%s\n", e.path.c_str(), e.duration.c_str());
        for (const std::string& s : statuses)
            std::printf("status: %s\n", s.c_str());
        std::fflush(stdout);
        std::_Exit(0);
    });
    poll.start(10);
    return dialog.Run();
}
