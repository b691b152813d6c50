// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/scriptedmessages.h"

ScriptedMessages::ScriptedMessages() {
    // The previous handler is kept for the destructor. Queued answers are used first in, first
    // out, one per message; with none queued the message gets IDOK.
    m_previous = SetMessageHandler([this](const MessageRequest& request) {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(request);
        if (m_answers.empty())
            return static_cast<int>(IDOK);
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    });
    m_statusObserver = AddStatusObserver([this](const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_statuses.push_back(text);
    });
}

ScriptedMessages::~ScriptedMessages() {
    // Both hooks are undone before the members go, so no later callback reaches this object.
    RemoveStatusObserver(m_statusObserver);
    SetMessageHandler(m_previous);
}

void ScriptedMessages::QueueAnswer(int answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

std::vector<MessageRequest> ScriptedMessages::Messages() const {
    std::lock_guard lock(m_mutex);
    // A copy taken under the lock: a snapshot the caller can read while workers add more.
    return m_messages;
}

std::vector<std::string> ScriptedMessages::Texts() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const auto& m : m_messages)
        texts.push_back(m.text);
    return texts;
}

std::size_t ScriptedMessages::Count() const {
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

std::vector<std::string> ScriptedMessages::Statuses() const {
    std::lock_guard lock(m_mutex);
    return m_statuses;
}
