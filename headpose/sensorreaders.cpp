/*
 * Runs the serial gyro readers (M5StickC Plus and MPU6050) as free functions on threads that
 * ReaderThreads tracks, lists the serial ports, and passes Ctrl+Shift from the UI thread to the
 * readers. Start* functions capture the current reader generation on the UI thread.
 * StopSensorReaders advances the generation and clears the run flags, so the stop check of every
 * running reader fires. StopAndJoinSensorReaders then waits for the threads. Each reader opens its
 * port, reads fixed-size frames, sends each sample to the pose through CountApplied, and realigns
 * to the next header when a frame starts out of step.
 */
#include "headpose/sensorreaders.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "headpose/comport.h"
#include "headpose/headpose.h"
#include "headpose/phonereceiver.h"
#include "headpose/sensorframes.h"
#include "headpose/simulatedhead.h"
#include "platform/scan.h"
#include "platform/serialports.h"
#include "settings/settings.h"

// COM numbers, highest first; entries after the last number are 0.
std::array<int, 9> g_comPorts{};
// Labels, one for each kept number in the order the ports were discovered; since at most nine
// numbers are kept, at most nine slots are filled.
std::array<std::string, 10> g_comNames{};
std::atomic<bool> g_serialRun{false};
std::atomic<bool> g_phoneRun{false};
std::atomic<bool> g_simulatedHeadRun{false};
std::atomic<bool> g_ctrlShiftDown{false};
std::atomic<std::uint64_t> g_sensorSamplesApplied{0};

namespace {
std::atomic<bool> g_ctrlShiftPressed{false};  // set by the UI thread, taken by the reader
std::atomic<unsigned> g_readerGeneration{0};  // moved on by StopSensorReaders (UI thread)

// The reader threads of the run, so that they can be awaited: a reader that is told to stop
// must not outlive the state it uses.
class ReaderThreads {
public:
    ReaderThreads() = default;
    ReaderThreads(const ReaderThreads&) = delete;
    ReaderThreads& operator=(const ReaderThreads&) = delete;
    // A program that ends without StopAndJoinSensorReaders still ends cleanly.
    ~ReaderThreads() {
        // Advancing the generation makes the stop check of every reader fail, so the joins below
        // return.
        g_readerGeneration.fetch_add(1);
        JoinAll();
    }

    // Finished threads are reaped first so the list does not grow with every restart. The done
    // flag is shared so that it stays alive while its entry is moved or erased.
    void Start(std::function<void()> body) {
        std::lock_guard lock(m_mutex);
        Reap();
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_threads.push_back({std::thread([body = std::move(body), done] {
                                 body();
                                 *done = true;
                             }),
                             done});
    }

