// kiravo-dicom: the DICOM objects of recordings and reports from the command line, for filling a
// PACS afterwards and for scripts. Nothing of a patient is printed but the source's file name.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "pacs/dicomconvert.h"
#include "settings/exportsettings.h"
#include "settings/settings.h"

namespace {

constexpr char kUsage[] =
    "usage: kiravo-dicom --out DIR [--clinic NAME] [--uid-root ROOT] FILE...\n"
    "       kiravo-dicom --send AET@HOST:PORT [--calling AET] FILE...\n"
    "Writes the DICOM objects of recordings (IIIIIIIIYYYYMMDDhhmmss.wmv) and PDF reports\n"
    "(IIIIIIII_YYYYMMDD*.pdf) into DIR, one file each, named by its instance UID.\n"
    "Run in the data folder, it reads the export settings there (the clinic's name, the UID\n"
    "root) and keeps a UID root it makes; the options override them.\n";

struct Options {
    std::filesystem::path outDir;
    bool send = false;
    std::string clinic;
    bool clinicGiven = false;
    std::string uidRoot;
    std::vector<std::filesystem::path> files;
};

int UsageError(const std::string& text) {
    std::fprintf(stderr, "kiravo-dicom: %s\n%s", text.c_str(), kUsage);
    return 2;
}

// The folder the workstation keeps its settings in, when the command runs there.
bool IsDataFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    return std::filesystem::exists(folder / kSettingsFileName, ec) ||
           std::filesystem::exists(folder / kExportSettingsFileName, ec);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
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
            if (!value(text))
                return UsageError("--send needs AET@HOST:PORT");
            options.send = true;
        } else if (arg == "--calling") {
            if (!value(text))
                return UsageError("--calling needs an AE title");
        } else if (arg == "--clinic") {
            if (!value(options.clinic))
                return UsageError("--clinic needs a name");
            options.clinicGiven = true;
        } else if (arg == "--uid-root") {
            if (!value(options.uidRoot) || !IsValidUidRoot(options.uidRoot))
                return UsageError("--uid-root needs a UID root (digits and dots, at most 50)");
        } else if (arg.size() > 1 && arg.front() == '-') {
            return UsageError("unknown option " + std::string(arg));
        } else {
            options.files.emplace_back(arg);
        }
    }
    if (options.send) {
        std::fputs("kiravo-dicom: sending is not built in this program\n", stderr);
        return 2;
    }
    if (options.outDir.empty())
        return UsageError("--out DIR is needed");
    if (options.files.empty())
        return UsageError("no file given");

    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    const bool inDataFolder = !ec && IsDataFolder(here);
    ExportSettings settings = inDataFolder ? LoadExportSettings(here) : ExportSettings{};
    if (options.clinicGiven)
        settings.clinicName = options.clinic;
    if (!options.uidRoot.empty())
        settings.uidRoot = options.uidRoot;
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
        const DicomObjectResult result = WriteDicomObjects(file, settings, options.outDir, {});
        if (!result.error.empty()) {
            std::fprintf(stderr, "kiravo-dicom: %s: %s\n", name.c_str(), result.error.c_str());
            ++failed;
            continue;
        }
        for (const std::filesystem::path& object : result.files)
            std::printf("%s: %s\n", name.c_str(), object.filename().string().c_str());
    }
    return failed == 0 ? 0 : 1;
}
