// SPDX-License-Identifier: GPL-3.0-or-later
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <semaphore>

#include "pacs/outbox.h"
#include "pacs/sendfiles.h"
#include "platform/atomicfile.h"
#include "support/orthancpeer.h"
#include "support/testfolder.h"
#include "support/testobjects.h"

namespace fs = std::filesystem;

namespace {

// The timeout and retry intervals are kept short so that jobs waiting on a retry finish inside the
// tests' 30 s QTRY limits. The waiting-job test, for example, needs at least two attempts to pass
// inside that limit.
OutboxOptions QuickRetries() {
    OutboxOptions options;
    options.timeoutSeconds = 5;
    options.firstRetryMs = 200;
    options.longestRetryMs = 1000;
    return options;
}

// The fields go in this order: called AE title, host, port, calling AE title, all aimed at the
// local Orthanc's DICOM port. With the default titles a job arrives. The refusal test passes other
// titles to make the PACS refuse it.
PacsAddress AddressOf(const OrthancPeer& pacs, const std::string& called = "ORTHANC",
                      const std::string& calling = "KIRAVO") {
    return {called, "127.0.0.1", pacs.DicomPort(), calling};
}

// The job folders left in an outbox (confirmed jobs leave none).
int JobFolders(const fs::path& outbox) {
    // Every directory is counted, hidden ones such as ".new-…" and folders without a job file
    // included. Because the error_code overload is used, an outbox that does not exist yields an
    // empty iteration and 0 instead of an exception.
    int n = 0;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(outbox, ec))
        n += entry.is_directory() ? 1 : 0;
    return n;
}

// The simplified tags of every instance Orthanc holds, by SOP instance UID.
QJsonObject InstanceTags(const OrthancPeer& pacs, const QString& id) {
    // The id is an entry of Orthanc's "/instances" list. Simplified tags map tag names to plain
    // values, so callers read them with toString.
    return pacs.GetJson("/instances/" + id + "/simplified-tags").object();
}

}  // namespace

// Each private slot is one Qt Test case. Every case that builds an OrthancPeer runs its own
// Orthanc inside a TestFolder, so the cases share no PACS state.
class TestOutbox : public QObject {
    Q_OBJECT

private slots:
    void jobFileRoundTrip();
    void startClearsWhatACrashLeft();
    void deliversObjectsTheQueryFinds();
    void waitingJobArrivesWhenThePacsIsBack_data();
    void waitingJobArrivesWhenThePacsIsBack();
    void killedSenderDeliversEveryJobOnce();
    void refusalKeepsTheJobWithThePacsReason_data();
    void refusalKeepsTheJobWithThePacsReason();
    void oneRoundKeepsEachJobsOutcome();
    void sendFilesReportsWhatWaits();
};

// Serializes a job with every field set, parses it back, and then checks each field, the one-line
// reason and the display name.
void TestOutbox::jobFileRoundTrip() {
    OutboxJob job;
    job.sources = {"/data/12345678_20261218_101010.wmv", "/data/report 1.pdf"};
    job.address = {"PACS", "pacs.clinic", 11112, "KIRAVO"};
    job.state = OutboxJob::State::Refused;
    job.converted = true;
    job.attempts = 3;
    job.reason = "line one\nline two";
    OutboxJob back;
    QVERIFY(ParseOutboxJob(SerializeOutboxJob(job), back));
    QCOMPARE(back.sources, job.sources);
    QVERIFY(back.address == job.address);
    QCOMPARE(back.state, job.state);
    QCOMPARE(back.converted, true);
    QCOMPARE(back.attempts, 3);
    // The newline in the reason comes back as a space, so a reason cannot split across the job
    // file's lines.
    QCOMPARE(back.reason, std::string("line one line two"));
    // Name keeps only the file names of the sources, with directories dropped, and joins them with
    // ", ".
    QCOMPARE(back.Name(), std::string("12345678_20261218_101010.wmv, report 1.pdf"));
    // A file cut short (no end line) is no job.
    const std::string text = SerializeOutboxJob(job);
    OutboxJob cut;
    // The text is cut just before the "end=" line. If "end=" were missing, find would return npos
    // and substr would keep the whole text, so this also proves the serialized form has that line.
    QVERIFY(!ParseOutboxJob(text.substr(0, text.find("end=")), cut));
}

