// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Result codes keep the numbers of the dialog framework the program was designed on.
enum MessageResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };

struct MessageRequest {
    std::string text;
    std::string caption;
    MessageButtons buttons = MessageButtons::Ok;
    // Texts of the buttons in place of the standard ones, in their order (Yes, No, Cancel; Ok,
    // Cancel); empty for the standard texts.
    std::vector<std::string> labels;
};

using MessageHandler = std::function<int(const MessageRequest&)>;

inline constexpr std::string_view kAppName = "Kiravo2";

// Every message box of the program goes through here. The GUI installs a handler that shows a
// box on the user-interface thread (a worker's OK-only notice is queued, a question waits for
// the answer); tests install one that records the text and answers. Without a handler the text
// goes to stderr and the answer is IDOK.
int ShowMessage(std::string_view text, MessageButtons buttons = MessageButtons::Ok,
                std::string_view caption = kAppName);

// A question whose buttons say what they do: each answers as the standard button in its place
// would (YesNoCancel: IDYES, IDNO, IDCANCEL; Escape gives the last).
int AskChoice(std::string_view text, MessageButtons buttons, std::vector<std::string> labels,
              std::string_view caption = kAppName);

// Returns the previous handler so a test can put it back.
MessageHandler SetMessageHandler(MessageHandler handler);

// A device's error, from its reader's thread (the phone receiver has stopped). The window decides
// how it is told: while a recording runs a box would take the click meant for "stop", so the
// status line tells it then and the box waits for the recording's end. Without a handler it is a
// message box.
void ShowDeviceError(std::string_view text);
using DeviceErrorHandler = std::function<void(const std::string& text)>;
// Returns the previous handler so the window can put it back when it goes.
DeviceErrorHandler SetDeviceErrorHandler(DeviceErrorHandler handler);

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
