// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis of a recording as the window runs it: a job on its own thread, its result kept in
// a cache keyed by the file, and taken from there while the file is unchanged.

#include <QtTest>

#include <opencv2/videoio.hpp>

#include <filesystem>
#include <fstream>

#include "analysis/analysisjob.h"
#include "support/testfolder.h"
#include "video/democamera.h"

namespace fs = std::filesystem;

namespace {

// The demo eye, seconds long at 30 frames a second, as a WMV2 file.
bool WriteDemoRecording(const fs::path& path, double seconds) {
    const cv::Size size(320, 240);
    cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 30.0, size);
    if (!writer.isOpened())
        return false;
    DemoEyePainter painter(size);
    cv::Mat frame;
    for (int i = 0; i < static_cast<int>(seconds * 30); ++i) {
        painter.Paint(frame, i / 30.0);
        writer.write(frame);
    }
    writer.release();
    return true;
}

}  // namespace

class TestAnalysisJob : public QObject {
    Q_OBJECT
private slots:
    void analysesOnItsThreadAndCaches();
    void aChangedFileOrADamagedCacheIsAnalysedAfresh();
    void anUnreadableFileSaysWhy();
};

void TestAnalysisJob::analysesOnItsThreadAndCaches() {
    TestFolder folder;
    const fs::path video = folder.File("12345678_20261217103000.wmv");
    QVERIFY(WriteDemoRecording(video, 8.0));
    const AnalysisCache cache(folder.File("cache"));
    AnalysisJob job(cache);
    QSignalSpy finished(&job, &Job::Finished);
    QVERIFY(job.Start(video, AnalysisSettings{}));
    QVERIFY(!job.Start(video, AnalysisSettings{}));  // one run at a time
    QVERIFY(finished.wait(60000));
    QVERIFY2(job.Error().empty(), job.Error().c_str());
    QVERIFY(job.Result().has_value());
    QVERIFY(!job.FromCache());
    const AnalysisResult& result = *job.Result();
    QCOMPARE(result.frameCount, 240);
    QCOMPARE(job.Progress().done, 240);
    QCOMPARE(result.eyes.size(), std::size_t(1));
    QVERIFY(result.eyes[0].detected > 0.95);
    // The demo eye drifts to the picture's left and beats back to its right, every 0.85 s.
    // A copy: the next Start clears the result it lies in.
    const SpvFigure overall = result.eyes[0].nystagmus.overall;
    QCOMPARE(overall.direction, BeatDirection::Right);
    QVERIFY2(overall.beats >= 7, qPrintable(QString::number(overall.beats)));
    QCOMPARE(QString::fromStdString(result.sourceName), QString("12345678_20261217103000.wmv"));
    QVERIFY(fs::exists(cache.FileFor(*KeyOfRecording(video))));
    // Nothing of the patient in the cache's file names.
    for (const auto& entry : fs::directory_iterator(cache.Folder()))
        QVERIFY(entry.path().filename().string().find("12345678") == std::string::npos);

    // Again: from the cache, at once, the same figures.
    QVERIFY(job.Start(video, AnalysisSettings{}));
    QVERIFY(finished.wait(60000));
    QVERIFY(job.FromCache());
    QCOMPARE(job.Result()->frameCount, 240);
    QCOMPARE(job.Result()->eyes[0].nystagmus.overall.beats, overall.beats);

    // The cache's pupils are measured again with the settings of now: a mirrored picture names
    // the beats the other way, a calibration marked since gives the degrees.
    AnalysisSettings mirrored;
    mirrored.mirrored = true;
    job.SetSynchronous(true);
    QVERIFY(job.Start(video, mirrored));
    QVERIFY(job.FromCache());
    QVERIFY(job.Result()->mirrored);
    // Calibrated with the demo eye's own pixels a degree: the slow phases' true 10°/s.
    AnalysisSettings calibrated;
    calibrated.calibrationPxPerDegree = DemoEyePainter(cv::Size(320, 240)).PixelsPerDegree();
    QVERIFY(job.Start(video, calibrated));
    QVERIFY(job.FromCache());
    const EyeAnalysis& eye = job.Result()->eyes[0];
    QCOMPARE(eye.pxPerDegree, calibrated.calibrationPxPerDegree);
    QCOMPARE(eye.scaleSource, ScaleSource::Calibration);
    const double truth = kDemoBeatDegrees / kDemoSlowPhaseSeconds;
    QVERIFY2(std::abs(std::abs(eye.nystagmus.overall.spvDegS) - truth) < 0.1 * truth,
             qPrintable(QStringLiteral("%1 °/s (uncalibrated %2 °/s)")
                            .arg(eye.nystagmus.overall.spvDegS)
                            .arg(overall.spvDegS)));
}

void TestAnalysisJob::aChangedFileOrADamagedCacheIsAnalysedAfresh() {
    TestFolder folder;
    const fs::path video = folder.File("12345678_20261217103000.wmv");
    QVERIFY(WriteDemoRecording(video, 4.0));
    const AnalysisCache cache(folder.File("cache"));
    AnalysisJob job(cache);
    job.SetSynchronous(true);
    QVERIFY(job.Start(video, AnalysisSettings{}));
    QCOMPARE(job.Result()->frameCount, 120);

    // A trim rewrites the file: another length, another key.
    QVERIFY(WriteDemoRecording(video, 3.0));
    QVERIFY(job.Start(video, AnalysisSettings{}));
    QVERIFY(!job.FromCache());
    QCOMPARE(job.Result()->frameCount, 90);

    // A cache file cut short is no analysis: it is made again, and no error is told.
    const fs::path cached = cache.FileFor(*KeyOfRecording(video));
    fs::resize_file(cached, fs::file_size(cached) / 2);
    QVERIFY(job.Start(video, AnalysisSettings{}));
    QVERIFY(job.Error().empty());
    QVERIFY(!job.FromCache());
    QCOMPARE(job.Result()->frameCount, 90);
}

void TestAnalysisJob::anUnreadableFileSaysWhy() {
    TestFolder folder;
    AnalysisJob job(AnalysisCache(folder.File("cache")));
    job.SetSynchronous(true);
    QVERIFY(job.Start(folder.File("missing.wmv"), AnalysisSettings{}));
    QVERIFY(!job.Result().has_value());
    QVERIFY(!job.Error().empty());

    const fs::path text = folder.File("12345678_20261217103000.wmv");
    std::ofstream(text) << "not a video";
    QVERIFY(job.Start(text, AnalysisSettings{}));
    QVERIFY(!job.Result().has_value());
    QVERIFY(!job.Error().empty());
}

QTEST_MAIN(TestAnalysisJob)
#include "tst_analysisjob.moc"