// Lays out an outbox as a crash could leave it, then checks what Start keeps, removes and repairs.
void TestOutbox::startClearsWhatACrashLeft() {
    TestFolder folder;
    const fs::path outbox = folder.File("outbox");
    OutboxJob job;
    job.sources = {folder.File("a.wmv")};
    job.address = {"PACS", "127.0.0.1", 1, "KIRAVO"};
    job.converted = true;
    // The lambda captures job by reference, so each call writes the job as it stands at that
    // moment. Flipping converted later changes only the folders made after the flip.
    auto makeJob = [&](const std::string& name, bool objects, bool partial) {
        fs::create_directories(outbox / name);
        QVERIFY(WriteFileAtomically(outbox / name / "job.txt", SerializeOutboxJob(job),
                                    fs::perms::owner_read | fs::perms::owner_write)
                    .empty());
        if (objects)
            fs::create_directories(outbox / name / "objects");
        if (partial)
            fs::create_directories(outbox / name / "objects.partial" / "0");
    };
    // "1-whole" says converted and has its objects. "2-cut-in-conversion" also says converted, but
    // it only has an objects.partial folder.
    makeJob("1-whole", true, false);
    makeJob("2-cut-in-conversion", false, true);
    // The folders made from here on say "not converted". Job 0 still gets an objects folder, and
    // Start is expected to list it as converted.
    job.converted = false;
    makeJob("0-converted-before-its-file-said-so", true, false);
    makeJob(".new-3", false, false);  // never handed over (an hour ago)
    // ".new-3" is made an hour old while ".new-6" is fresh. Start is expected to remove the old
    // one and keep the new one.
    fs::last_write_time(outbox / ".new-3",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    makeJob(".new-6", false, false);  // another program's, being made now
    makeJob(".done-4", true, false);  // confirmed, removal cut off
    // This folder has no job.txt: it must be neither listed nor removed.
    fs::create_directories(outbox / "5-not-a-job");

    // Stop comes right after Start, so the list read below reflects Start's recovery with no round
    // running.
    Outbox box(outbox, nullptr, QuickRetries());
    QVERIFY(box.Start().empty());
    box.Stop();
    const std::vector<OutboxJob> jobs = box.Jobs();
    // Three jobs are listed in the order of their ids: "0-…", "1-whole", "2-…". The hidden folders
    // and the folder without a job file are not listed.
    QCOMPARE(jobs.size(), std::size_t(3));
    QCOMPARE(jobs[0].id, std::string("0-converted-before-its-file-said-so"));
    QCOMPARE(jobs[0].converted, true);
    QCOMPARE(jobs[1].id, std::string("1-whole"));
    QVERIFY(!fs::exists(outbox / ".new-3"));
    QVERIFY(!fs::exists(outbox / ".done-4"));
    QVERIFY(!fs::exists(outbox / "2-cut-in-conversion" / "objects.partial"));
    QVERIFY(fs::exists(outbox / "5-not-a-job"));
    QVERIFY(fs::exists(outbox / ".new-6"));
    // A conversion cut off is done again.
    QCOMPARE(jobs[2].converted, false);
}

// Sends one job with two sources to a real Orthanc and checks what Orthanc stores. It then sends
// the same recording again.
void TestOutbox::deliversObjectsTheQueryFinds() {
    TestFolder folder;
    OrthancPeer pacs(QString::fromStdString(folder.File("orthanc").string()));
    QVERIFY2(pacs.Start(), qPrintable(pacs.Error()));
    const fs::path outbox = folder.File("outbox");
    const fs::path recording = MakeTestRecording(folder.Path(), "12345678", 1, 300000);
    const fs::path pdf = MakeTestPdf(folder.Path(), "12345678_20261218_report.pdf");

    // The job is on disk before its conversion begins.
    std::atomic<bool> jobWasOnDisk{true};
    // The converter wraps TestConverter so it can look at the outbox before each conversion.
    ConvertToDicom convert = TestConverter();
    Outbox box(
        outbox,
        [&](const fs::path& source, const fs::path& out, const ConversionProgress& progress) {
            // The output folder is expected two levels below the job folder, as with
            // outbox/<id>/objects.partial/0, so its grandparent holds job.txt.
            const fs::path jobFile = out.parent_path().parent_path() / "job.txt";
            std::string text;
            OutboxJob job;
            // Any failure to read or parse job.txt, or a job with no sources, clears the flag. The
            // flag is atomic because it is read by the test after the outbox's work has called the
            // converter.
            if (!ReadWholeFile(jobFile, text) || !ParseOutboxJob(text, job) || job.sources.empty())
                jobWasOnDisk = false;
            return convert(source, out, progress);
        },
        QuickRetries());
    QSignalSpy sent(&box, &Outbox::JobSent);
    QSignalSpy status(&box, &Outbox::StatusChanged);
    QVERIFY(box.Start().empty());
    // Add returns the new job's id, and an empty id would mean the job was not taken. Both files
    // travel in one job.
    QVERIFY(!box.Add({recording, pdf}, AddressOf(pacs)).empty());
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 30000);
    QVERIFY(jobWasOnDisk);
    // The recording made with index 1 is named "…_100001.wmv". The job's name is its file names
    // joined with ", ".
    QCOMPARE(sent.at(0).at(0).toString(),
             QStringLiteral("12345678_20261218_100001.wmv, 12345678_20261218_report.pdf"));
    // Once confirmed, a job leaves both the list and the disk.
    QTRY_VERIFY(box.Jobs().empty());
    QCOMPARE(JobFolders(outbox), 0);
    QVERIFY(status.last().at(0).toString().contains("sent 12345678_20261218_100001.wmv"));

    // What Orthanc holds: one patient, one study, the recording's series and the report's.
    const QJsonArray patients = pacs.GetJson("/patients").array();
    // Both files carry patient "12345678" and date 20261218, so Orthanc files them under one
    // patient and one study.
    QCOMPARE(patients.size(), 1);
    const QJsonObject patient = pacs.GetJson("/patients/" + patients[0].toString()).object();
    QCOMPARE(patient["MainDicomTags"].toObject()["PatientID"].toString(),
             QStringLiteral("12345678"));
    QCOMPARE(patient["Studies"].toArray().size(), 1);
    const QJsonObject study =
        pacs.GetJson("/studies/" + patient["Studies"].toArray()[0].toString()).object();
    QCOMPARE(study["MainDicomTags"].toObject()["StudyDate"].toString(), QStringLiteral("20261218"));
    QCOMPARE(study["Series"].toArray().size(), 2);
    std::string pdfBytes;
    QVERIFY(ReadWholeFile(pdf, pdfBytes));
    bool sawImage = false, sawPdf = false;
    for (const QJsonValue& instance : pacs.GetJson("/instances").array()) {
        const QJsonObject tags = InstanceTags(pacs, instance.toString());
        if (tags["Modality"].toString() == "DOC") {
            sawPdf = true;
            // The document comes back byte for byte, without the padding.
            QByteArray back = pacs.Get("/instances/" + instance.toString() + "/content/0042-0011");
            back.truncate(static_cast<qsizetype>(pdfBytes.size()));
            QCOMPARE(back, QByteArray::fromStdString(pdfBytes));
            // The length tag holds the unpadded size of the file.
            QCOMPARE(tags["EncapsulatedDocumentLength"].toString().toULongLong(), pdfBytes.size());
        } else {
            sawImage = true;
            QCOMPARE(tags["SeriesDescription"].toString(),
                     QStringLiteral("memo 12345678_20261218_100001.wmv"));
        }
    }
    QVERIFY(sawImage && sawPdf);

    // The same recording again replaces: still one instance of it.
    QVERIFY(!box.Add({recording}, AddressOf(pacs)).empty());
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 2, 30000);
    QCOMPARE(pacs.InstanceCount(), 2);
}

