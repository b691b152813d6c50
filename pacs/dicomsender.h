// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

struct ExportSettings;

// Where objects go: the PACS's application entity (title, host, port) and the title this
// workstation calls it with.
struct PacsAddress {
    std::string calledAeTitle;
    std::string host;
    int port = 104;
    std::string callingAeTitle;

    bool operator==(const PacsAddress&) const = default;
};

PacsAddress PacsAddressFromSettings(const ExportSettings& settings);

// DCMTK's own log would write object and patient details to the terminal: it stays silent, and
// what the operator needs comes back in the outcomes. Safe to call from any thread, many times.
void SilenceDicomLibraryLog();
// "" when address can be called, otherwise what is wrong with it (for the operator).
std::string PacsAddressProblem(const PacsAddress& address);

// What a DICOM file says about itself, read from its header (large values stay on disk).
struct DicomObjectInfo {
    std::string sopClassUid, sopInstanceUid, studyInstanceUid, seriesInstanceUid;
    std::string transferSyntaxUid;
    std::string error;  // "" or why the file is no DICOM object we can send
};
DicomObjectInfo ReadDicomObjectInfo(const std::filesystem::path& file);

// How one object fared.
enum class SendState {
    Confirmed,  // stored, and a query for its UIDs found it
    Waiting,    // not now: the PACS could not be reached, did not answer or did not find it yet
    Refused,    // the PACS said no (association rejected, failure status): the operator decides
};

struct SendOutcome {
    SendState state = SendState::Waiting;
    std::string reason;  // "" when confirmed; the PACS's own words where it gave any
};

// Stores DICOM files on a PACS with C-STORE and then asks for them with C-FINDs at the image
// level (a list of their UIDs a query, each one by itself where the list did not find it), all
// in one association. Every step has a time limit, so a cut network ends in Waiting
// instead of hanging. Any thread; one call at a time per object.
class DicomSender {
public:
    explicit DicomSender(PacsAddress address, int timeoutSeconds = 15);

    // One outcome per file, in their order. cancel (may be null) is looked at between objects.
    std::vector<SendOutcome> Send(const std::vector<std::filesystem::path>& files,
                                  const std::atomic<bool>* cancel = nullptr) const;

private:
    PacsAddress m_address;
    int m_timeoutSeconds;
};
