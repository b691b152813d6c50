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

// The status line of the main window: a short notice that needs no answer and must not stop
// the operator (why a recording left no file, why it ended early). Any thread may call it; every
// observer gets the text (the main window shows it on the user-interface thread, tests record
// it). With no observer the text goes to stderr.
void ShowStatus(std::string_view text);

using StatusObserver = std::function<void(const std::string& text)>;
// Returns a number for RemoveStatusObserver. An observer may be called from any thread, under a
// lock: it must return quickly and show no status itself. Once removed it is never called.
int AddStatusObserver(StatusObserver observer);
void RemoveStatusObserver(int handle);