    // The list is taken out under the lock and joined after the lock is released, so a Start is
    // not held up for as long as a reader takes to end.
    void JoinAll() {
        std::vector<Entry> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        for (Entry& e : threads)
            e.thread.join();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Only threads whose body has returned are joined here, so these joins do not block.
    void Reap() {
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_mutex;  // guards m_threads (UI thread; exit)
    std::vector<Entry> m_threads;
};

ReaderThreads g_readerThreads;

void CountApplied(const Quaternion& q) {
    ApplySensorQuaternion(q);
    // Relaxed ordering: the counter is a statistic only, and nothing is ordered against it.
    g_sensorSamplesApplied.fetch_add(1, std::memory_order_relaxed);
}

// Every read is examined, a short or empty one too: it leaves the rest of the buffer as the reads
// before left it. A read cut short because the reader is to stop is not.
int RunM5StickReader(unsigned generation) {
    // A stop that arrives before this line is still seen, through the generation captured when the
    // reader was started.
    g_serialRun = true;
    const int n = g_settings.FirstNumber(kSlotComPort);
    g_sensorStatus.Set("M5StickCPlus_start");
    // The reader stops when its run flag is cleared, when the generation has moved on, or when the
    // sensor mode no longer contains "1".
    const StopCheck stop = [generation] {
        return !g_serialRun.load() || g_readerGeneration.load() != generation ||
               !g_settings.Contains(kSlotSensorMode, "1");
    };
    if (OpenComPort(n) != 0)
        return 0;
    SendStartCommand(n);
    // The input is purged after the wait so that reading starts on bytes sent after the start
    // command.
    WaitMs(1000, stop);
    PurgeComPortInput(n);

    std::array<std::uint8_t, kM5StickFrameSize> frame{};
    std::array<std::uint8_t, kM5StickFrameSize> discard{};
    while (!stop()) {
        ReadComPort(n, frame.data(), frame.size(), stop);
        // A read cut short by a stop leaves a partial frame behind, so the frame is not examined.
        if (stop())
            break;
        g_sensorStatus.Set(M5StickStatus(frame));
        if (HasM5StickHeader(frame)) {
            if (const auto q = ParseM5StickFrame(frame))
                CountApplied(*q);
        } else {
            // The next frame starts where the next 0x01 0x00 pair lies.
            ReadComPort(n, discard.data(), M5StickResyncSkip(frame), stop);
        }
        if (QueryCtrlShift())
            SendStartCommand(n);
    }
    CloseComPort(n);
    return 0;
}

int RunMpu6050Reader(unsigned generation) {
    g_serialRun = true;
    const int n = g_settings.FirstNumber(kSlotComPort);
    const StopCheck stop = [generation] {
        return !g_serialRun.load() || g_readerGeneration.load() != generation ||
               !g_settings.Contains(kSlotSensorMode, "2");
    };
    if (OpenComPort(n) != 0)
        return 0;
    WaitMs(10, stop);
    WriteComPort(n, &kMpu6050Handshake, 1);
    // The handshake byte is sent again every 10 ms until at least one byte comes back; a wait that
    // reports a stop closes the port.
    while (ComPortInputCount(n) < 1) {
        if (WaitMs(10, stop)) {
            CloseComPort(n);
            return 0;
        }
        WriteComPort(n, &kMpu6050Handshake, 1);
    }
    g_sensorStatus.Set("MPU6050_start");
    // The handshake's reply is dropped so the first frame read is a fresh one.
    PurgeComPortInput(n);

    std::array<std::uint8_t, kMpu6050FrameSize> frame{};
    while (!stop()) {
        ReadComPort(n, frame.data(), frame.size(), stop);
        if (stop())
            break;
        g_sensorStatus.Set(Mpu6050Status(frame));
        if (const auto q = ParseMpu6050Frame(frame)) {
            CountApplied(*q);
        } else {
            // Out of step: one byte on, until a frame starts with "$" 0x02.
            std::uint8_t skipped = 0;
            // A 14-byte read plus this skipped byte moves the alignment on by one byte, so a frame
            // that is out of step lines up again within 13 bad frames.
            ReadComPort(n, &skipped, 1, stop);
        }
    }
    CloseComPort(n);
    return 0;
}
}  // namespace

void NoteKeyboardModifiers(bool ctrl, bool shift) {
    // Both keys must be down. A press is latched until QueryCtrlShift takes it.
    const bool down = ctrl && shift;
    g_ctrlShiftDown = down;
    if (down)
        g_ctrlShiftPressed = true;
}

bool QueryCtrlShift() {
    // exchange clears the latch atomically, so one short press yields at most one true from the
    // latch; keys that are held keep returning true.
    const bool pressed = g_ctrlShiftPressed.exchange(false);
    return g_ctrlShiftDown.load() || pressed;
}

// Example: ComPortLabel(3, "ttyUSB0", "") gives "COM3( ttyUSB0 ?)".
std::string ComPortLabel(int number, std::string_view device, std::string_view description) {
    std::string label = "COM" + std::to_string(number) + "( " + std::string(device) + " " +
                        std::string(description.empty() ? "?" : description) + ")";
    // The labels keep the 255-byte limit of the menu texts they become.
    if (label.size() > 255) {
        std::size_t cut = 254;
        // The cut backs up over UTF-8 continuation bytes so no character is split; adding ')'
        // brings the label back to 255 bytes at most.
        while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80)
            --cut;
        label.resize(cut);
        label += ')';
    }
    return label;
}

void FillComPortTables(const std::vector<DiscoveredPort>& found) {
    // Numbers outside 1..kMaxComNumber and repeated numbers are dropped; the rest are sorted
    // highest first and cut to nine.
    std::vector<int> numbers;
    for (const DiscoveredPort& p : found) {
        if (p.number >= 1 && p.number <= kMaxComNumber &&
            std::find(numbers.begin(), numbers.end(), p.number) == numbers.end())
            numbers.push_back(p.number);
    }
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    if (numbers.size() > g_comPorts.size())
        numbers.resize(g_comPorts.size());
    g_comPorts.fill(0);
    std::copy(numbers.begin(), numbers.end(), g_comPorts.begin());

    for (std::string& name : g_comNames)
        name.clear();
    std::size_t next = 0;
    // Labels follow the order of discovery rather than the descending order of g_comPorts.
    for (const DiscoveredPort& p : found) {
        const auto kept = std::find(numbers.begin(), numbers.end(), p.number);
        if (kept == numbers.end())
            continue;
        numbers.erase(kept);  // one label per number
        if (next < g_comNames.size())
            g_comNames[next++] = p.label;
    }
}

void EnumerateComPorts() {
    std::vector<DiscoveredPort> found;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const std::string device = info.portName().toStdString();
        const int number = ComNumberForDevice(device);
        if (number == 0)
            continue;  // a device without a COM number cannot be chosen in the settings
        found.push_back({number, ComPortLabel(number, device, info.description().toStdString())});
    }
    FillComPortTables(found);
}