// Both rows run the same scenario. In the second, the outbox is destroyed and rebuilt while the
// job waits.
void TestOutbox::waitingJobArrivesWhenThePacsIsBack_data() {
    QTest::addColumn<bool>("restartOutbox");
    QTest::newRow("outbox keeps running") << false;
    QTest::newRow("outbox restarted meanwhile") << true;
}

void TestOutbox::waitingJobArrivesWhenThePacsIsBack() {
    QFETCH(bool, restartOutbox);
    TestFolder folder;
    OrthancPeer pacs(QString::fromStdString(folder.File("orthanc").string()));
    QVERIFY2(pacs.Start(), qPrintable(pacs.Error()));
    const fs::path outbox = folder.File("outbox");
    const fs::path first = MakeTestRecording(folder.Path(), "11111111", 1, 200000);
    const fs::path second = MakeTestRecording(folder.Path(), "11111111", 2, 200000);

    // The second job's conversion waits until the PACS is gone, so that its send meets a PACS
    // that went away while the outbox was at work.
    std::binary_semaphore pacsGone(0);
    ConvertToDicom convert = TestConverter();
    auto outboxWithGate = [&] {
        return std::make_unique<Outbox>(
            outbox,
            [&](const fs::path& source, const fs::path& out, const ConversionProgress& progress) {
                // Only the second source takes the gate. The first recording converts and sends
                // freely.
                if (source == second)
                    pacsGone.acquire();
                return convert(source, out, progress);
            },
            QuickRetries());
    };
    std::unique_ptr<Outbox> box = outboxWithGate();
    QSignalSpy sent(box.get(), &Outbox::JobSent);
    QVERIFY(box->Start().empty());
    QVERIFY(!box->Add({first}, AddressOf(pacs)).empty());
    QVERIFY(!box->Add({second}, AddressOf(pacs)).empty());
    // The first job must be through before the PACS goes away.
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 30000);
    pacs.Stop();
    pacsGone.release();
    // Once the first job is gone, Jobs()[0] is the second one. Two or more attempts means it has
    // failed against the stopped PACS and been tried again.
    QTRY_VERIFY_WITH_TIMEOUT(!box->Jobs().empty() && box->Jobs()[0].attempts >= 2, 30000);
    const OutboxJob waiting = box->Jobs()[0];
    QCOMPARE(waiting.state, OutboxJob::State::Waiting);
    QVERIFY2(waiting.reason.find("cannot be reached") != std::string::npos, waiting.reason.c_str());
    QVERIFY(box->StatusText().contains("1 waiting to be sent"));
    if (restartOutbox) {
        // Destroying the outbox must leave the waiting job on disk. The folder count of 1 below,
        // taken before the new Start, proves it.
        box.reset();
        // The first release was taken by the earlier acquire. This one sets the count back to 1,
        // so a later conversion of the second file does not block.
        pacsGone.release();  // the conversion is done already; the gate stays open
        box = outboxWithGate();
        QCOMPARE(JobFolders(outbox), 1);
        QVERIFY(box->Start().empty());
    }
    // A new spy is needed because box may now be a different object from the one the first spy
    // watched.
    QSignalSpy sentAfter(box.get(), &Outbox::JobSent);
    QVERIFY2(pacs.Start(), qPrintable(pacs.Error()));
    QTRY_COMPARE_WITH_TIMEOUT(sentAfter.count(), 1, 30000);
    QTRY_VERIFY(box->Jobs().empty());
    QCOMPARE(JobFolders(outbox), 0);
    // Both recordings arrived: 2 instances.
    QCOMPARE(pacs.InstanceCount(), 2);
}

