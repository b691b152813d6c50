// SPDX-License-Identifier: GPL-3.0-or-later
// Exactly frame k of a recording, whatever its key frames: the seek bar's hold shows the frame
// under the pointer, and playing on from there continues with the next ones.
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "support/indexedframes.h"
#include "support/testfolder.h"
#include "video/asfformat.h"
#include "video/recordingreader.h"
#include "video/videoio.h"

namespace {
constexpr int kFrames = 300;
constexpr int kGroup = 12;  // the writer puts a key frame every twelve frames

// A back end whose seeks land on a key frame instead of the frame asked for: the one before it
// (Early) or the one after it (Late), as other demuxers do. It reports where it landed.
class KeyFrameSeeker final : public VideoReader {
public:
    enum Landing { Early, Late };
    explicit KeyFrameSeeker(Landing landing) : m_inner(NewVideoReader()), m_landing(landing) {}
    bool OpenDevice(const std::string& node) override { return m_inner->OpenDevice(node); }
    bool OpenStream(const std::string& address, int openMs, int readMs) override {
        return m_inner->OpenStream(address, openMs, readMs);
    }
    bool OpenUrl(const std::string& file) override { return m_inner->OpenUrl(file); }
    bool IsOpened() const override { return m_inner->IsOpened(); }
    bool Read(cv::Mat& frame) override { return m_inner->Read(frame); }
    double Get(VideoProperty property) const override { return m_inner->Get(property); }
    bool Set(VideoProperty property, double value) override {
        if (property == VideoProperty::PosFrames) {
            const int k = static_cast<int>(value);
            const int group = m_landing == Early ? k / kGroup : (k + kGroup - 1) / kGroup;
            value = std::min(group * kGroup, kFrames - 1);
        }
        return m_inner->Set(property, value);
    }
    void Release() override { m_inner->Release(); }

private:
    std::unique_ptr<VideoReader> m_inner;
    Landing m_landing;
};

// A frame's bytes in one number.
std::uint64_t Fingerprint(const cv::Mat& frame) {
    std::uint64_t h = 1469598103934665603ULL;
    for (int y = 0; y < frame.rows; ++y) {
        const uchar* row = frame.ptr(y);
        for (std::size_t x = 0; x < frame.cols * frame.elemSize(); ++x)
            h = (h ^ row[x]) * 1099511628211ULL;
    }
    return h;
}

// Each frame of the file as OpenCV's reader gives it, decoding from the start: what the eye
// analysis numbers its samples by.
std::vector<std::uint64_t> SequentialFingerprints(const std::string& path) {
    std::vector<std::uint64_t> prints;
    auto reader = NewVideoReader();
    if (!reader->OpenUrl(path))
        return prints;
    cv::Mat frame;
    while (reader->Read(frame))
        prints.push_back(Fingerprint(frame));
    return prints;
}

bool Ffmpeg(const QStringList& arguments) {
    return QProcess::execute("ffmpeg", QStringList{"-v", "error", "-y"} + arguments) == 0;
}

// The recording without the index objects after its data object (a file whose writer was cut
// off before it wrote them, then given its header's counts).
bool WithoutIndex(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < asf::kHeaderStart)
        return false;
    const std::uint64_t header =
        asf::HeaderObjectSize(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (header == 0 || header + asf::kDataHeaderSize > bytes.size())
        return false;
    const std::uint64_t end = header + asf::Little64(bytes, header + asf::kDataSizeAt);
    if (end >= bytes.size())
        return false;  // there was no index to take away
    std::ofstream out(to, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(end));
    return static_cast<bool>(out);
}
}  // namespace

class TestFrameSeek : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readsThrough();
    void exactFrame_data();
    void exactFrame();
    void randomOrder_data();
    void randomOrder();
    void outsideTheFile();
    void unreadableFiles_data();
    void unreadableFiles();
    void sameFramesAsFromTheStart_data();
    void sameFramesAsFromTheStart();
    void decodesFromTheKeyFrame();
    void givesUpForANewerTarget();

private:
    std::unique_ptr<TestFolder> m_folder;
    std::string m_path;
};

void TestFrameSeek::initTestCase() {
    // One recording for all cases: writing it is the slow part.
    m_folder = std::make_unique<TestFolder>();
    m_path = m_folder->File("indexed.wmv").string();
    QVERIFY(IndexedFrames::Write(m_path, cv::Size(640, 480), kFrames));
}

