#pragma once

#include <functional>
#include <string>
#include <string_view>

// Result codes keep the numbers of the dialog framework the program was designed on.
enum MessageResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };

struct MessageRequest {
    std::string text;
    std::string caption;
    MessageButtons buttons = MessageButtons::Ok;
};

using MessageHandler = std::function<int(const MessageRequest&)>;

inline constexpr std::string_view kAppName = "Kiravo2";

// Every message box of the program goes through here. The GUI installs a handler that shows a
// box on the user-interface thread (a worker's OK-only notice is queued, a question waits for
// the answer); tests install one that records the text and answers. Without a handler the text
// goes to stderr and the answer is IDOK.
int ShowMessage(std::string_view text, MessageButtons buttons = MessageButtons::Ok,
                std::string_view caption = kAppName);

// Returns the previous handler so a test can put it back.
MessageHandler SetMessageHandler(MessageHandler handler);