// Runs the outbox in a child process, kills it mid-run, then runs it again over the same outbox.
void TestOutbox::killedSenderDeliversEveryJobOnce() {
    TestFolder folder;
    OrthancPeer pacs(QString::fromStdString(folder.File("orthanc").string()));
    QVERIFY2(pacs.Start(), qPrintable(pacs.Error()));
    const fs::path outbox = folder.File("outbox");
    // Each recording is made with the size argument 6 << 20 = 6,291,456, far above the other
    // tests' values.
    constexpr int kJobs = 6;
    // The child's arguments are the outbox path, the DICOM port, then the sources. The second run
    // passes only the first two.
    QStringList arguments{QString::fromStdString(outbox.string()),
                          QString::number(pacs.DicomPort())};
    for (int i = 0; i < kJobs; ++i)
        arguments << QString::fromStdString(
            MakeTestRecording(folder.Path(), "22222222", i, 6 << 20).string());

    // Killed while the third job is converted or sent: two are through, the rest wait on disk.
    QProcess child;
    child.start(OUTBOXCHILD_BINARY, arguments);
    QVERIFY(child.waitForStarted());
    int converting = 0;
    // QTRY evaluates the lambda again on each poll. converting lives outside the lambda, so the
    // count of "converting" lines keeps growing across polls. The wait also ends if the child has
    // already exited.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (child.canReadLine())
                converting += child.readLine().startsWith("converting") ? 1 : 0;
            return converting >= 3 || child.state() == QProcess::NotRunning;
        }(),
        60000);
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const int delivered = pacs.InstanceCount();
    QVERIFY2(delivered < kJobs, qPrintable(QString::number(delivered)));
    // The count is at least, not exactly, the jobs left undelivered, because JobFolders also
    // counts leftover hidden folders.
    QVERIFY(JobFolders(outbox) >= kJobs - delivered);

    // Started again with nothing new, it sends what waits and ends when all is confirmed.
    QProcess again;
    again.start(OUTBOXCHILD_BINARY, arguments.mid(0, 2));
    QVERIFY(again.waitForFinished(120000));
    QCOMPARE(again.exitCode(), 0);
    QCOMPARE(JobFolders(outbox), 0);
    // Exactly kJobs instances means each recording is present once after the crash and the
    // restart.
    QCOMPARE(pacs.InstanceCount(), kJobs);
}