void TestFrameSeek::readsThrough() {
    RecordingReader reader;
    QVERIFY2(reader.Open(m_path), reader.Error().c_str());
    QCOMPARE(reader.FrameCount(), kFrames);
    QCOMPARE(reader.Fps(), 30.0);
    cv::Mat frame;
    for (int n = 0; n < kFrames; ++n) {
        QCOMPARE(reader.Position(), n);
        QVERIFY(reader.ReadNext(frame));
        QCOMPARE(IndexedFrames::Decode(frame), n);
    }
    QVERIFY(!reader.ReadNext(frame));
    // Back to the start after the end.
    QVERIFY(reader.ReadFrame(0, frame));
    QCOMPARE(IndexedFrames::Decode(frame), 0);
}

void TestFrameSeek::exactFrame_data() {
    QTest::addColumn<int>("backend");  // -1: the module's own, else a KeyFrameSeeker::Landing
    QTest::addColumn<int>("from");     // frames read before the seek
    QTest::addColumn<int>("k");
    const struct {
        const char* name;
        int from;
        int k;
    } cases[] = {
        {"first", 50, 0},
        {"second", 0, 1},
        {"last", 0, kFrames - 1},
        {"key frame", 0, 10 * kGroup},
        {"before a key frame", 0, 10 * kGroup - 1},
        {"middle of a group", 0, 10 * kGroup + 5},
        {"backwards", 200, 37},
        {"just behind", 101, 100},
        {"a few ahead", 100, 104},
        {"one group ahead", 100, 100 + kGroup + 1},
        {"same frame again", 60, 59},
    };
    const struct {
        const char* name;
        int backend;
    } backends[] = {{"module", -1},
                    {"lands early", KeyFrameSeeker::Early},
                    {"lands late", KeyFrameSeeker::Late}};
    for (const auto& b : backends)
        for (const auto& c : cases)
            QTest::addRow("%s, %s", b.name, c.name) << b.backend << c.from << c.k;
}

void TestFrameSeek::exactFrame() {
    QFETCH(int, backend);
    QFETCH(int, from);
    QFETCH(int, k);
    RecordingReader reader(backend < 0 ? nullptr
                                       : std::make_unique<KeyFrameSeeker>(
                                             static_cast<KeyFrameSeeker::Landing>(backend)));
    QVERIFY2(reader.Open(m_path), reader.Error().c_str());
    cv::Mat frame;
    for (int n = 0; n < from; ++n)
        QVERIFY(reader.ReadNext(frame));
    QVERIFY(reader.ReadFrame(k, frame));
    QCOMPARE(IndexedFrames::Decode(frame), k);
    // Playing on from there.
    for (int next = k + 1; next < std::min(k + 3, kFrames); ++next) {
        QCOMPARE(reader.Position(), next);
        QVERIFY(reader.ReadNext(frame));
        QCOMPARE(IndexedFrames::Decode(frame), next);
    }
}

void TestFrameSeek::randomOrder_data() {
    QTest::addColumn<int>("backend");
    QTest::newRow("module") << -1;
    QTest::newRow("lands early") << int(KeyFrameSeeker::Early);
    QTest::newRow("lands late") << int(KeyFrameSeeker::Late);
}

void TestFrameSeek::randomOrder() {
    // A seek bar held and moved about: every place in a group, from every distance.
    QFETCH(int, backend);
    RecordingReader reader(backend < 0 ? nullptr
                                       : std::make_unique<KeyFrameSeeker>(
                                             static_cast<KeyFrameSeeker::Landing>(backend)));
    QVERIFY2(reader.Open(m_path), reader.Error().c_str());
    std::vector<int> order(kFrames);
    for (int n = 0; n < kFrames; ++n)
        order[n] = n;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    order.resize(120);
    cv::Mat frame;
    for (int k : order) {
        QVERIFY(reader.ReadFrame(k, frame));
        QCOMPARE(IndexedFrames::Decode(frame), k);
    }
}