void ChooseStartupComPort() {
    // -1 when the mode text holds no number.
    const int mode = g_settings.ScanInt(kSlotSensorMode, -1);
    if (mode != 1 && mode != 2)
        return;
    // A configured port that is listed is kept. Otherwise the highest one is taken: with ports {7,
    // 4} and port 5 configured, 7 is stored. If no port is listed, 0 is stored.
    const auto configured = ScanInt(g_settings.Text(kSlotComPort));
    for (const int port : g_comPorts) {
        if (port == 0)
            break;
        if (configured && *configured == port)
            return;
    }
    g_settings.SetInt(kSlotComPort, g_comPorts[0]);
}

// The *Thread functions run a reader on the caller's thread with the generation current now.
int M5StickReaderThread() {
    return RunM5StickReader(g_readerGeneration.load());
}

int Mpu6050ReaderThread() {
    return RunMpu6050Reader(g_readerGeneration.load());
}

int PhoneReceiverThread() {
    return RunPhoneReceiver(g_readerGeneration.load());
}

int SimulatedHeadThread() {
    return RunSimulatedHead(g_readerGeneration.load());
}

void StartM5StickReader() {
    // The generation is read before the thread exists, so a stop issued before the thread runs
    // still ends it.
    const unsigned generation = g_readerGeneration.load();
    g_readerThreads.Start([generation] { RunM5StickReader(generation); });
}

void StartMpu6050Reader() {
    const unsigned generation = g_readerGeneration.load();
    g_readerThreads.Start([generation] { RunMpu6050Reader(generation); });
}

void StartPhoneReceiver() {
    const unsigned generation = g_readerGeneration.load();
    g_readerThreads.Start([generation] { RunPhoneReceiver(generation); });
}

void StartSimulatedHead() {
    const unsigned generation = g_readerGeneration.load();
    g_readerThreads.Start([generation] { RunSimulatedHead(generation); });
}

void StopSensorReaders() {
    // The generation is advanced first, so readers that do not check the flags also stop.
    g_readerGeneration.fetch_add(1);
    g_serialRun = false;
    g_phoneRun = false;
    g_simulatedHeadRun = false;
}

void StopAndJoinSensorReaders() {
    StopSensorReaders();
    // The readers' waits poll their stop checks, so each join ends once the current wait has run
    // out.
    g_readerThreads.JoinAll();
}

unsigned ReaderGeneration() {
    return g_readerGeneration.load();
}
