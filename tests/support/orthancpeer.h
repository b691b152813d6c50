// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// Orthanc as the PACS of a test: started on 127.0.0.1 with a configuration of its own (free
// DICOM and HTTP ports, its storage in the folder given, the calling AE titles it knows, the
// called AE title checked) and stopped by the destructor at the latest. Stopped and started
// again it keeps its ports and its storage. Its own log goes to a file in the folder.
class OrthancPeer {
public:
    explicit OrthancPeer(QString folder, QString aeTitle = "ORTHANC",
                         QStringList knownCallers = {"KIRAVO"});
    ~OrthancPeer();

    // Starts Orthanc and waits until both its ports answer; false (with Error()) when it did not.
    bool Start();
    // Ends Orthanc as a service is ended (SIGTERM) and waits for it.
    void Stop();
    bool Running() const;

    int DicomPort() const { return m_dicomPort; }
    int HttpPort() const { return m_httpPort; }
    const QString& AeTitle() const { return m_aeTitle; }
    QString Error() const { return m_error; }

    // The REST interface: the body of GET path ("" on failure) and its JSON.
    QByteArray Get(const QString& path) const;
    QJsonDocument GetJson(const QString& path) const;
    bool Delete(const QString& path) const;
    // How many instances Orthanc holds.
    int InstanceCount() const;

private:
    QString m_folder, m_aeTitle;
    QStringList m_knownCallers;
    int m_dicomPort = 0, m_httpPort = 0;
    QString m_error;
    std::unique_ptr<QProcess> m_process;
};
