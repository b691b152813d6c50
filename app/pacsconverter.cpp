// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/pacsconverter.h"

#include "pacs/dicomconvert.h"
#include "settings/exportsettings.h"

ConvertToDicom PacsConverter(const std::filesystem::path& settingsFolder) {
    // The settings are read at each conversion, so a clinic's name changed in the dialog goes
    // with the next object; the UID root never changes once made.
    return
        [settingsFolder](const std::filesystem::path& source, const std::filesystem::path& outDir,
                         const ConversionProgress& progress) -> DicomObjectResult {
            const ExportSettings settings = LoadExportSettings(settingsFolder);
            if (settings.uidRoot.empty())
                return {{}, "the export settings have no UID root"};
            return WriteDicomObjects(source, settings, outDir, progress);
        };
}