void TestFrameSeek::outsideTheFile() {
    RecordingReader reader;
    QVERIFY2(reader.Open(m_path), reader.Error().c_str());
    cv::Mat frame;
    QVERIFY(reader.ReadFrame(40, frame));
    for (int k : {kFrames, kFrames + 50, -1}) {
        QVERIFY(!reader.ReadFrame(k, frame));
        // The place is kept: playing on continues where it was.
        QCOMPARE(reader.Position(), 41);
    }
    QVERIFY(reader.ReadNext(frame));
    QCOMPARE(IndexedFrames::Decode(frame), 41);
}

void TestFrameSeek::unreadableFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");  // the file's contents; none for a missing file
    QTest::addColumn<bool>("exists");
    std::ifstream in(m_path, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QTest::newRow("missing") << "gone.wmv" << QByteArray() << false;
    QTest::newRow("empty") << "empty.wmv" << QByteArray() << true;
    QTest::newRow("text") << "text.wmv" << QByteArray("ID,Name\n12345678,test\n") << true;
    QTest::newRow("cut short") << "cut.wmv"
                               << QByteArray(whole.data(), static_cast<int>(whole.size() * 6 / 10))
                               << true;
}

void TestFrameSeek::unreadableFiles() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, exists);
    const std::string path = m_folder->File(name.toStdString()).string();
    if (exists)
        m_folder->Write(name.toStdString(), bytes.toStdString());
    RecordingReader reader;
    QVERIFY(!reader.Open(path));
    QVERIFY(!reader.IsOpen());
    QVERIFY2(reader.Error().find(path) != std::string::npos, reader.Error().c_str());
    cv::Mat frame;
    QVERIFY(!reader.ReadNext(frame));
    QVERIFY(!reader.ReadFrame(0, frame));
    QCOMPARE(reader.FrameCount(), 0);
    // The same reader opens a good file afterwards.
    QVERIFY2(reader.Open(m_path), reader.Error().c_str());
    QVERIFY(reader.Error().empty());
    QVERIFY(reader.ReadFrame(kFrames / 2, frame));
    QCOMPARE(IndexedFrames::Decode(frame), kFrames / 2);
}

void TestFrameSeek::sameFramesAsFromTheStart_data() {
    // The program's recordings, and files made elsewhere: with an index or without, with
    // B-frames (counted from the start) or without (numbered by their time stamps).
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("byTime");
    const std::string wmv60 = m_folder->File("indexed60.wmv").string();
    QVERIFY(IndexedFrames::Write(wmv60, cv::Size(640, 480), 200, 60.0));
    QVERIFY(WithoutIndex(m_path, m_folder->File("noindex.wmv").string()));
    const QString source = QString::fromStdString(m_path);
    QVERIFY(Ffmpeg({"-i", source, "-c:v", "libx264", "-g", "12", "-bf", "3", "-pix_fmt", "yuv420p",
                    QString::fromStdString(m_folder->File("bframes.mp4").string())}));
    QVERIFY(Ffmpeg({"-i", source, "-c:v", "libx264", "-g", "12", "-bf", "0", "-pix_fmt", "yuv420p",
                    QString::fromStdString(m_folder->File("plain.mp4").string())}));
    QVERIFY(Ffmpeg({"-i", source, "-c:v", "mpeg4", "-g", "12", "-bf", "0", "-q:v", "3",
                    QString::fromStdString(m_folder->File("plain.avi").string())}));
    QVERIFY(Ffmpeg({"-i", source, "-c:v", "mpeg4", "-g", "12", "-bf", "2", "-q:v", "3",
                    QString::fromStdString(m_folder->File("bframes.avi").string())}));
    QTest::newRow("program's WMV, 30 fps") << "indexed.wmv" << true;
    QTest::newRow("program's WMV, 60 fps") << "indexed60.wmv" << true;
    QTest::newRow("WMV without its index") << "noindex.wmv" << true;
    QTest::newRow("MP4, H.264 with B-frames") << "bframes.mp4" << false;
    QTest::newRow("MP4, H.264 without B-frames") << "plain.mp4" << true;
    QTest::newRow("AVI, MPEG-4 without B-frames") << "plain.avi" << true;
    QTest::newRow("AVI, MPEG-4 with B-frames") << "bframes.avi" << false;
}

