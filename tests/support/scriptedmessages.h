// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/messageseam.h"

// Replaces the message seam for the lifetime of the object: records every message and answers
// with the queued answers (IDOK when none is queued), and records the status-line notices. Safe to
// use from worker threads.
class ScriptedMessages {
public:
    ScriptedMessages();
    ~ScriptedMessages();

    void QueueAnswer(int answer);
    std::vector<MessageRequest> Messages() const;
    std::vector<std::string> Texts() const;
    std::size_t Count() const;
    // The status-line notices shown meanwhile, oldest first.
    std::vector<std::string> Statuses() const;

private:
    mutable std::mutex m_mutex;  // guards both containers; messages may come from workers
    std::vector<MessageRequest> m_messages;
    std::deque<int> m_answers;
    std::vector<std::string> m_statuses;
    MessageHandler m_previous;
    int m_statusObserver = 0;
};