// Each row gives the called and calling AE titles to use and a text that the refusal reason must
// contain.
void TestOutbox::refusalKeepsTheJobWithThePacsReason_data() {
    QTest::addColumn<QString>("called");
    QTest::addColumn<QString>("calling");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unknown called AE title") << "NOTORTHANC"
                                             << "KIRAVO"
                                             << "Called AE Title Not Recognized";
    QTest::newRow("caller the PACS does not know") << "ORTHANC"
                                                   << "STRANGER"
                                                   << "aborted the query";
}

void TestOutbox::refusalKeepsTheJobWithThePacsReason() {
    QFETCH(QString, called);
    QFETCH(QString, calling);
    QFETCH(QString, reason);
    TestFolder folder;
    OrthancPeer pacs(QString::fromStdString(folder.File("orthanc").string()));
    QVERIFY2(pacs.Start(), qPrintable(pacs.Error()));
    const fs::path outbox = folder.File("outbox");
    const fs::path recording = MakeTestRecording(folder.Path(), "33333333", 1, 100000);
    Outbox box(outbox, TestConverter(), QuickRetries());
    QSignalSpy refused(&box, &Outbox::JobRefused);
    QVERIFY(box.Start().empty());
    // The id also names the job's folder, which is read from disk below.
    const std::string id =
        box.Add({recording}, AddressOf(pacs, called.toStdString(), calling.toStdString()));
    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 30000);
    // JobRefused carries the job's name first and the PACS's reason second.
    QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("33333333_20261218_100001.wmv"));
    QVERIFY2(refused.at(0).at(1).toString().contains(reason),
             qPrintable(refused.at(0).at(1).toString()));
    // Kept, on disk too, and not tried again by itself.
    QCOMPARE(box.Jobs().size(), std::size_t(1));
    QCOMPARE(box.Jobs()[0].state, OutboxJob::State::Refused);
    QVERIFY(box.StatusText().contains("refused"));
    std::string text;
    OutboxJob onDisk;
    QVERIFY(ReadWholeFile(outbox / id / "job.txt", text) && ParseOutboxJob(text, onDisk));
    QCOMPARE(onDisk.state, OutboxJob::State::Refused);
    QCOMPARE(QString::fromStdString(onDisk.reason), refused.at(0).at(1).toString());

    // The operator corrects the address and tries again: it arrives.
    QSignalSpy sent(&box, &Outbox::JobSent);
    const PacsAddress right = AddressOf(pacs);
    // Retry takes a pointer to an address. Passing one replaces the job's stored address before
    // sending.
    box.Retry(id, &right);
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 30000);
    QVERIFY(box.Jobs().empty());

    // Or drops one of two refused jobs: that one goes to the trash, the other stays.
    qputenv("XDG_DATA_HOME", folder.File("data").string().c_str());
    const std::string second = box.Add({recording}, AddressOf(pacs, "NOTORTHANC"));
    const std::string third = box.Add({recording}, AddressOf(pacs, "NOTORTHANC"));
    // The count reaches 3 with the earlier refusal plus these two jobs.
    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 3, 30000);
    // Drop returns an empty string on success and a message for an id it does not know.
    QVERIFY(box.Drop("no such job") != "");
    QCOMPARE(box.Drop(second), std::string());
    QCOMPARE(box.Jobs().size(), std::size_t(1));
    QCOMPARE(box.Jobs()[0].id, third);
    QCOMPARE(JobFolders(outbox), 1);
    QVERIFY(fs::is_directory(outbox / third));
    // The trashed folder keeps the job's id as its name.
    QVERIFY(fs::is_regular_file(folder.File("data") / "Trash" / "files" / second / "job.txt"));

    // A retry without a new address takes the refused job up again (and the PACS refuses it
    // again); nothing was sent meanwhile.
    box.Retry(third);
    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 4, 30000);
    QCOMPARE(refused.at(3).at(1).toString(), refused.at(2).at(1).toString());
    QCOMPARE(sent.count(), 1);
    QCOMPARE(box.Jobs().size(), std::size_t(1));
}

