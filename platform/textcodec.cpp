// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/textcodec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
// The replacement character, three bytes in UTF-8, put where a byte could not be read.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at s[i], or 0.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80)
        return 1;
    // The lead byte gives the length and the top bits of the code point; a continuation byte
    // (10xxxxxx) or 0xF8 and above as lead gives 0.
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not valid.
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E3 81 82 gives 0x3, then 0xC1, then 0x3042.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return len;
}

// A UTF-8 line with a stray byte still has most of its high bytes in valid sequences; code page
// 932 text almost never does (its trail bytes stand where UTF-8 needs lead bytes). Only three-
// and four-byte sequences count, where Japanese UTF-8 lies: pairs of half-width katakana in code
// page 932 (0xA1 to 0xDF) often form valid two-byte ones.
bool LooksLikeBrokenUtf8(std::string_view s, std::string& out) {
    // inSequences counts the bytes in three- and four-byte sequences; stray counts the bytes that
    // start no valid sequence.
    std::size_t inSequences = 0;
    std::size_t stray = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = Utf8SequenceAt(s, i);
        // Two-byte sequences are left out of both counts but still stepped over whole.
        if (len > 2)
            inSequences += len;
        else if (len == 0)
            ++stray;
        i += len == 0 ? 1 : len;
    }
    // As many stray bytes as bytes in long sequences or more: not taken as UTF-8. One three-byte
    // character with three stray bytes gives 3 <= 3, and the line goes on to code page 932.
    if (inSequences <= stray)
        return false;
    out.clear();
    // The second pass rebuilds the line: valid sequences as they are, one replacement mark per
    // stray byte.
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = Utf8SequenceAt(s, i);
        if (len == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return true;
}
}  // namespace

bool IsValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Eight ASCII bytes at a time: a list file is mostly digits and paths.
        if (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            // No byte of the eight has its high bit set, so all eight are ASCII.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        // Single ASCII bytes near the end, or inside a word that also held high bytes.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = Utf8SequenceAt(s, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

// iconv_open gives (iconv_t)-1 on failure; it is kept, and Decode and the destructor test for it.
LineDecoder::LineDecoder() : m_iconv(iconv_open("UTF-8", "CP932")) {}

LineDecoder::~LineDecoder() {
    if (m_iconv != reinterpret_cast<void*>(-1))      // NOLINT(performance-no-int-to-ptr): iconv's
        iconv_close(static_cast<iconv_t>(m_iconv));  // failure value
}

LineEncoding LineDecoder::Decode(std::string_view line, std::string& out) {
    // The order matters: a line that is valid UTF-8 is never converted, and broken UTF-8 is
    // preferred over code page 932.
    if (IsValidUtf8(line)) {
        out.assign(line);
        return LineEncoding::Utf8;
    }
    if (LooksLikeBrokenUtf8(line, out))
        return LineEncoding::Damaged;
    out.clear();
    if (m_iconv == reinterpret_cast<void*>(-1)) {  // NOLINT(performance-no-int-to-ptr)
        LooksLikeBrokenUtf8(line, out);
        return LineEncoding::Damaged;
    }
    auto* cd = static_cast<iconv_t>(m_iconv);
    // Resets the converter's shift state, so a state left by the previous line does not reach this
    // one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    bool clean = true;
    // Three output bytes per input byte plus slack; a fuller buffer is still handled through
    // E2BIG.
    std::vector<char> buffer(line.size() * 3 + 16);
    char* in = const_cast<char*>(line.data());
    std::size_t inLeft = line.size();
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // Whatever iconv converted before stopping is kept, also when it stopped on an error.
        out.append(buffer.data(), buffer.size() - outLeft);
        if (rc == static_cast<std::size_t>(-1)) {
            // E2BIG: the buffer filled up; the next pass starts again with it empty.
            if (errno == E2BIG)
                continue;
            // A byte that is not code page 932 either: keep a replacement mark and go on.
            clean = false;
            out += kReplacement;
            // One byte is skipped and marked; any error other than E2BIG ends up here.
            ++in;
            --inLeft;
        }
    }
    return clean ? LineEncoding::Cp932 : LineEncoding::Damaged;
}

DecodedText DecodeTextLines(std::string_view bytes) {
    DecodedText result;
    // A whole file of valid UTF-8 is taken in one check, with no work per line.
    if (IsValidUtf8(bytes)) {
        result.text.assign(bytes);
        return result;
    }
    LineDecoder decoder;
    std::string line;
    // Code page 932 characters of two bytes grow to three in UTF-8, so room for half as much again
    // is reserved.
    result.text.reserve(bytes.size() + bytes.size() / 2);
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t end = bytes.find('\n', pos);
        const bool lineFeed = end != std::string_view::npos;
        if (!lineFeed)
            end = bytes.size();
        // Each line is decoded without its line feed, and the line feed is put back only where the
        // file had one, so a file without a final line feed keeps that form.
        switch (decoder.Decode(bytes.substr(pos, end - pos), line)) {
            case LineEncoding::Utf8:
                break;
            case LineEncoding::Cp932:
                ++result.cp932Lines;
                break;
            case LineEncoding::Damaged:
                ++result.damagedLines;
                break;
        }
        result.text += line;
        if (lineFeed)
            result.text += '\n';
        // Past the last line pos exceeds bytes.size(); a file ending in a line feed therefore gets
        // no extra empty line.
        pos = end + 1;
    }
    return result;
}

std::string DecodeLegacyText(std::string_view bytes) {
    return DecodeTextLines(bytes).text;
}

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // Steps back while the first byte to be cut off is a continuation byte: "ab" followed by a
    // three-byte character at 2, with maxBytes 4, has continuations at 4 and 3, and end becomes 2.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::size_t Cp932Length(std::string_view utf8) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The length comes from the lead byte alone; the input is taken to be valid UTF-8.
        const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = lead;
        // Only three-byte characters can be half-width katakana (U+FF61 to U+FF9F), so only they
        // are decoded.
        if (size == 3 && i + 2 < utf8.size())
            c = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
        // "a" followed by U+FF71 gives 2; "a" followed by U+30A2 gives 3.
        length += lead < 0x80 || (c >= 0xFF61 && c <= 0xFF9F) ? 1 : 2;
        i += size;
    }
    return length;
}
