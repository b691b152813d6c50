// SPDX-License-Identifier: GPL-3.0-or-later
#include "pacs/dicomsender.h"

#include "dcmtk/config/osconfig.h"  // must come first among DCMTK's headers

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmnet/scu.h"
#include "dcmtk/oflog/oflog.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "settings/exportsettings.h"

namespace {

// UIDs in one list query: their 65 bytes each stay far below what an element may hold.
constexpr std::size_t kUidsPerQuery = 64;

// Formats the low 16 bits as four uppercase hex digits. For example, a status of 0xA700 becomes
// "A700". The mask keeps the text to four digits, so the eight-character buffer always holds it
// with its terminator.
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
    return text;
}

// Uses DCMTK's dictionary name for a known UID and falls back to the UID itself, so a message
// always names something.
std::string UidName(const std::string& uid) {
    const char* name = dcmFindNameOfUID(uid.c_str(), nullptr);
    return name ? std::string(name) : uid;
}

// For example, 0xB007 & 0xF000 is 0xB000, so the object counts as stored; 0xA700 and 0xC000 do
// not.
bool IsStoreSuccess(Uint16 status) {
    // Warnings (coercion, elements discarded) still mean the object is stored.
    return status == STATUS_Success || (status & 0xF000) == 0xB000;
}

// Returns an empty string when the element is absent or cannot be read, and callers take empty to
// mean missing.
std::string ItemText(DcmItem& item, const DcmTagKey& key) {
    OFString value;
    if (item.findAndGetOFString(key, value).bad())
        return {};
    return value.c_str();
}

// DcmSCU keeps the PACS's words of a rejection to itself: they are asked for again on an
// association of our own, which the PACS rejects the same way.
std::string AskWhyRejected(const PacsAddress& address, int timeoutSeconds) {
    // Uses a network and association of its own, apart from the DcmSCU one, and proposes only
    // Verification. Every path except a rejection returns "no reason given".
    T_ASC_Network* net = nullptr;
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, timeoutSeconds, &net).bad())
        return "no reason given";
    T_ASC_Parameters* params = nullptr;
    std::string reason = "no reason given";
    if (ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU).good()) {
        ASC_setAPTitles(params, address.callingAeTitle.c_str(), address.calledAeTitle.c_str(),
                        nullptr);
        const std::string peer = address.host + ":" + std::to_string(address.port);
        ASC_setPresentationAddresses(params, "localhost", peer.c_str());
        const char* syntaxes[] = {UID_LittleEndianImplicitTransferSyntax};
        ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, syntaxes, 1);
        T_ASC_Association* assoc = nullptr;
        const OFCondition cond = ASC_requestAssociation(net, params, &assoc);
        if (cond == DUL_ASSOCIATIONREJECTED) {
            T_ASC_RejectParameters reject;
            ASC_getRejectParameters(params, &reject);
            OFString text;
            ASC_printRejectParameters(text, &reject);
            reason = text.c_str();
            // The reason ends up in a one-line outcome, so the multi-line text DCMTK prints is
            // flattened.
            std::replace(reason.begin(), reason.end(), '\n', ' ');
        } else if (cond.good()) {
            ASC_releaseAssociation(assoc);
        }
        // Once an association exists, destroying it also frees the parameters it was made with.
        // Without one, the parameters are freed alone, so they are never freed twice.
        if (assoc)
            ASC_destroyAssociation(&assoc);
        else
            ASC_destroyAssociationParameters(&params);
    }
    ASC_dropNetwork(&net);
    return reason;
}

}  // namespace

// call_once configures the logger once per process, even when several threads send at the same
// moment.
void SilenceDicomLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { OFLog::configure(OFLogger::OFF_LOG_LEVEL); });
}

PacsAddress PacsAddressFromSettings(const ExportSettings& settings) {
    return {settings.pacsAeTitle, settings.pacsHost, settings.pacsPort, settings.ownAeTitle};
}

// The checks run in this order, and only the first problem found is reported.
std::string PacsAddressProblem(const PacsAddress& address) {
    if (address.host.empty())
        return "No PACS is set (export settings: PACS host).";
    if (!IsValidAeTitle(address.calledAeTitle))
        return "The PACS's AE title is missing or not valid (export settings).";
    if (!IsValidAeTitle(address.callingAeTitle))
        return "This workstation's AE title is missing or not valid (export settings).";
    if (address.port < 1 || address.port > 65535)
        return "The PACS's port must be from 1 to 65535 (export settings).";
    return {};
}

