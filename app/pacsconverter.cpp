#include "app/pacsconverter.h"

#include <cctype>
#include <string>

#include "pacs/pdfobject.h"
#include "settings/exportsettings.h"

namespace {
bool AllDigits(const std::string& text) {
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return !text.empty();
}
}  // namespace

ConvertToDicom PacsConverter(const std::filesystem::path& settingsFolder) {
    return
        [settingsFolder](const std::filesystem::path& source, const std::filesystem::path& outDir,
                         const ConversionProgress&) -> DicomObjectResult {
            if (source.extension() != ".pdf")
                return {{}, "this build cannot convert recordings for the PACS yet"};
            const ExportSettings settings = LoadExportSettings(settingsFolder);
            if (settings.uidRoot.empty())
                return {{}, "the export settings have no UID root"};
            // A report is named as the recordings are: the ID's 8 digits, then the date.
            const std::string name = source.stem().string();
            PdfObjectIdentity identity;
            identity.patientId =
                name.size() >= 8 && AllDigits(name.substr(0, 8)) ? name.substr(0, 8) : name;
            if (name.size() >= 17 && AllDigits(name.substr(9, 8)))
                identity.studyDate = name.substr(9, 8);
            identity.institution = settings.clinicName;
            identity.title = "Report " + source.filename().string();
            identity.uidRoot = settings.uidRoot;
            identity.key = source.filename().string();
            return WritePdfObject(source, outDir, identity);
        };
}
