// SPDX-License-Identifier: GPL-3.0-or-later
// Exactly frame k of a recording, whatever its key frames: the seek bar's hold shows the frame
// under the pointer, and playing on from there continues with the next ones.
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "support/indexedframes.h"
#include "support/testfolder.h"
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

QTEST_GUILESS_MAIN(TestFrameSeek)
#include "tst_frameseek.moc"
