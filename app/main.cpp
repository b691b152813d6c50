// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>

#include "app/instance.h"
#include "app/kiravo2dlg.h"
#include "video/videoio.h"

int main(int argc, char* argv[]) {
    // Video backends are configured before QApplication is constructed.
    ConfigureVideoBackends();
    QApplication app(argc, argv);
    ConfigureApplication();

    const auto lock = AcquireSingleInstance();
    // A second instance exits with 0 without opening a window.
    if (!lock)
        return 0;

    CKiravo2Dlg dialog;
    return dialog.Run();
}
