// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <string>
#include <system_error>

// The system's text for an errno value. Safe on any thread (std::strerror may share a buffer).
inline std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

// The text of the exception being handled; call only inside a catch block.
inline std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}
