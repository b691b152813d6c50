#include "platform/messageseam.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {
std::mutex g_handlerMutex;  // guards g_handler; any thread may show a message
MessageHandler g_handler;
}  // namespace

int ShowMessage(std::string_view text, MessageButtons buttons, std::string_view caption) {
    MessageHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    MessageRequest request{std::string(text), std::string(caption), buttons};
    if (!handler) {
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        return IDOK;
    }
    return handler(request);
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    return std::exchange(g_handler, std::move(handler));
}
