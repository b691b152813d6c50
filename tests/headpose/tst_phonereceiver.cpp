// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>

#include "headpose/headposehub.h"
#include "headpose/phonereceiver.h"
#include "headpose/sensorframes.h"
#include "settings/settings.h"
#include "support/phonepeer.h"
#include "support/scriptedmessages.h"

namespace {
// Fails the calling test unless SendToPhonePort reports every byte of the datagram as sent.
// QCOMPARE returns only from this helper, so the caller carries on after a failure.
void Send(const QByteArray& datagram) {
    QCOMPARE(SendToPhonePort(datagram.constData(), static_cast<std::size_t>(datagram.size())),
             static_cast<long>(datagram.size()));
}

// Stops the receivers when a failed check leaves the test early, before the result it waits for.
struct StopReceiversOnExit {
    HeadPoseHub& hub;
    ~StopReceiversOnExit() { hub.StopReaders(); }
};

// Runs the receiver body on a thread of its own and keeps its result.
std::future<int> RunReceiver(HeadPoseHub& hub) {
    // The lambda holds the hub by reference, so the hub must outlive the returned future. A future
    // from std::async waits for Run to return when it is destroyed.
    return std::async(std::launch::async, [&hub] { return hub.Phone().Run(); });
}
}  // namespace

class TestPhoneReceiver : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void datagramsMoveTheHead();
    void fifteenBytesAcceptedSixteenEndReceiver();
    void everyLengthWithRandomContent();
    void stopReleasesPort();
    void secondReceiverFailsSilently();
    void setupMessageListsAddresses();

private:
    std::unique_ptr<HeadPoseHub> m_hub;
};

// Each test starts from default settings with an identity axis map and reference, so a decoded
// quaternion reaches Pose unchanged. The wait at the end lets a receiver left by the previous test
// give up the port.
void TestPhoneReceiver::init() {
    g_settings.ResetToDefaults();
    m_hub = std::make_unique<HeadPoseHub>();
    m_hub->SetAxisMap("1+,2+,3+");
    m_hub->SetReference({1.0f, 0.0f, 0.0f, 0.0f});
    QTRY_VERIFY(PhonePortIsFree());
}

void TestPhoneReceiver::cleanup() {
    m_hub.reset();
}

void TestPhoneReceiver::datagramsMoveTheHead() {
    ScriptedMessages messages;
    m_hub->Phone().Start();
    QTRY_VERIFY(m_hub->Phone().Running());
    QVERIFY(!PhonePortIsFree());

    // Each field is three digits read as (n - 128) / 128: 255 gives 127/128 = 0.9921875 for w, and
    // 128 gives 0 for x, y and z. The status line shows the first eight bytes in hex, 51 for 'Q'
    // and 3A for ':'.
    Send("Q:255128128128");
    QTRY_COMPARE(m_hub->SensorQuat(), (Quaternion{0.9921875f, 0, 0, 0}));
    QCOMPARE(m_hub->Pose(), (Quaternion{0.9921875f, 0, 0, 0}));
    QCOMPARE(m_hub->Status(), std::string("51,3A,32,35,35,31,32,38"));

    // Other datagrams only show in the status line.
    Send("X:000000000000");
    QTRY_COMPARE(m_hub->Status(), std::string("58,3A,30,30,30,30,30,30"));
    QCOMPARE(m_hub->SensorQuat(), (Quaternion{0.9921875f, 0, 0, 0}));

    // A field that does not read keeps its number.
    Send("Q:000abc192064");
    // Here 000 gives -1 for w, abc keeps the previous x of 0, 192 gives 0.5 and 064 gives -0.5.
    QTRY_COMPARE(m_hub->SensorQuat(), (Quaternion{-1.0f, 0, 0.5f, -0.5f}));
    QCOMPARE(messages.Count(), std::size_t{0});
}

void TestPhoneReceiver::fifteenBytesAcceptedSixteenEndReceiver() {
    ScriptedMessages messages;
    auto result = RunReceiver(*m_hub);
    // Declared after the future so it is destroyed first. The future's destructor waits for Run,
    // which returns only once the readers are stopped; in the other order, a failed check would
    // hang the test.
    StopReceiversOnExit stopOnExit{*m_hub};
    QTRY_VERIFY(m_hub->Phone().Running());
    // Fourteen bytes plus a newline makes 15, which is still accepted. The next datagram has 16
    // bytes, so Run returns -4, shows one message and leaves the pose as it was.
    Send("Q:000128128128\n");
    QTRY_COMPARE(m_hub->SensorQuat(), (Quaternion{-1.0f, 0, 0, 0}));

    Send("Q:255128128128\n\n");
    QCOMPARE(result.get(), -4);
    QCOMPARE(messages.Texts(), std::vector<std::string>{"recvformエラー"});
    QCOMPARE(m_hub->SensorQuat(), (Quaternion{-1.0f, 0, 0, 0}));
    // The port is free again as soon as Run has returned.
    QVERIFY(PhonePortIsFree());
}

