// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/exportsettings.h"

#include <QUuid>

#include <charconv>

#include "platform/atomicfile.h"

namespace {

// Permissions for the saved file: its owner may read and write it, and no one else is given either
// right.
constexpr auto kOwnerReadWrite =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Strips spaces and tabs from both ends and a carriage return from the end, so a file saved with
// CRLF line endings parses like one saved with LF; a line of blanks becomes empty.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Tabs count as control characters here, so a tab inside a value rejects it; bytes of 0x80 and
// above, as in UTF-8 text, pass.
bool HasControlCharacter(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

}  // namespace

bool IsValidAeTitle(std::string_view title) {
    if (title.empty() || title.size() > 16)
        return false;
    bool allSpaces = true;
    for (const char c : title) {
        // Bytes above 0x7e are caught whether char is signed (they are negative, below 0x20) or
        // unsigned (above 0x7e); "ARCHIVE" passes, four spaces do not.
        if (c < 0x20 || c > 0x7e || c == '\\')
            return false;
        allSpaces = allSpaces && c == ' ';
    }
    return !allSpaces;
}

bool IsValidUidRoot(std::string_view root) {
    if (root.empty() || root.size() > 50)
        return false;
    std::size_t start = 0;
    // The condition start <= size lets a trailing dot yield one more, empty component, which is
    // rejected: for "1.2." start reaches 4, the part is empty and the root fails; "1.02" fails on
    // the leading zero, while a lone "0" passes.
    while (start <= root.size()) {
        const std::size_t dot = root.find('.', start);
        const std::string_view part = root.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || (part.size() > 1 && part.front() == '0'))
            return false;
        for (const char c : part)
            if (c < '0' || c > '9')
                return false;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return true;
}

// The 16 bytes are read big-endian into one 128-bit number, whose decimal digits are then made
// least significant first by repeated division; at most 39 digits, so the root stays within 44
// characters.
std::string NewUuidUidRoot() {
    // The 128 bits of a random UUID as one decimal number (the "2.25" arc needs no registration).
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    unsigned __int128 value = 0;
    for (const char b : bytes)
        value = (value << 8) | static_cast<unsigned char>(b);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return "2.25." + digits;
}

// A later line with the same name overwrites an earlier one; a value that fails its check keeps
// what was there before, the default if nothing.
ExportSettings ParseExportSettings(std::string_view text) {
    ExportSettings settings;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = Trimmed(text.substr(0, eol));
        // A last line without a newline empties text and ends the loop.
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        const std::size_t eq = line.find('=');
        if (line.empty() || line.front() == '#' || eq == std::string_view::npos)
            continue;
        const std::string_view name = Trimmed(line.substr(0, eq));
        const std::string_view value = Trimmed(line.substr(eq + 1));
        if (HasControlCharacter(value))
            continue;
        // A clinic name over 200 bytes matches none of the other branches, so the line is ignored.
        if (name == "clinic_name" && value.size() <= 200) {
            settings.clinicName = std::string(value);
        } else if (name == "uid_root") {
            if (IsValidUidRoot(value))
                settings.uidRoot = std::string(value);
        } else if (name == "pacs_ae_title") {
            // Unlike own_ae_title, the PACS title may be empty.
            if (value.empty() || IsValidAeTitle(value))
                settings.pacsAeTitle = std::string(value);
        } else if (name == "pacs_host" && value.size() <= 253) {
            settings.pacsHost = std::string(value);
        } else if (name == "pacs_port") {
            int port = 0;
            // The whole value must be digits read by from_chars: "", "104x" and "+104" are all
            // rejected, as is any port outside 1 to 65535.
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec == std::errc() && ptr == value.data() + value.size() && port >= 1 &&
                port <= 65535)
                settings.pacsPort = port;
        } else if (name == "own_ae_title") {
            if (IsValidAeTitle(value))
                settings.ownAeTitle = std::string(value);
        } else if (name == "send_on_stop") {
            // Only "0" or "1" change the flag; "true" is passed over.
            if (value == "0" || value == "1")
                settings.sendOnStop = value == "1";
        }
    }
    return settings;
}

// Writes every field, empty ones included, in a fixed order, so parsing the result gives the same
// settings whenever each value passes the parser's checks.
std::string SerializeExportSettings(const ExportSettings& settings) {
    std::string out =
        "# Reports and the PACS. pacs_host empty: nothing is sent.\n"
        "# send_on_stop=1: every recording is sent when it stops.\n";
    out += "clinic_name=" + settings.clinicName + "\n";
    out += "uid_root=" + settings.uidRoot + "\n";
    out += "pacs_ae_title=" + settings.pacsAeTitle + "\n";
    out += "pacs_host=" + settings.pacsHost + "\n";
    out += "pacs_port=" + std::to_string(settings.pacsPort) + "\n";
    out += "own_ae_title=" + settings.ownAeTitle + "\n";
    out += "send_on_stop=" + std::string(settings.sendOnStop ? "1" : "0") + "\n";
    return out;
}

// No file, or one that cannot be read, gives default-constructed settings.
ExportSettings LoadExportSettings(const std::filesystem::path& folder) {
    std::string bytes;
    if (!ReadWholeFile(folder / kExportSettingsFileName, bytes))
        return {};
    return ParseExportSettings(bytes);
}

std::string SaveExportSettings(const std::filesystem::path& folder,
                               const ExportSettings& settings) {
    return WriteFileAtomically(folder / kExportSettingsFileName, SerializeExportSettings(settings),
                               kOwnerReadWrite);
}
