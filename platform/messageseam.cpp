// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/messageseam.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace {
std::mutex g_handlerMutex;  // guards g_handler; any thread may show a message
MessageHandler g_handler;   // set by the UI thread (SetMessageHandler) only; read under the lock
std::mutex g_deviceErrorMutex;  // guards g_deviceErrorHandler; readers' threads report errors
DeviceErrorHandler g_deviceErrorHandler;  // set by the window on the UI thread; read under the lock
// Observers are called under this lock, so one removed is never called afterwards; an observer
// must not show a status itself.
std::mutex g_statusMutex;
// Both added to and removed from by the UI thread (the status lines); guarded by g_statusMutex.
std::map<int, StatusObserver> g_statusObservers;
int g_nextStatusObserver = 1;
}  // namespace

namespace {
int Show(const MessageRequest& request) {
    MessageHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    if (!handler) {
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        return IDOK;
    }
    return handler(request);
}
}  // namespace

int ShowMessage(std::string_view text, MessageButtons buttons, std::string_view caption) {
    return Show({std::string(text), std::string(caption), buttons, {}});
}

int AskChoice(std::string_view text, MessageButtons buttons, std::vector<std::string> labels,
              std::string_view caption) {
    return Show({std::string(text), std::string(caption), buttons, std::move(labels)});
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    return std::exchange(g_handler, std::move(handler));
}

void ShowDeviceError(std::string_view text) {
    DeviceErrorHandler handler;
    {
        std::lock_guard lock(g_deviceErrorMutex);
        handler = g_deviceErrorHandler;
    }
    if (handler)
        handler(std::string(text));
    else
        ShowMessage(text);
}

DeviceErrorHandler SetDeviceErrorHandler(DeviceErrorHandler handler) {
    std::lock_guard lock(g_deviceErrorMutex);
    return std::exchange(g_deviceErrorHandler, std::move(handler));
}

void ShowStatus(std::string_view text) {
    const std::string copy(text);
    std::lock_guard lock(g_statusMutex);
    if (g_statusObservers.empty())
        std::fprintf(stderr, "%s: %s\n", std::string(kAppName).c_str(), copy.c_str());
    for (const auto& [handle, observer] : g_statusObservers)
        observer(copy);
}

int AddStatusObserver(StatusObserver observer) {
    std::lock_guard lock(g_statusMutex);
    const int handle = g_nextStatusObserver++;
    g_statusObservers.emplace(handle, std::move(observer));
    return handle;
}

void RemoveStatusObserver(int handle) {
    std::lock_guard lock(g_statusMutex);
    g_statusObservers.erase(handle);
}
