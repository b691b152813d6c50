// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QPrinter;
class QWidget;

// Installs the message-box handler of the desktop: a QMessageBox on the user-interface thread,
// also when a worker asks (a notice with only OK is queued; a question waits for the answer).
void InstallGuiMessageHandler();

// The save dialog and the folder browser, behind one seam that tests can script.
struct FileDialogRequest {
    enum class Kind { SaveFile, Folder } kind = Kind::SaveFile;
    QString caption;
    QString startPath;
    QString filter;
};
using FileDialogHandler = std::function<QString(const FileDialogRequest&)>;

// Returns the chosen path, or an empty text when cancelled.
QString AskFilePath(QWidget* parent, const FileDialogRequest& request);
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);

// Opens a local page with the desktop's default handler (the browser), behind a seam that tests
// replace; false when the desktop could not start one.
using UrlOpener = std::function<bool(const QUrl&)>;
bool OpenWithDesktop(const QUrl& url);
UrlOpener SetUrlOpener(UrlOpener opener);

// The system's print dialog for printer, behind a seam that tests replace; true when the operator
// chose to print (the printer is then set up as chosen).
using PrintDialogHandler = std::function<bool(QPrinter&)>;
bool AskToPrint(QWidget* parent, QPrinter& printer);
PrintDialogHandler SetPrintDialogHandler(PrintDialogHandler handler);
