// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/scan.h"

#include <cctype>
#include <climits>

std::optional<int> ScanInt(std::string_view s, std::size_t* consumed) {
    std::size_t i = 0;
    // Bytes go through unsigned char because isspace of a negative char other than EOF is
    // undefined.
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const std::size_t digitsStart = i;
    long long value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Once value is past INT_MAX + 1, digits are still consumed but no longer added, so the
        // long long stays near ten times INT_MAX at most; INT_MAX + 1 stays exact, so
        // "-2147483648" gives INT_MIN.
        if (value <= static_cast<long long>(INT_MAX) + 1)
            value = value * 10 + (s[i] - '0');
        ++i;
    }
    if (i == digitsStart)
        return std::nullopt;
    // consumed also counts the leading blanks and the sign, so the caller can cut off exactly what
    // was read.
    if (consumed)
        *consumed = i;
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

IntPair ScanIntPair(std::string_view s) {
    IntPair result;
    std::size_t used = 0;
    const auto first = ScanInt(s, &used);
    if (!first)
        return result;
    result.count = 1;
    result.first = *first;
    s.remove_prefix(used);
    // "12" and "12,x" give count 1; "12,34" gives 2, and so does "12, 34", since ScanInt skips
    // blanks.
    if (s.empty() || s.front() != ',')
        return result;
    s.remove_prefix(1);
    if (const auto second = ScanInt(s)) {
        result.count = 2;
        result.second = *second;
    }
    return result;
}
