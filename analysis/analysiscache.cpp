// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/analysiscache.h"

#include <QCryptographicHash>
#include <QStandardPaths>

#include <chrono>
#include <system_error>

#include "platform/atomicfile.h"

namespace fs = std::filesystem;

// Reads the size first and then the modification time. Either failure, such as a missing or
// unreadable file, returns nullopt rather than a partly filled key.
std::optional<RecordingKey> KeyOfRecording(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec)
        return std::nullopt;
    const auto written = fs::last_write_time(file, ec);
    if (ec)
        return std::nullopt;
    // file_clock has no fixed epoch, so the time is moved to the system clock before it is counted
    // in whole seconds. A change within the same second therefore leaves the key unchanged.
    const auto since = std::chrono::file_clock::to_sys(written);
    RecordingKey key;
    key.name = file.filename().string();
    key.size = static_cast<std::int64_t>(size);
    key.modified =
        std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count();
    return key;
}

AnalysisCache::AnalysisCache(fs::path folder) : m_folder(std::move(folder)) {}

fs::path AnalysisCache::DefaultFolder() {
    return fs::path(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString()) /
           "analysis";
}

fs::path AnalysisCache::FileFor(const RecordingKey& key) const {
    // A hash, not the name: the name is a patient's ID and a date, and a cache folder is no
    // place to list those.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::fromStdString(key.name));
    hash.addData(QByteArray::number(static_cast<qlonglong>(key.size)));
    hash.addData(QByteArray::number(static_cast<qlonglong>(key.modified)));
    // Name, size and time all feed the SHA-256 digest. Of its 64 hex characters, the first 40 form
    // the file name, followed by ".kva".
    return m_folder / (hash.result().toHex().left(40).toStdString() + ".kva");
}

std::optional<AnalysisResult> AnalysisCache::Load(const RecordingKey& key) const {
    std::string bytes;
    if (!ReadWholeFile(FileFor(key), bytes))
        return std::nullopt;
    AnalysisResult result;
    if (!DeserializeAnalysis(QByteArray::fromStdString(bytes), result))
        return std::nullopt;
    // Finding a file under the hashed name is not enough: the file's own stored key must equal the
    // one asked for. Any difference reads as a miss, and the caller analyses the recording afresh.
    if (result.sourceName != key.name || result.sourceSize != key.size ||
        result.sourceModified != key.modified)
        return std::nullopt;
    return result;
}

std::string AnalysisCache::Store(const AnalysisResult& result) const {
    std::error_code ec;
    // create_directories also succeeds when the folder already exists, so every store can call it.
    // Its failure is returned as the reason, and no write is attempted.
    fs::create_directories(m_folder, ec);
    if (ec)
        return "cannot make the folder " + m_folder.string() + ": " + ec.message();
    // The key is rebuilt from the result's own source fields. A later Load with KeyOfRecording's
    // key finds this file only when those fields match the recording.
    const RecordingKey key{result.sourceName, result.sourceSize, result.sourceModified};
    const QByteArray bytes = SerializeAnalysis(result);
    return WriteFileAtomically(FileFor(key), std::string_view(bytes.constData(), bytes.size()),
                               fs::perms::owner_read | fs::perms::owner_write);
}