// Queues four jobs before Start and checks that one refused job does not stop the others in the
// same round.
void TestOutbox::oneRoundKeepsEachJobsOutcome() {
    TestFolder folder;
    OrthancPeer pacs(QString::fromStdString(folder.File("orthanc").string()));
    QVERIFY2(pacs.Start(), qPrintable(pacs.Error()));
    const fs::path outbox = folder.File("outbox");
    // The second job's "object" is no DICOM file: refused by itself, the others go on.
    const ConvertToDicom convert = [](const fs::path& source, const fs::path& outDir,
                                      const ConversionProgress& progress) {
        // rfind(prefix, 0) == 0 tests whether the file name starts with "66666666". Every other
        // source gets the real test converter.
        if (source.filename().string().rfind("66666666", 0) != 0)
            return TestConverter()(source, outDir, progress);
        std::ofstream(outDir / "broken.dcm") << "not DICOM";
        return DicomObjectResult{{outDir / "broken.dcm"}, {}};
    };
    const std::vector<fs::path> sources = {MakeTestRecording(folder.Path(), "55555555", 1, 50000),
                                           MakeTestRecording(folder.Path(), "66666666", 2, 50000),
                                           MakeTestRecording(folder.Path(), "55555555", 3, 50000),
                                           MakeTestPdf(folder.Path(), "55555555_20261218.pdf")};
    Outbox box(outbox, convert, QuickRetries());
    // Added before the start, so that the first round finds them all due.
    for (const fs::path& source : sources)
        QVERIFY(!box.Add({source}, AddressOf(pacs)).empty());
    QSignalSpy sent(&box, &Outbox::JobSent);
    QSignalSpy refused(&box, &Outbox::JobRefused);
    QSignalSpy status(&box, &Outbox::StatusChanged);
    QVERIFY(box.Start().empty());
    // The three jobs sent are the two 55555555 recordings and the PDF.
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 3, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 30000);
    QCOMPARE(refused.at(0).at(0).toString(), QString::fromStdString(sources[1].filename()));
    QVERIFY2(refused.at(0).at(1).toString().contains("not a DICOM file"),
             qPrintable(refused.at(0).at(1).toString()));
    QCOMPARE(box.Jobs().size(), std::size_t(1));
    QCOMPARE(box.Jobs()[0].state, OutboxJob::State::Refused);
    QCOMPARE(JobFolders(outbox), 1);
    QCOMPARE(pacs.InstanceCount(), 3);
    // All four went in the one round.
    bool together = false;
    // "and 3 more" is one job's name plus three others, so all four jobs were in one status
    // message.
    for (const QList<QVariant>& change : status)
        together = together || change.at(0).toString().contains("and 3 more");
    QVERIFY(together);
}

