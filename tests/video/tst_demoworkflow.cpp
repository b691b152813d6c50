// SPDX-License-Identifier: GPL-3.0-or-later
// A first start without a camera: the demo camera is offered, and with it the whole workflow
// runs (live view, ID, recording, review) as with a real camera.
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <vector>

#include "app/kiravo2dlg.h"
#include "keypads/getnewid.h"
#include "library/recordinglistmodel.h"
#include "platform/messageseam.h"
#include "settings/demosources.h"
#include "settings/settings.h"
#include "support/scriptedmessages.h"
#include "support/windowfixture.h"
#include "video/camera.h"
#include "video/playbackcontroller.h"
#include "video/recordingcontroller.h"
#include "video/videosurface.h"
#include "videotestsupport.h"

namespace fs = std::filesystem;

namespace {
std::vector<fs::path> VideoFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".wmv")
            files.push_back(it->path());
    return files;
}

// The pupil's horizontal place in every frame of a recording.
std::vector<double> PupilPlaces(const std::string& path) {
    std::vector<double> places;
    cv::VideoCapture cap(path, cv::CAP_ANY);
    cv::Mat frame;
    while (cap.read(frame))
        places.push_back(DemoPupilSeen(frame).x);
    return places;
}
}  // namespace

class TestDemoWorkflow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void yesRecordsAndReviewsWithTheDemoCamera();
    void noKeepsTheCameraSetting();
    void offeredOnlyAtAFirstStartWithoutACamera_data();
    void offeredOnlyAtAFirstStartWithoutACamera();

private:
    std::unique_ptr<WindowTestSession> m_session;
};

void TestDemoWorkflow::initTestCase() {
    m_session = std::make_unique<WindowTestSession>();
    // The offer is for a machine without a camera.
    ProbeCameras();
    if (g_cameraCount > 0)
        QSKIP("a camera is connected to this machine");
}

void TestDemoWorkflow::yesRecordsAndReviewsWithTheDemoCamera() {
    WindowFixture fixture;
    fixture.AllowDemoCameraOffer();
    ScriptedMessages& messages = fixture.Messages();
    messages.QueueAnswer(IDYES);
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    constexpr int kFrameLimit = 45;
    dlg.Recorder().SetFrameLimit(kFrameLimit);
    // The ID is typed over the demo eye's live pictures.
    OnKeypad(
        [](CGetNewID* keypad) {
            TypeKeys(keypad, "4711");
            QTest::keyClick(keypad, Qt::Key_Return);
        },
        [&dlg] { return dlg.m_videoSurface->PaintedFrames() >= 5; });
    dlg.OnInitDialog();
    QCOMPARE(messages.Texts(), std::vector<std::string>{kDemoCameraOfferText});
    QCOMPARE(messages.Messages()[0].buttons, MessageButtons::YesNo);
    QCOMPARE(g_settings.Text(kSlotCameraNumber), std::to_string(kDemoCameraNumber));
    QCOMPARE(dlg.m_currentId.load(), 4711);

    // The recording starts once the live view has let the camera go, and ends at its limit.
    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.AllListModel()->Count(), 1, 5000);
    const std::vector<fs::path> files = VideoFiles(fixture.Folder().Path() / "gazou");
    QCOMPARE(files.size(), std::size_t(1));
    QCOMPARE(files[0].filename().string().substr(0, 8), std::string("00004711"));
    const FileFacts facts = InspectVideo(files[0].string());
    QCOMPARE(facts.fourcc, std::string("WMV2"));
    QCOMPARE(facts.width, 640);
    QCOMPARE(facts.height, 480);
    QCOMPARE(facts.fps, 30.0);
    // Every pass from the 17th on is written, and a frame the demo camera skipped behind a
    // loaded machine is filled (its time stays true).
    QVERIFY2(facts.framesRead >= kFrameLimit - 15, qPrintable(QString::number(facts.framesRead)));

    // The pupil beats in the file: a slow drift to the left and a quick jump back, some 23
    // pixels end to end.
    const std::vector<double> places = PupilPlaces(files[0].string());
    QCOMPARE(static_cast<int>(places.size()), facts.framesRead);
    const auto [least, most] = std::minmax_element(places.begin(), places.end());
    QVERIFY2(*least > 0, "every frame shows the pupil");
    QVERIFY2(*most - *least > 15, qPrintable(QString::number(*most - *least)));
    int jumps = 0;
    for (std::size_t i = 1; i < places.size(); ++i)
        if (places[i] - places[i - 1] > 5)
            ++jumps;
    QVERIFY2(jumps >= 1, "a quick phase in a second of recording");

    // The review shows the recording and plays it like any other.
    QCOMPARE(QString::fromStdString(dlg.Playback().SelectedPath()),
             QString::fromStdString(files[0].string()));
    QCOMPARE(dlg.Playback().FrameCount(), facts.countProperty);
    QVERIFY(dlg.m_videoSurface->ShowsFrame());
    const std::uint64_t painted = dlg.m_videoSurface->PaintedFrames();
    dlg.TogglePlaybackStart();
    QVERIFY(dlg.Playback().ThreadRunning());
    QTRY_VERIFY_WITH_TIMEOUT(dlg.m_videoSurface->PaintedFrames() >= painted + 20, 15000);
    // Played to its end, it holds on its first frame with the play symbol.
    QTRY_VERIFY_WITH_TIMEOUT(
        dlg.m_videoSurface->CurrentStamp().playSymbol && dlg.Playback().Position() == 0, 15000);
    QCOMPARE(messages.Count(), std::size_t(1));
}

