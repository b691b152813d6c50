// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Files written by the Windows edition are in code page 932; everything here is UTF-8.
bool IsValidUtf8(std::string_view bytes);

// How one line of a file was read.
enum class LineEncoding {
    Utf8,   // valid UTF-8, taken as it is
    Cp932,  // not UTF-8, and clean code page 932 (a file of the Windows edition)
    // Neither: UTF-8 with a few broken bytes, or bytes that no code page explains. The text
    // carries U+FFFD for what could not be read; writing it back would lose the original bytes.
    Damaged,
};

// Decodes line by line, so one stray byte never turns a whole UTF-8 file into code page 932.
// Keeps one converter for the lines of a file; not for sharing between threads.
class LineDecoder {
public:
    LineDecoder();
    ~LineDecoder();
    LineDecoder(const LineDecoder&) = delete;
    LineDecoder& operator=(const LineDecoder&) = delete;

    // One line's bytes (no line feed) into UTF-8.
    LineEncoding Decode(std::string_view line, std::string& out);

private:
    void* m_iconv;  // iconv_t from code page 932, or (iconv_t)-1
};

struct DecodedText {
    std::string text;      // UTF-8, line feeds where the file had them
    int cp932Lines = 0;    // lines read as code page 932
    int damagedLines = 0;  // lines that could not be read faithfully
};

// Decodes a file's bytes line by line with LineDecoder.
DecodedText DecodeTextLines(std::string_view bytes);

// DecodeTextLines(bytes).text.
std::string DecodeLegacyText(std::string_view bytes);

// The longest prefix of at most maxBytes bytes that does not split a UTF-8 character.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

// The bytes a UTF-8 text takes in code page 932: one for ASCII and half-width katakana, two for
// every other character (the length limits of memos count so).
std::size_t Cp932Length(std::string_view utf8);