// SendFilesThroughOutbox runs an outbox for at most the given time and reports confirmed, waiting
// and problem jobs.
void TestOutbox::sendFilesReportsWhatWaits() {
    TestFolder folder;
    OrthancPeer pacs(QString::fromStdString(folder.File("orthanc").string()));
    QVERIFY2(pacs.Start(), qPrintable(pacs.Error()));
    const fs::path outbox = folder.File("outbox");
    const fs::path a = MakeTestRecording(folder.Path(), "44444444", 1, 50000);
    const fs::path b = MakeTestPdf(folder.Path(), "44444444_20261218_report.pdf");

    SendFilesResult result = SendFilesThroughOutbox(
        {a, b}, outbox, AddressOf(pacs), TestConverter(), std::chrono::seconds(60), QuickRetries());
    QVERIFY(result.AllConfirmed());
    QCOMPARE(result.confirmed, 2);
    QCOMPARE(pacs.InstanceCount(), 2);

    // With the PACS away the job stays for the next run, which delivers it.
    pacs.Stop();
    const fs::path c = MakeTestRecording(folder.Path(), "44444444", 2, 50000);
    // With the PACS stopped, 1500 ms is not enough to confirm the job. It stays in the outbox as
    // waiting, and its problem text starts with the job's name and ": ".
    result = SendFilesThroughOutbox({c}, outbox, AddressOf(pacs), TestConverter(),
                                    std::chrono::milliseconds(1500), QuickRetries());
    QVERIFY(!result.AllConfirmed());
    QCOMPARE(result.waiting, 1);
    QCOMPARE(result.problems.size(), std::size_t(1));
    QVERIFY(result.problems[0].find("44444444_20261218_100002.wmv: ") == 0);
    QCOMPARE(JobFolders(outbox), 1);
    QVERIFY2(pacs.Start(), qPrintable(pacs.Error()));
    // No new files are given. This run only delivers the job the previous run left on disk.
    result = SendFilesThroughOutbox({}, outbox, AddressOf(pacs), TestConverter(),
                                    std::chrono::seconds(60), QuickRetries());
    QVERIFY(result.AllConfirmed());
    QCOMPARE(result.confirmed, 1);
    QCOMPARE(pacs.InstanceCount(), 3);
}

// Creates a QCoreApplication without a GUI and runs every slot of TestOutbox.
QTEST_GUILESS_MAIN(TestOutbox)
#include "tst_outbox.moc"