void TestFrameSeek::sameFramesAsFromTheStart() {
    QFETCH(QString, name);
    QFETCH(bool, byTime);
    const std::string path = m_folder->File(name.toStdString()).string();
    const std::vector<std::uint64_t> sequential = SequentialFingerprints(path);
    QVERIFY(sequential.size() > 100);
    RecordingReader reader;
    QVERIFY2(reader.Open(path), reader.Error().c_str());
    // Counted and timed as the other readers count and time the file.
    auto other = NewVideoReader();
    QVERIFY(other->OpenUrl(path));
    QCOMPARE(reader.FrameCount(), static_cast<int>(other->Get(VideoProperty::FrameCount)));
    QCOMPARE(reader.Fps(), other->Get(VideoProperty::Fps));
    QCOMPARE(static_cast<std::size_t>(reader.FrameCount()), sequential.size());
    const int last = reader.FrameCount() - 1;
    // Presses on the seek bar: the ends, around a key frame, far jumps both ways, steps back
    // within a group, the same frame again.
    const int targets[] = {0,  1,  11, 12,  13, last, last - 1, 100, 37, 37, 36,
                           35, 24, 90, 131, 5,  last, 0,        60,  59, 72, 71};
    cv::Mat frame;
    for (const int k : targets) {
        QVERIFY(reader.ReadFrame(k, frame));
        QVERIFY2(Fingerprint(frame) == sequential[static_cast<std::size_t>(k)],
                 qPrintable(QString("frame %1").arg(k)));
        // Playing on from there.
        for (int next = k + 1; next < std::min(k + 3, last + 1); ++next) {
            QCOMPARE(reader.Position(), next);
            QVERIFY(reader.ReadNext(frame));
            QVERIFY2(Fingerprint(frame) == sequential[static_cast<std::size_t>(next)],
                     qPrintable(QString("frame %1 after %2").arg(next).arg(k)));
        }
    }
    auto frames = NewFrameFileReader();
    QVERIFY(frames->Open(path));
    QVERIFY(frames->ReadFrame(last, frame, {}));
    QCOMPARE(frames->NumbersByTime(), byTime);
}

void TestFrameSeek::decodesFromTheKeyFrame() {
    // A press decodes from the key frame at or before its frame (or on from the frames in hand
    // when they are nearer); a step back within the group decodes nothing.
    auto frames = NewFrameFileReader();
    QVERIFY(frames->Open(m_path));
    cv::Mat frame;
    const struct {
        int k;
        long long most;  // pictures decoded for it at most
    } presses[] = {
        {0, 1},
        {200, 200 % kGroup + 1},
        {207, 207 - 200},  // on from the frame in hand
        {203, 0},          // a step back within the group: kept
        {100, 100 % kGroup + 1},
        {5, 5 % kGroup + 1},
        {kFrames - 1, (kFrames - 1) % kGroup + 1},
        {kFrames - 2, 0},
        {150, 150 % kGroup + 1},
    };
    for (const auto& press : presses) {
        const long long before = frames->DecodedFrames();
        QVERIFY(frames->ReadFrame(press.k, frame, {}));
        QCOMPARE(IndexedFrames::Decode(frame), press.k);
        QVERIFY2(frames->DecodedFrames() - before <= press.most,
                 qPrintable(QString("frame %1: %2 decoded")
                                .arg(press.k)
                                .arg(frames->DecodedFrames() - before)));
    }
    QVERIFY(frames->NumbersByTime());
}

void TestFrameSeek::givesUpForANewerTarget() {
    // A drag that moved on: the reader stops between two decoded frames, keeps its place, and
    // the newer target still comes out exactly.
    RecordingReader reader;
    QVERIFY2(reader.Open(m_path), reader.Error().c_str());
    cv::Mat frame;
    QVERIFY(reader.ReadFrame(30, frame));
    const long long before = reader.DecodedFrames();
    int asked = 0;
    QVERIFY(!reader.ReadFrame(10 * kGroup + 10, frame, [&] { return ++asked > 2; }));
    QVERIFY(reader.DecodedFrames() - before <= 3);
    QCOMPARE(reader.Position(), 31);
    QVERIFY(reader.ReadFrame(10 * kGroup + 11, frame, [] { return false; }));
    QCOMPARE(IndexedFrames::Decode(frame), 10 * kGroup + 11);
    QCOMPARE(reader.Position(), 10 * kGroup + 12);
}

QTEST_GUILESS_MAIN(TestFrameSeek)
#include "tst_frameseek.moc"