// Only the 4096-byte limit keeps large values unloaded, so reading a big file's header stays
// cheap.
DicomObjectInfo ReadDicomObjectInfo(const std::filesystem::path& file) {
    SilenceDicomLibraryLog();
    DicomObjectInfo info;
    DcmFileFormat format;
    // Values longer than 4 KiB (the pixel data, the document) are left on disk.
    const OFCondition loaded =
        format.loadFile(OFFilename(file.c_str()), EXS_Unknown, EGL_noChange, 4096);
    if (loaded.bad()) {
        info.error = std::string("not a DICOM file (") + loaded.text() + ")";
        return info;
    }
    DcmDataset& dataset = *format.getDataset();
    info.sopClassUid = ItemText(dataset, DCM_SOPClassUID);
    info.sopInstanceUid = ItemText(dataset, DCM_SOPInstanceUID);
    info.studyInstanceUid = ItemText(dataset, DCM_StudyInstanceUID);
    info.seriesInstanceUid = ItemText(dataset, DCM_SeriesInstanceUID);
    info.transferSyntaxUid = ItemText(*format.getMetaInfo(), DCM_TransferSyntaxUID);
    // The UIDs that were found stay filled in. The error alone marks the file as unusable, and
    // Send skips it.
    if (info.sopClassUid.empty() || info.sopInstanceUid.empty() || info.studyInstanceUid.empty() ||
        info.seriesInstanceUid.empty() || info.transferSyntaxUid.empty())
        info.error = "a DICOM file without its SOP class, UIDs or transfer syntax";
    return info;
}

DicomSender::DicomSender(PacsAddress address, int timeoutSeconds)
    : m_address(std::move(address)), m_timeoutSeconds(timeoutSeconds) {}