void TestPhoneReceiver::everyLengthWithRandomContent() {
    ScriptedMessages messages;
    // The fixed seed gives the same random content on every run.
    std::mt19937 random(1108);
    Quaternion expected = m_hub->SensorQuat();
    PhoneDatagramDecoder reference;  // what the receiver should make of the accepted datagrams
    auto result = RunReceiver(*m_hub);
    StopReceiversOnExit stopOnExit{*m_hub};
    for (int length = 0; length <= 64; ++length) {
        for (int variant = 0; variant < 2; ++variant) {
            QByteArray datagram(length, '\0');
            for (char& c : datagram)
                c = static_cast<char>(random());
            // Half of them look like the phone's, with random fields.
            if (variant == 1 && length >= 2)
                datagram.replace(0, 2, "Q:");
            QTRY_VERIFY(m_hub->Phone().Running());
            // Reset before each send so that the wait below can tell when the receiver has handled
            // this datagram, because each accepted datagram rewrites the status.
            m_hub->SetStatus("waiting");
            Send(datagram);
            // Any length above 15 ends the receiver with -4 and leaves the pose as it was, so a
            // new receiver is started for the next datagram.
            if (length > 15) {
                QCOMPARE(result.get(), -4);
                QCOMPARE(m_hub->SensorQuat(), expected);
                result = RunReceiver(*m_hub);
                continue;
            }
            QTRY_VERIFY(m_hub->Status() != "waiting");
            const std::vector<std::uint8_t> bytes(datagram.begin(), datagram.end());
            if (const auto q = reference.Decode(bytes)) {
                expected = *q;
                m_hub->ApplySensorQuaternion(*q);  // the same conversion, for the comparison below
            }
            QCOMPARE(m_hub->Status(), PhoneStatus(bytes));
            if (std::isnan(expected.w) || std::isnan(expected.x))
                QFAIL("a datagram made a non-number");
            QCOMPARE(m_hub->SensorQuat(), expected);
        }
    }
    QTRY_VERIFY(m_hub->Phone().Running());
    m_hub->Phone().Stop();
    QCOMPARE(result.get(), 0);
    // Lengths 16 to 64 make 49 lengths, each sent in two variants, and each ending shows one
    // message.
    QCOMPARE(messages.Count(), std::size_t{2 * 49});
}

void TestPhoneReceiver::stopReleasesPort() {
    m_hub->Phone().Start();
    QTRY_VERIFY(m_hub->Phone().Running());
    QVERIFY(!PhonePortIsFree());
    // Only the flag, as a sensor command clears it; no datagram arrives to wake the receiver.
    m_hub->Phone().Stop();
    // The receiver sees the cleared flag only when its wait ends, so the port can stay taken for a
    // while; this allows 1.5 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(PhonePortIsFree(), 1500);
    // A new receiver takes the port and works.
    m_hub->Phone().Start();
    QTRY_VERIFY(m_hub->Phone().Running());
    Send("Q:128128128255");
    QTRY_COMPARE(m_hub->SensorQuat(), (Quaternion{0, 0, 0, 0.9921875f}));
}

void TestPhoneReceiver::secondReceiverFailsSilently() {
    ScriptedMessages messages;
    m_hub->Phone().Start();
    QTRY_VERIFY(m_hub->Phone().Running());
    // Run on this thread finds the port held by the first receiver and returns -3 at once, without
    // showing a message.
    QCOMPARE(m_hub->Phone().Run(), -3);
    QCOMPARE(messages.Count(), std::size_t{0});
    // The first is still in charge.
    Send("Q:128255128128");
    QTRY_COMPARE(m_hub->SensorQuat(), (Quaternion{0, 0.9921875f, 0, 0}));
}

void TestPhoneReceiver::setupMessageListsAddresses() {
    ScriptedMessages messages;
    ShowPhoneSetup();
    QCOMPARE(messages.Count(), std::size_t{1});
    const MessageRequest m = messages.Messages().front();
    QCOMPARE(m.buttons, MessageButtons::Ok);
    const QString text = QString::fromStdString(m.text);
    QVERIFY(text.startsWith("Set your phone as follows.\n\n"));
    QVERIFY(text.endsWith("\nPort number : 1108"));
    // Loopback addresses are left out of the text, and each other local IPv4 address gets its own
    // line.
    QVERIFY2(!text.contains("127"), qPrintable(text));
    for (const std::string& a : LocalIPv4Addresses()) {
        if (a.find("127") == std::string::npos)
            QVERIFY(text.contains(QString::fromStdString("IP adress : " + a + "\n")));
    }
}

QTEST_GUILESS_MAIN(TestPhoneReceiver)
#include "tst_phonereceiver.moc"