// "No": nothing changes, and the start goes on as it did without a camera.
void TestDemoWorkflow::noKeepsTheCameraSetting() {
    WindowFixture fixture;
    fixture.AllowDemoCameraOffer();
    ScriptedMessages& messages = fixture.Messages();
    messages.QueueAnswer(IDNO);
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    OnKeypad([](CGetNewID* keypad) {
        TypeKeys(keypad, "12");
        QTest::keyClick(keypad, Qt::Key_Return);
    });
    dlg.OnInitDialog();
    QCOMPARE(g_settings.Text(kSlotCameraNumber), std::string("0"));
    // The recording finds no camera to open.
    QTRY_COMPARE_WITH_TIMEOUT(messages.Count(), std::size_t(2), 15000);
    QCOMPARE(messages.Texts(),
             (std::vector<std::string>{kDemoCameraOfferText, "Camera Open-error!"}));
    QTRY_COMPARE(dlg.m_mode.load(), 2);
    QCOMPARE(dlg.AllListModel()->Count(), 0);
}

// Asked once: a settings file written by an earlier start, or a camera chosen already, means no
// question.
void TestDemoWorkflow::offeredOnlyAtAFirstStartWithoutACamera_data() {
    QTest::addColumn<bool>("settingsFile");
    QTest::addColumn<QString>("cameraNumber");
    QTest::addColumn<bool>("offered");
    QTest::newRow("first start") << false << "0" << true;
    QTest::newRow("a later start") << true << "0" << false;
    QTest::newRow("first start, network camera named") << false << "9" << false;
    QTest::newRow("first start, demo camera named") << false << "7" << false;
}

void TestDemoWorkflow::offeredOnlyAtAFirstStartWithoutACamera() {
    QFETCH(bool, settingsFile);
    QFETCH(QString, cameraNumber);
    QFETCH(bool, offered);
    WindowFixture fixture;
    fixture.AllowDemoCameraOffer();
    if (settingsFile) {
        g_settings.ResetToDefaults();
        QVERIFY(SettingsFile().Save(fixture.Folder().Path()));
    }
    ScriptedMessages& messages = fixture.Messages();
    messages.QueueAnswer(IDNO);
    QVERIFY(fixture.Create());
    g_settings.SetText(kSlotCameraNumber, cameraNumber.toStdString());
    // The ID entry is left with Escape ("SET ID"): no recording is asked for.
    OnKeypad([](CGetNewID* keypad) { QTest::keyClick(keypad, Qt::Key_Escape); });
    fixture->OnInitDialog();
    const std::vector<std::string> texts = messages.Texts();
    const bool asked =
        std::find(texts.begin(), texts.end(), std::string(kDemoCameraOfferText)) != texts.end();
    QCOMPARE(asked, offered);
}

QTEST_MAIN(TestDemoWorkflow)
#include "tst_demoworkflow.moc"
