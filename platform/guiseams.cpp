// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/guiseams.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QThread>

#include <deque>
#include <future>
#include <mutex>
#include <utility>

#include "platform/messageseam.h"

namespace {
FileDialogHandler g_fileDialogHandler;    // UI thread only
UrlOpener g_urlOpener;                    // UI thread only
PrintDialogHandler g_printDialogHandler;  // UI thread only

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
    // Buttons of their own texts keep the standard buttons' places and answers.
    QList<QMessageBox::StandardButton> order;
    for (QMessageBox::StandardButton standard :
         {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
        if (box.button(standard))
            order.append(standard);
    }
    for (qsizetype i = 0; i < order.size() && i < static_cast<qsizetype>(request.labels.size());
         ++i)
        box.button(order[i])->setText(
            QString::fromStdString(request.labels[static_cast<std::size_t>(i)]));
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

// Shows the boxes that worker threads ask for, on the user-interface thread. The requests and
// answers cross under a std::mutex and a promise; the queued call carries nothing, so no data
// depends on Qt's own (uninstrumented) hand-off being seen by the thread sanitizer.
class WorkerMessages : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Any thread: queues the request; the future holds the answer once the box is closed.
    std::future<int> Post(const MessageRequest& request) {
        std::promise<int> answer;
        std::future<int> future = answer.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back({request, std::move(answer)});
        }
        QMetaObject::invokeMethod(this, "ShowNext", Qt::QueuedConnection);
        return future;
    }

private:
    Q_INVOKABLE void ShowNext() {
        Pending item;
        {
            std::lock_guard lock(m_mutex);
            if (m_pending.empty())
                return;
            item = std::move(m_pending.front());
            m_pending.pop_front();
        }
        item.answer.set_value(ShowBoxOnUiThread(item.request));
    }

    struct Pending {
        MessageRequest request;
        std::promise<int> answer;
    };
    std::mutex m_mutex;  // guards m_pending (worker threads and the UI thread)
    std::deque<Pending> m_pending;
};
}  // namespace

void InstallGuiMessageHandler() {
    // Lives on the user-interface thread as long as the application.
    auto* workerMessages = new WorkerMessages(QCoreApplication::instance());
    SetMessageHandler([workerMessages](const MessageRequest& request) {
        auto* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread())
            return ShowBoxOnUiThread(request);
        std::future<int> answer = workerMessages->Post(request);
        // A worker's notice needs no answer: it does not wait, so a worker never waits for a
        // user-interface thread that may itself be waiting for that worker to end.
        if (request.buttons == MessageButtons::Ok)
            return static_cast<int>(IDOK);
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return static_cast<int>(IDCANCEL);  // the application ended before the answer
        }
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

bool OpenWithDesktop(const QUrl& url) {
    if (g_urlOpener)
        return g_urlOpener(url);
    return QDesktopServices::openUrl(url);
}

UrlOpener SetUrlOpener(UrlOpener opener) {
    return std::exchange(g_urlOpener, std::move(opener));
}

bool AskToPrint(QWidget* parent, QPrinter& printer) {
    if (g_printDialogHandler)
        return g_printDialogHandler(printer);
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

PrintDialogHandler SetPrintDialogHandler(PrintDialogHandler handler) {
    return std::exchange(g_printDialogHandler, std::move(handler));
}

#include "guiseams.moc"
