#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Files written by the Windows edition are in code page 932; everything here is UTF-8.
bool IsValidUtf8(std::string_view bytes);

// Decodes a file's bytes: valid UTF-8 stays as it is, anything else is read as code page 932.
std::string DecodeLegacyText(std::string_view bytes);

// The longest prefix of at most maxBytes bytes that does not split a UTF-8 character.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);
