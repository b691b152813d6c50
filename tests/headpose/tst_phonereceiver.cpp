#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>

#include "headpose/headpose.h"
#include "headpose/phonereceiver.h"
#include "headpose/sensorframes.h"
#include "headpose/sensorreaders.h"
#include "settings/settings.h"
#include "support/phonepeer.h"
#include "support/scriptedmessages.h"

namespace {
void Send(const QByteArray& datagram) {
    QCOMPARE(SendToPhonePort(datagram.constData(), static_cast<std::size_t>(datagram.size())),
             static_cast<long>(datagram.size()));
}

// Stops the receivers when a failed check leaves the test early, before the result it waits for.
struct StopReceiversOnExit {
    ~StopReceiversOnExit() { StopSensorReaders(); }
};

// Runs the receiver body on a thread of its own and keeps its result.
std::future<int> RunReceiver() {
    return std::async(std::launch::async, [] { return PhoneReceiverThread(); });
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
};

void TestPhoneReceiver::init() {
    g_settings.ResetToDefaults();
    ResetHeadPoseState();
    SetAxisMap("1+,2+,3+");
    g_headReference.Store({1.0f, 0.0f, 0.0f, 0.0f});
    QTRY_VERIFY(PhonePortIsFree());
}

void TestPhoneReceiver::cleanup() {
    StopAndJoinSensorReaders();
}

void TestPhoneReceiver::datagramsMoveTheHead() {
    ScriptedMessages messages;
    StartPhoneReceiver();
    QTRY_VERIFY(g_phoneRun.load());
    QVERIFY(!PhonePortIsFree());

    Send("Q:255128128128");
    QTRY_COMPARE(g_sensorQuat.Load(), (Quaternion{0.9921875f, 0, 0, 0}));
    QCOMPARE(g_headPose.Load(), (Quaternion{0.9921875f, 0, 0, 0}));
    QCOMPARE(g_sensorStatus.Get(), std::string("51,3A,32,35,35,31,32,38"));

    // Other datagrams only show in the status line.
    Send("X:000000000000");
    QTRY_COMPARE(g_sensorStatus.Get(), std::string("58,3A,30,30,30,30,30,30"));
    QCOMPARE(g_sensorQuat.Load(), (Quaternion{0.9921875f, 0, 0, 0}));

    // A field that does not read keeps its number.
    Send("Q:000abc192064");
    QTRY_COMPARE(g_sensorQuat.Load(), (Quaternion{-1.0f, 0, 0.5f, -0.5f}));
    QCOMPARE(messages.Count(), std::size_t{0});
}

void TestPhoneReceiver::fifteenBytesAcceptedSixteenEndReceiver() {
    ScriptedMessages messages;
    auto result = RunReceiver();
    StopReceiversOnExit stopOnExit;
    QTRY_VERIFY(g_phoneRun.load());
    Send("Q:000128128128\n");
    QTRY_COMPARE(g_sensorQuat.Load(), (Quaternion{-1.0f, 0, 0, 0}));

    Send("Q:255128128128\n\n");
    QCOMPARE(result.get(), -4);
    QCOMPARE(messages.Texts(), std::vector<std::string>{"recvformエラー"});
    QCOMPARE(g_sensorQuat.Load(), (Quaternion{-1.0f, 0, 0, 0}));
    QVERIFY(PhonePortIsFree());
}

void TestPhoneReceiver::everyLengthWithRandomContent() {
    ScriptedMessages messages;
    std::mt19937 random(1108);
    Quaternion expected = g_sensorQuat.Load();
    PhoneDatagramDecoder reference;  // what the receiver should make of the accepted datagrams
    auto result = RunReceiver();
    StopReceiversOnExit stopOnExit;
    for (int length = 0; length <= 64; ++length) {
        for (int variant = 0; variant < 2; ++variant) {
            QByteArray datagram(length, '\0');
            for (char& c : datagram)
                c = static_cast<char>(random());
            // Half of them look like the phone's, with random fields.
            if (variant == 1 && length >= 2)
                datagram.replace(0, 2, "Q:");
            QTRY_VERIFY(g_phoneRun.load());
            g_sensorStatus.Set("waiting");
            Send(datagram);
            if (length > 15) {
                QCOMPARE(result.get(), -4);
                QCOMPARE(g_sensorQuat.Load(), expected);
                result = RunReceiver();
                continue;
            }
            QTRY_VERIFY(g_sensorStatus.Get() != "waiting");
            const std::vector<std::uint8_t> bytes(datagram.begin(), datagram.end());
            if (const auto q = reference.Decode(bytes)) {
                expected = *q;
                ApplySensorQuaternion(*q);  // the same conversion, for the comparison below
            }
            QCOMPARE(g_sensorStatus.Get(), PhoneStatus(bytes));
            if (std::isnan(expected.w) || std::isnan(expected.x))
                QFAIL("a datagram made a non-number");
            QCOMPARE(g_sensorQuat.Load(), expected);
        }
    }
    QTRY_VERIFY(g_phoneRun.load());
    g_phoneRun = false;
    QCOMPARE(result.get(), 0);
    QCOMPARE(messages.Count(), std::size_t{2 * 49});
}

void TestPhoneReceiver::stopReleasesPort() {
    StartPhoneReceiver();
    QTRY_VERIFY(g_phoneRun.load());
    QVERIFY(!PhonePortIsFree());
    // Only the flag, as a sensor command clears it; no datagram arrives to wake the receiver.
    g_phoneRun = false;
    QTRY_VERIFY_WITH_TIMEOUT(PhonePortIsFree(), 1500);
    // A new receiver takes the port and works.
    StartPhoneReceiver();
    QTRY_VERIFY(g_phoneRun.load());
    Send("Q:128128128255");
    QTRY_COMPARE(g_sensorQuat.Load(), (Quaternion{0, 0, 0, 0.9921875f}));
}

void TestPhoneReceiver::secondReceiverFailsSilently() {
    ScriptedMessages messages;
    StartPhoneReceiver();
    QTRY_VERIFY(g_phoneRun.load());
    QCOMPARE(PhoneReceiverThread(), -3);
    QCOMPARE(messages.Count(), std::size_t{0});
    // The first is still in charge.
    Send("Q:128255128128");
    QTRY_COMPARE(g_sensorQuat.Load(), (Quaternion{0, 0.9921875f, 0, 0}));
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
    QVERIFY2(!text.contains("127"), qPrintable(text));
    for (const std::string& a : LocalIPv4Addresses()) {
        if (a.find("127") == std::string::npos)
            QVERIFY(text.contains(QString::fromStdString("IP adress : " + a + "\n")));
    }
}

QTEST_GUILESS_MAIN(TestPhoneReceiver)
#include "tst_phonereceiver.moc"
