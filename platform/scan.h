// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string_view>

// sscanf-style number reading: ScanInt reads "%d" (leading blanks, an optional sign, digits;
// values past the int range saturate), ScanIntPair reads "%d,%d" and reports how many of the two
// numbers it read. Texts that do not begin with a number give nothing.
std::optional<int> ScanInt(std::string_view text, std::size_t* consumed = nullptr);

struct IntPair {
    int count = 0;  // 0, 1 or 2 numbers read
    int first = 0;
    int second = 0;
};
IntPair ScanIntPair(std::string_view text);
