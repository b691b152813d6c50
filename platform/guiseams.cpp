#include "platform/guiseams.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

#include <utility>

#include "platform/messageseam.h"

namespace {
FileDialogHandler g_fileDialogHandler;  // UI thread only

int ShowBoxOnUiThread(const MessageRequest& request) {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setText(QString::fromStdString(request.text));
    switch (request.buttons) {
        case MessageButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case MessageButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case MessageButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
    }
    box.setParent(QApplication::activeWindow(), box.windowFlags());
    switch (box.exec()) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return IDCANCEL;
    }
}

// Shows the boxes that worker threads ask for, on the user-interface thread. Called by name, so
// the request crosses as plain values copied by Qt, not as an object made on the worker.
class WorkerMessages : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE int Show(const QString& text, const QString& caption, int buttons) {
        return ShowBoxOnUiThread(
            {text.toStdString(), caption.toStdString(), static_cast<MessageButtons>(buttons)});
    }
};
}  // namespace

void InstallGuiMessageHandler() {
    // Lives on the user-interface thread as long as the application.
    auto* workerMessages = new WorkerMessages(QCoreApplication::instance());
    SetMessageHandler([workerMessages](const MessageRequest& request) {
        auto* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread())
            return ShowBoxOnUiThread(request);
        const QString text = QString::fromStdString(request.text);
        const QString caption = QString::fromStdString(request.caption);
        const int buttons = static_cast<int>(request.buttons);
        // A worker's notice needs no answer: it is queued, so a worker never waits for a user-
        // interface thread that may itself be waiting for that worker to end.
        if (request.buttons == MessageButtons::Ok) {
            QMetaObject::invokeMethod(workerMessages, "Show", Qt::QueuedConnection,
                                      Q_ARG(QString, text), Q_ARG(QString, caption),
                                      Q_ARG(int, buttons));
            return static_cast<int>(IDOK);
        }
        int result = IDCANCEL;
        QMetaObject::invokeMethod(workerMessages, "Show", Qt::BlockingQueuedConnection,
                                  Q_RETURN_ARG(int, result), Q_ARG(QString, text),
                                  Q_ARG(QString, caption), Q_ARG(int, buttons));
        return result;
    });
}

QString AskFilePath(QWidget* parent, const FileDialogRequest& request) {
    if (g_fileDialogHandler)
        return g_fileDialogHandler(request);
    if (request.kind == FileDialogRequest::Kind::Folder)
        return QFileDialog::getExistingDirectory(parent, request.caption, request.startPath);
    return QFileDialog::getSaveFileName(parent, request.caption, request.startPath, request.filter);
}

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
    return std::exchange(g_fileDialogHandler, std::move(handler));
}

#include "guiseams.moc"
