// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/serialports.h"

#include <map>
#include <mutex>

#include "platform/scan.h"

namespace {
// One block of COM numbers: n in first..last names prefix followed by n - first.
struct ComRange {
    int first;
    int last;
    std::string_view prefix;
};
// The ranges are ascending and none overlaps, and no prefix begins another, so at most one range
// matches a name.
constexpr ComRange kRanges[] = {{1, 100, "ttyUSB"}, {101, 200, "ttyACM"}, {201, 256, "ttyS"}};

std::mutex g_overrideMutex;  // guards g_overrides; set by tests, read by the reader threads
std::map<int, std::string> g_overrides;  // written by the UI thread only (tests), under the lock
}  // namespace

std::string ComDeviceName(int n) {
    for (const ComRange& r : kRanges) {
        if (n >= r.first && n <= r.last)
            return std::string(r.prefix) + std::to_string(n - r.first);
    }
    return {};
}

std::string ComDevicePath(int n) {
    // The range check comes before the override lookup, so an override for a number outside 1..256
    // is never used.
    if (n < 1 || n > kMaxComNumber)
        return {};
    {
        std::lock_guard lock(g_overrideMutex);
        if (const auto it = g_overrides.find(n); it != g_overrides.end())
            return it->second;
    }
    return "/dev/" + ComDeviceName(n);
}

int ComNumberForDevice(std::string_view device) {
    // Only the last path component is matched, so "/dev/ttyACM2" and "ttyACM2" give the same
    // number.
    if (const auto slash = device.rfind('/'); slash != std::string_view::npos)
        device.remove_prefix(slash + 1);
    for (const ComRange& r : kRanges) {
        if (!device.starts_with(r.prefix))
            continue;
        const std::string_view digits = device.substr(r.prefix.size());
        // At most two digits and no leading zero: "ttyUSB07" and "ttyUSB100" give 0, so each COM
        // number maps back from exactly one name.
        if (digits.empty() || digits.size() > 2 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            return 0;
        if (digits.size() == 2 && digits[0] == '0')
            return 0;
        const int index = ScanInt(digits).value_or(-1);
        // The index must fit its range: "ttyS56" would be past 256 and gives 0.
        return (index >= 0 && index <= r.last - r.first) ? r.first + index : 0;
    }
    return 0;
}

void SetComDevicePathOverride(int n, const std::string& path) {
    std::lock_guard lock(g_overrideMutex);
    // An empty path removes the entry, so ComDevicePath goes back to the rule.
    if (path.empty())
        g_overrides.erase(n);
    else
        g_overrides[n] = path;
}
