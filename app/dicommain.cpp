// SPDX-License-Identifier: GPL-3.0-or-later
// kiravo-dicom: the DICOM objects of recordings and reports from the command line, for filling a
// PACS afterwards and for scripts. Nothing of a patient is printed but the source's file name.
extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "pacs/dicomconvert.h"
#include "pacs/sendfiles.h"
#include "settings/exportsettings.h"
#include "settings/settings.h"

namespace {

// Printed to stdout for -h or --help, and after every usage error to stderr.
constexpr char kUsage[] =
    "usage: kiravo-dicom --out DIR [--clinic NAME] [--uid-root ROOT] FILE...\n"
    "       kiravo-dicom --send AET@HOST:PORT [--calling AET] [--wait SECONDS] FILE...\n"
    "Writes the DICOM objects of recordings (IIIIIIIIYYYYMMDDhhmmss.wmv) and PDF reports\n"
    "(IIIIIIII_YYYYMMDD*.pdf) into DIR, one file each, named by its instance UID.\n"
    "Run in the data folder, it reads the export settings there (the clinic's name, the UID\n"
    "root) and keeps a UID root it makes; the options override them.\n"
    "--send converts and sends them through the outbox of the data folder (or of the current\n"
    "folder), takes along the jobs an earlier run left waiting there, and exits 0 only when the\n"
    "PACS has confirmed every one; what is not confirmed within --wait (default 600 s) stays in\n"
    "the outbox for the next run.\n";

// Exactly one of outDir and send must be set by the end of parsing. clinicGiven tells an explicit
// --clinic with an empty name apart from no option, so even an empty name replaces the settings'
// clinic name.
struct Options {
    std::filesystem::path outDir;
    bool send = false;
    PacsAddress to;
    std::string calling;
    int waitSeconds = 600;
    std::string clinic;
    bool clinicGiven = false;
    std::string uidRoot;
    std::vector<std::filesystem::path> files;
};

// Accepts one to six decimal digits and nothing else (no sign, no spaces), so the largest value is
// 999999 and the sum cannot overflow an int. For example "104" gives 1, 10, 104, while "-5" and
// "12a" fail. On failure value is left untouched. It also parses the port of --send.
bool ParseSeconds(const std::string& text, int& value) {
    if (text.empty() || text.size() > 6)
        return false;
    int number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    value = number;
    return true;
}

// Returns 2, which main passes on as the exit code of every usage error.
int UsageError(const std::string& text) {
    std::fprintf(stderr, "kiravo-dicom: %s\n%s", text.c_str(), kUsage);
    return 2;
}

// The folder the workstation keeps its settings in, when the command runs there.
bool IsDataFolder(const std::filesystem::path& folder) {
    // With the error_code, a folder that cannot be examined counts as not being a data folder
    // rather than throwing.
    std::error_code ec;
    return std::filesystem::exists(folder / kSettingsFileName, ec) ||
           std::filesystem::exists(folder / kExportSettingsFileName, ec);
}

// "AET@HOST:PORT".
bool ParsePacsArgument(const std::string& text, PacsAddress& to) {
    // The AE title is everything before the first '@', and the port is everything after the last
    // ':'. For example "STORE@pacs:104" gives the title "STORE", the host "pacs" and the port 104.
    // A ':' that comes before the '@' is refused.
    const std::size_t at = text.find('@');
    const std::size_t colon = text.rfind(':');
    if (at == std::string::npos || colon == std::string::npos || colon < at)
        return false;
    to.calledAeTitle = text.substr(0, at);
    to.host = text.substr(at + 1, colon - at - 1);
    int port = 0;
    // Port 0 and ports above 65535 are refused.
    if (!ParseSeconds(text.substr(colon + 1), port) || port < 1 || port > 65535)
        return false;
    to.port = port;
    // The fields of to are already written when this returns false; main then exits with a usage
    // error.
    return IsValidAeTitle(to.calledAeTitle) && !to.host.empty();
}

int Send(const Options& options, const ExportSettings& settings,
         const std::filesystem::path& dataFolder) {
    PacsAddress to = options.to;
    // --calling overrides the own AE title from the export settings.
    to.callingAeTitle = options.calling.empty() ? settings.ownAeTitle : options.calling;
    // The outbox is in the data folder when the tool runs there, otherwise in the current folder,
    // where jobs left by an earlier run are picked up.
    const std::filesystem::path outbox =
        (dataFolder.empty() ? std::filesystem::current_path() : dataFolder) / kOutboxFolderName;
    // Only fatal messages from the libav libraries reach stderr, so the output is the tool's own
    // lines.
    av_log_set_level(AV_LOG_FATAL);
    const SendFilesResult result =
        SendFilesThroughOutbox(options.files, outbox, to, DicomConverter(settings),
                               std::chrono::seconds(options.waitSeconds));
    for (const std::string& problem : result.problems)
        std::fprintf(stderr, "kiravo-dicom: %s\n", problem.c_str());
    std::printf("confirmed %d, refused %d, waiting %d\n", result.confirmed, result.refused,
                result.waiting);
    // Exit 0 only if every job was confirmed. A refused or still waiting job gives 1, which is
    // distinct from the 2 of usage errors.
    return result.AllConfirmed() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument and advances i past it, so the loop does not read it again.
        // Returns false when the option is the last argument.
        const auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--out") {
            if (!value(text) || text.empty())
                return UsageError("--out needs a folder");
            options.outDir = text;
        } else if (arg == "--send") {
            if (!value(text) || !ParsePacsArgument(text, options.to))
                return UsageError("--send needs AET@HOST:PORT");
            options.send = true;
        } else if (arg == "--calling") {
            if (!value(options.calling) || !IsValidAeTitle(options.calling))
                return UsageError("--calling needs an AE title (1 to 16 characters)");
        } else if (arg == "--wait") {
            // A --wait of 0 is accepted. On a parse failure the program exits before the unchanged
            // default matters.
            if (!value(text) || !ParseSeconds(text, options.waitSeconds))
                return UsageError("--wait needs a number of seconds");
        } else if (arg == "--clinic") {
            if (!value(options.clinic))
                return UsageError("--clinic needs a name");
            options.clinicGiven = true;
        } else if (arg == "--uid-root") {
            if (!value(options.uidRoot) || !IsValidUidRoot(options.uidRoot))
                return UsageError("--uid-root needs a UID root (digits and dots, at most 50)");
        } else if (arg.size() > 1 && arg.front() == '-') {
            // A lone "-" is not an option: the size check lets it through as a file name.
            return UsageError("unknown option " + std::string(arg));
        } else {
            options.files.emplace_back(arg);
        }
    }
    // Equal values mean both options were given (true == true) or neither (false == false); either
    // case is refused.
    if (options.send == !options.outDir.empty())
        return UsageError("either --out DIR or --send AET@HOST:PORT is needed");
    if (options.files.empty())
        return UsageError("no file given");

    std::error_code ec;
    // If the current folder cannot be read, the run counts as outside a data folder and starts
    // from default export settings.
    const std::filesystem::path here = std::filesystem::current_path(ec);
    const bool inDataFolder = !ec && IsDataFolder(here);
    // The options are applied on top of the loaded settings, so they win.
    ExportSettings settings = inDataFolder ? LoadExportSettings(here) : ExportSettings{};
    if (options.clinicGiven)
        settings.clinicName = options.clinic;
    if (!options.uidRoot.empty())
        settings.uidRoot = options.uidRoot;
    // Outside the data folder there is nowhere to keep a new root, so the run stops with 2. Inside
    // it, EnsureUidRoot makes a root and stores it, and a non-empty error string ends the run with
    // 1.
    if (settings.uidRoot.empty()) {
        // A root made for one run would give a resend new UIDs, and the PACS a second copy.
        if (!inDataFolder) {
            std::fputs(
                "kiravo-dicom: no UID root: run in the data folder or give --uid-root ROOT\n",
                stderr);
            return 2;
        }
        if (const std::string error = EnsureUidRoot(settings, here); !error.empty()) {
            std::fprintf(stderr, "kiravo-dicom: cannot keep the new UID root: %s\n", error.c_str());
            return 1;
        }
    }
    // The send path returns its own exit code, and --out plays no part in it.
    if (options.send)
        return Send(options, settings, inDataFolder ? here : std::filesystem::path());
    // The error from create_directories is not checked itself; the is_directory test below
    // decides, and it also passes for a folder that already existed.
    std::filesystem::create_directories(options.outDir, ec);
    if (!std::filesystem::is_directory(options.outDir, ec)) {
        std::fprintf(stderr, "kiravo-dicom: cannot make the folder %s\n",
                     options.outDir.string().c_str());
        return 1;
    }

    av_log_set_level(AV_LOG_FATAL);
    int failed = 0;
    for (const std::filesystem::path& file : options.files) {
        const std::string name = file.filename().string();
        // Each source file is converted on its own; a failure is reported, counted, and the loop
        // moves on. Each object written is printed as "source: object file name".
        const DicomObjectResult result = WriteDicomObjects(file, settings, options.outDir, {});
        if (!result.error.empty()) {
            std::fprintf(stderr, "kiravo-dicom: %s: %s\n", name.c_str(), result.error.c_str());
            ++failed;
            continue;
        }
        for (const std::filesystem::path& object : result.files)
            std::printf("%s: %s\n", name.c_str(), object.filename().string().c_str());
    }
    // Any failed source gives exit code 1.
    return failed == 0 ? 0 : 1;
}