// Each outcome starts as Waiting with no reason. The address is checked first, then every header
// is read and one presentation context is proposed per distinct class and syntax. Each object is
// stored, the stored ones are looked for with C-FIND, and the association is then released or
// aborted.
std::vector<SendOutcome> DicomSender::Send(const std::vector<std::filesystem::path>& files,
                                           const std::atomic<bool>* cancel) const {
    SilenceDicomLibraryLog();
    std::vector<SendOutcome> outcomes(files.size());
    // Fills in only Waiting outcomes that have no reason yet. A more specific reason set earlier,
    // such as a cut store or a query that found nothing, is kept; the rest get the text passed in.
    auto allWaiting = [&outcomes](const std::string& reason) {
        for (SendOutcome& outcome : outcomes)
            if (outcome.state == SendState::Waiting && outcome.reason.empty())
                outcome.reason = reason;
        return outcomes;
    };
    if (const std::string problem = PacsAddressProblem(m_address); !problem.empty()) {
        for (SendOutcome& outcome : outcomes)
            outcome = {SendState::Refused, problem};
        return outcomes;
    }

    std::vector<DicomObjectInfo> infos;
    // The map removes duplicates. Two hundred images of one class in one syntax need a single
    // context. The bool is never read.
    std::map<std::pair<std::string, std::string>, bool> contexts;
    for (std::size_t i = 0; i < files.size(); ++i) {
        infos.push_back(ReadDicomObjectInfo(files[i]));
        if (!infos.back().error.empty())
            outcomes[i] = {SendState::Refused, infos.back().error};
        else
            contexts[{infos.back().sopClassUid, infos.back().transferSyntaxUid}] = true;
    }
    // When no file could be read, there is nothing to send and no connection is made.
    if (contexts.empty())
        return outcomes;

    // A send blocked on a cut network gives up after the same time as everything else.
    dcmSocketSendTimeout.set(m_timeoutSeconds);
    dcmSocketReceiveTimeout.set(m_timeoutSeconds);

    DcmSCU scu;
    scu.setAETitle(m_address.callingAeTitle.c_str());
    scu.setPeerAETitle(m_address.calledAeTitle.c_str());
    scu.setPeerHostName(m_address.host.c_str());
    scu.setPeerPort(static_cast<Uint16>(m_address.port));
    scu.setConnectionTimeout(m_timeoutSeconds);
    scu.setACSETimeout(static_cast<Uint32>(m_timeoutSeconds));
    scu.setDIMSETimeout(static_cast<Uint32>(m_timeoutSeconds));
    // Non-blocking mode makes the DIMSE timeout apply to every wait for the PACS.
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setMaxReceivePDULength(ASC_MAXIMUMPDUSIZE);
    // Each object goes in its own transfer syntax (a video stays H.264): nothing is recoded.
    for (const auto& [context, unused] : contexts) {
        OFList<OFString> syntaxes;
        syntaxes.push_back(context.second.c_str());
        scu.addPresentationContext(context.first.c_str(), syntaxes);
    }
    // The query context offers two syntaxes, so a PACS that takes only implicit little endian can
    // still answer.
    OFList<OFString> querySyntaxes;
    querySyntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    querySyntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(UID_FINDStudyRootQueryRetrieveInformationModel, querySyntaxes);

    if (const OFCondition cond = scu.initNetwork(); cond.bad())
        return allWaiting(std::string("network: ") + cond.text());
    if (const OFCondition cond = scu.negotiateAssociation(); cond.bad()) {
        // A rejection is the PACS's answer, so every readable file is Refused. An unreachable PACS
        // instead leaves them Waiting for a later try.
        if (cond == DUL_ASSOCIATIONREJECTED) {
            const std::string reason = "the PACS rejected the association (" +
                                       AskWhyRejected(m_address, m_timeoutSeconds) + ")";
            for (std::size_t i = 0; i < files.size(); ++i)
                if (infos[i].error.empty())
                    outcomes[i] = {SendState::Refused, reason};
            return outcomes;
        }
        return allWaiting("the PACS " + m_address.host + ":" + std::to_string(m_address.port) +
                          " cannot be reached (" + cond.text() + ")");
    }

    std::vector<bool> stored(files.size(), false);
    bool connectionLost = false;
    // A store that fails ends the loop. The objects after it stay Waiting and receive "not sent"
    // at the end.
    for (std::size_t i = 0; i < files.size() && !connectionLost; ++i) {
        if (!infos[i].error.empty())
            continue;
        // Cancel is checked only between objects, so a store already under way is finished.
        if (cancel && *cancel)
            break;
        const T_ASC_PresentationContextID id = scu.findPresentationContextID(
            infos[i].sopClassUid.c_str(), infos[i].transferSyntaxUid.c_str());
        // Id 0 means the PACS accepted no context for this class in this syntax, so the object is
        // refused while the others go on.
        if (id == 0) {
            outcomes[i] = {SendState::Refused, "the PACS does not take " +
                                                   UidName(infos[i].sopClassUid) + " in " +
                                                   UidName(infos[i].transferSyntaxUid)};
            continue;
        }
        Uint16 status = 0;
        const OFCondition cond =
            scu.sendSTORERequest(id, OFFilename(files[i].c_str()), nullptr, status);
        // The object stays Waiting, because the PACS may or may not have stored it.
        if (cond.bad()) {
            outcomes[i].reason = std::string("the store was cut off (") + cond.text() + ")";
            connectionLost = true;
        } else if (!IsStoreSuccess(status)) {
            outcomes[i] = {SendState::Refused, "the PACS refused the object: status " +
                                                   Hex4(status) + " (" +
                                                   DU_cstoreStatusString(status) + ")"};
        } else {
            stored[i] = true;
        }
    }

    // An empty transfer syntax matches whatever syntax the PACS accepted for the query context.
    const T_ASC_PresentationContextID queryId =
        connectionLost
            ? 0
            : scu.findAnyPresentationContextID(UID_FINDStudyRootQueryRetrieveInformationModel, "");
    // toCheck holds the indexes of the objects that were stored and can still be queried. All
    // other stored objects get a reason for the missing check instead.
    std::vector<std::size_t> toCheck;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!stored[i])
            continue;
        if (queryId == 0)
            outcomes[i].reason = connectionLost ? "the association was lost before the check"
                                                : "the PACS answers no query (C-FIND)";
        else
            toCheck.push_back(i);
    }

    // One query; false when the association is gone (the outcomes then say why).
    const auto query = [&](DcmDataset& keys, const std::vector<std::size_t>& asked,
                           std::set<std::string>& found, Uint16& finalStatus) {
        // The responses belong to the caller, so each one is freed here after its UID and status
        // are read. finalStatus ends up as the status of the last response.
        OFList<QRResponse*> responses;
        const OFCondition cond = scu.sendFINDRequest(queryId, &keys, &responses);
        for (QRResponse* response : responses) {
            if (response->m_dataset)
                found.insert(ItemText(*response->m_dataset, DCM_SOPInstanceUID));
            finalStatus = response->m_status;
            delete response;
        }
        if (cond == DUL_PEERABORTEDASSOCIATION) {
            // The stores went through this association a moment ago: an abort at the query is
            // the PACS's answer to it (Orthanc's to a caller it does not know), not the network.
            for (std::size_t i : asked)
                outcomes[i] = {SendState::Refused,
                               "the PACS took the objects but aborted the query for them "
                               "(C-FIND); it may not allow queries from " +
                                   m_address.callingAeTitle};
            connectionLost = true;
            return false;
        }
        // Any other failure leaves the asked objects Waiting with this reason. connectionLost then
        // stops all further queries.
        if (cond.bad()) {
            for (std::size_t i : asked)
                outcomes[i].reason = std::string("the check was cut off (") + cond.text() + ")";
            connectionLost = true;
            return false;
        }
        return true;
    };

    // The objects are looked for by a list of their UIDs, a few dozen to a query (a query costs
    // a PACS about as much for one UID as for many); an object a list query did not find, or a
    // PACS that does not take lists, is asked for by itself below.
    std::set<std::string> found;
    // A single object skips the list query and is asked for by itself. For example, 130 stored
    // objects give list queries of 64, 64 and 2 UIDs.
    if (toCheck.size() > 1) {
        for (std::size_t first = 0; first < toCheck.size() && !connectionLost;
             first += kUidsPerQuery) {
            // This is the slice [first, first + 64) of toCheck, clipped at its end.
            const std::vector<std::size_t> asked(
                toCheck.begin() + static_cast<std::ptrdiff_t>(first),
                toCheck.begin() +
                    static_cast<std::ptrdiff_t>(std::min(toCheck.size(), first + kUidsPerQuery)));
            std::string list;
            for (std::size_t i : asked)
                list += (list.empty() ? "" : "\\") + infos[i].sopInstanceUid;
            DcmDataset keys;
            keys.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
            keys.putAndInsertString(DCM_SOPInstanceUID, list.c_str());
            Uint16 finalStatus = 0;
            // The return value is not needed here, because a failed query sets connectionLost and
            // that ends the loop.
            query(keys, asked, found, finalStatus);
        }
    }
    for (std::size_t i : toCheck) {
        // Found by a list query before the association went: confirmed all the same.
        if (found.count(infos[i].sopInstanceUid)) {
            outcomes[i] = {SendState::Confirmed, {}};
            continue;
        }
        // After a lost association, the outcome keeps the reason that query() gave it.
        if (connectionLost)
            continue;
        // The lone query also names the study and series, unlike the list query.
        DcmDataset keys;
        keys.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
        keys.putAndInsertString(DCM_StudyInstanceUID, infos[i].studyInstanceUid.c_str());
        keys.putAndInsertString(DCM_SeriesInstanceUID, infos[i].seriesInstanceUid.c_str());
        keys.putAndInsertString(DCM_SOPInstanceUID, infos[i].sopInstanceUid.c_str());
        std::set<std::string> foundAlone;
        Uint16 finalStatus = 0;
        // When this fails, query() has already set the outcome.
        if (!query(keys, {i}, foundAlone, finalStatus))
            continue;
        // When the object is not found, a success or pending status leaves it Waiting, while any
        // other status is a refusal.
        if (foundAlone.count(infos[i].sopInstanceUid))
            outcomes[i] = {SendState::Confirmed, {}};
        else if (finalStatus != STATUS_Success && !DICOM_PENDING_STATUS(finalStatus))
            // The PACS will not answer this workstation: waiting would not change that.
            outcomes[i] = {SendState::Refused, "the PACS refuses the query: status " +
                                                   Hex4(finalStatus) + " (" +
                                                   DU_cfindStatusString(finalStatus) + ")"};
        else
            outcomes[i].reason =
                "stored, but a query does not find it yet (status " + Hex4(finalStatus) + ")";
    }
    // The association is aborted rather than released once it is lost, because a release needs a
    // peer that still answers.
    if (connectionLost)
        scu.abortAssociation();
    else
        scu.releaseAssociation();
    // Only objects never reached are still Waiting without a reason at this point, for example
    // those skipped by cancel or after a cut store.
    return allWaiting("not sent");
}
