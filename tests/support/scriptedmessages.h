#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/messageseam.h"

// Replaces the message seam for the lifetime of the object: records every message and answers
// with the queued answers (IDOK when none is queued). Safe to use from worker threads.
class ScriptedMessages {
public:
    ScriptedMessages();
    ~ScriptedMessages();

    void QueueAnswer(int answer);
    std::vector<MessageRequest> Messages() const;
    std::vector<std::string> Texts() const;
    std::size_t Count() const;

private:
    mutable std::mutex m_mutex;  // guards both containers; messages may come from workers
    std::vector<MessageRequest> m_messages;
    std::deque<int> m_answers;
    MessageHandler m_previous;
};
