#pragma once

#include <string>
#include <system_error>

// The system's text for an errno value. Safe on any thread (std::strerror may share a buffer).
inline std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}
