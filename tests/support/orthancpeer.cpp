// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/orthancpeer.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {
// The port the system hands out for port 0 on loopback; the server closes it on return so Orthanc
// can bind it. 0 when listening fails.
int FreePort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// Blocks in a local event loop until the reply finishes or 30 s pass. status ends 0 when no HTTP
// answer came, and the body is empty when the reply did not finish.
QByteArray Request(const QString& verb, int port, const QString& path, int* status) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    QNetworkReply* reply = manager.sendCustomRequest(request, verb.toLatin1());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->isFinished() ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return body;
}
}  // namespace

OrthancPeer::OrthancPeer(QString folder, QString aeTitle, QStringList knownCallers)
    : m_folder(std::move(folder)),
      m_aeTitle(std::move(aeTitle)),
      m_knownCallers(std::move(knownCallers)) {}

OrthancPeer::~OrthancPeer() {
    Stop();
}

bool OrthancPeer::Start() {
    // A second Start while Orthanc runs leaves it as it is.
    if (Running())
        return true;
    // Ports are picked only on the first Start, so a restart keeps the ones a test has already
    // handed to the program.
    if (m_dicomPort == 0) {
        m_dicomPort = FreePort();
        m_httpPort = FreePort();
        // Each probe port is closed before the next is asked for, so the system may hand out the
        // same one twice.
        while (m_httpPort == m_dicomPort)
            m_httpPort = FreePort();
    }
    QDir().mkpath(m_folder + "/storage");
    QJsonObject modalities;
    for (const QString& caller : m_knownCallers)
        modalities[caller.toLower()] = QJsonArray{caller, "127.0.0.1", 104};
    // Index and storage in the folder keep instances across a restart; the called AE title must
    // match m_aeTitle, any caller may store, and finds are not allowed to every caller.
    QJsonObject config{
        {"Name", "KiravoTestPacs"},
        {"StorageDirectory", m_folder + "/storage"},
        {"IndexDirectory", m_folder + "/storage"},
        {"HttpServerEnabled", true},
        {"HttpPort", m_httpPort},
        {"RemoteAccessAllowed", false},
        {"AuthenticationEnabled", false},
        {"DicomServerEnabled", true},
        {"DicomAet", m_aeTitle},
        {"DicomPort", m_dicomPort},
        {"DicomCheckCalledAet", true},
        {"DicomAlwaysAllowStore", true},
        {"DicomAlwaysAllowFind", false},
        {"DicomModalities", modalities},
        {"Plugins", QJsonArray()},
        {"StorageCompression", false},
        {"ConcurrentJobs", 1},
    };
    QFile file(m_folder + "/orthanc.json");
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) < 0) {
        m_error = "cannot write the configuration";
        return false;
    }
    file.close();
    m_process = std::make_unique<QProcess>();
    m_process->setProgram("Orthanc");
    m_process->setArguments({"--logdir=" + m_folder, file.fileName()});
    // Logs are appended so a restart keeps what went before.
    m_process->setStandardOutputFile(m_folder + "/stdout.log", QIODevice::Append);
    m_process->setStandardErrorFile(m_folder + "/stderr.log", QIODevice::Append);
    // Debian installs it in /usr/sbin, outside an ordinary user's path.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", env.value("PATH") + ":/usr/sbin");
    m_process->setProcessEnvironment(env);
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        m_error = "Orthanc does not start: " + m_process->errorString();
        m_process.reset();
        return false;
    }
    // Up to 300 rounds of at least 100 ms each, ending early when the process has exited. Success
    // needs both a 200 from /system and a TCP connection to the DICOM port.
    for (int i = 0; i < 300; ++i) {
        int status = 0;
        if (m_process->state() != QProcess::Running)
            break;
        Request("GET", m_httpPort, "/system", &status);
        if (status == 200) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_dicomPort));
            if (socket.waitForConnected(1000))
                return true;
        }
        QTest::qWait(100);
    }
    m_error = "Orthanc did not answer (see " + m_folder + "/stderr.log)";
    // Ends a process that started but never answered, so a failed Start leaves nothing running.
    Stop();
    return false;
}

void OrthancPeer::Stop() {
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // SIGTERM first with 20 s to shut down, then SIGKILL and 5 more seconds.
        m_process->terminate();
        if (!m_process->waitForFinished(20000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

bool OrthancPeer::Running() const {
    return m_process && m_process->state() == QProcess::Running;
}

QByteArray OrthancPeer::Get(const QString& path) const {
    int status = 0;
    const QByteArray body = Request("GET", m_httpPort, path, &status);
    // Any status other than 200, including no answer at all, gives an empty body.
    return status == 200 ? body : QByteArray();
}

QJsonDocument OrthancPeer::GetJson(const QString& path) const {
    // An empty or non-JSON body gives a null document.
    return QJsonDocument::fromJson(Get(path));
}

bool OrthancPeer::Delete(const QString& path) const {
    int status = 0;
    Request("DELETE", m_httpPort, path, &status);
    // True only for status 200; no answer gives status 0.
    return status == 200;
}

int OrthancPeer::InstanceCount() const {
    const QJsonDocument doc = GetJson("/instances");
    // -1 when the answer is not a JSON array, which tells a failed request apart from zero
    // instances.
    return doc.isArray() ? static_cast<int>(doc.array().size()) : -1;
}
