// SPDX-License-Identifier: GPL-3.0-or-later
// The archive jobs: the backup copies a day's recordings to a second folder, never a part of a
// file under a recording's name and never a file twice; the rebuild makes the list file anew from
// the files, and a rebuild that is stopped, fails or is killed leaves the old list as it was.
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "library/backupjob.h"
#include "library/listfile.h"
#include "library/listrebuild.h"
#include "platform/diskspace.h"
#include "support/testfolder.h"

namespace fs = std::filesystem;

namespace {
// Fills the file with output of an mt19937_64 seeded with seed, eight bytes per draw. The last
// draw is cut to the bytes left, so any size works: 10 bytes take one full word and two bytes of
// the next. Different seeds give different contents, which lets whole-copy checks tell files
// apart.
void MakeFile(const fs::path& path, std::size_t bytes, unsigned seed) {
    fs::create_directories(path.parent_path());
    std::mt19937_64 random(seed);
    std::string data(bytes, '\0');
    for (std::size_t i = 0; i < bytes; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(data.data() + i, &word, std::min<std::size_t>(8, bytes - i));
    }
    // The string is written whole, zero bytes included, because operator<< on std::string writes
    // its full size.
    std::ofstream(path, std::ios::binary) << data;
}

// Reads the file's bytes into a string. A file that cannot be opened gives an empty string,
// because the iterator meets end of stream at once.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The hidden temporary files in folder.
std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().front() == '.')
            found.push_back(entry.path().filename().string());
    return found;
}

// Every file under a recording's name in folder is a whole copy of the recording in source.
void VerifyWholeCopies(const fs::path& folder, const fs::path& source, int* count = nullptr) {
    // Names beginning with a dot are skipped as temporaries. Every other file must equal
    // source/name byte for byte, which a cut-off copy would fail. count receives how many such
    // files were checked.
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.')
            continue;
        QVERIFY2(ReadBytes(entry.path()) == ReadBytes(source / name), name.c_str());
        ++n;
    }
    if (count)
        *count = n;
}

// Returns "(none)" for a missing list, so a deleted list can never compare equal to the old list's
// text.
std::string ListBytes(const fs::path& list) {
    return fs::exists(list) ? ReadBytes(list) : std::string("(none)");
}

// Waits until the child has printed "<word> N" with N at least least.
bool Await(QProcess& child, QByteArray& output, const QByteArray& word, int least) {
    QElapsedTimer timer;
    timer.start();
    // MultilineOption anchors the pattern to each line, so only whole "word N" lines count. Every
    // pass rescans all the output gathered so far.
    const QRegularExpression pattern("^" + QRegularExpression::escape(word) + " (\\d+)$",
                                     QRegularExpression::MultilineOption);
    while (timer.elapsed() < 30000) {
        for (auto it = pattern.globalMatch(QString::fromUtf8(output)); it.hasNext();)
            if (it.next().captured(1).toInt() >= least)
                return true;
        // The wait ends early only when the child is no longer running. That check runs once done
        // has been printed or no output arrived within 50 ms. Otherwise reading goes on until the
        // 30-second limit.
        if (output.contains("done") || !child.waitForReadyRead(50))
            if (child.state() != QProcess::Running)
                return false;
        output += child.readAllStandardOutput();
    }
    return false;
}

// Builds a per-file callback that ignores the path and returns text, after sleeping delayMs when
// it is non-zero. The delay slows a rebuild enough for it to be cancelled or killed part-way.
ListRebuildJob::FileText Fixed(const std::string& text, int delayMs = 0) {
    return [text, delayMs](const std::string&) {
        if (delayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        return text;
    };
}
}  // namespace

// Backup and rebuild jobs run in this process and are awaited through their Finished signals or by
// polling their counters. The kill tests run ARCHIVECHILD_BINARY as a separate process. The
// small-disk tests mount a tmpfs and are skipped when mounting is not allowed.
class TestArchive : public QObject {
    Q_OBJECT

private slots:
    void selection_data();
    void selection();
    void dateLabels_data();
    void dateLabels();
    void backupCopiesEachFileOnce();
    void backupReportsWhatItDidNotCopy();
    void secondBackupIsRefusedWhileOneRuns();
    void abandonedCopiesAreCleared();
    void unreachableFolderFailsEveryFile();
    void fullDiskReportsWhatDidNotFit();
    void backupNeedsRoomForWhatIsNotThereYet();
    void killedBackupLeavesOnlyWholeFiles();
    void cancelledBackupLeavesNoPart();

    void rebuildListsTheVideoFiles();
    void rebuildFollowsLinksOnceAndSkipsTheUnreadable();
    void cancelledRebuildKeepsTheOldList();
    void unreadableSaveFolderKeepsTheOldList();
    void killedRebuildLeavesOldOrNewList();
};

// The key is matched as a plain prefix of the 14-digit date and time after the eight-digit ID. A
// seven-digit key such as 2024050 therefore takes days 01 to 09.
void TestArchive::selection_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a year") << "2024" << QStringList{"a", "b", "c", "d", "r"};
    QTest::newRow("a month") << "202405" << QStringList{"a", "b", "c", "r"};
    QTest::newRow("a day") << "20240506" << QStringList{"a", "r"};
    QTest::newRow("a plain prefix: 1-9 May") << "2024050" << QStringList{"a", "b", "r"};
    QTest::newRow("no match") << "2023" << QStringList{};
}

void TestArchive::selection() {
    QFETCH(QString, key);
    QFETCH(QStringList, expected);
    // x has a nine-digit ID and y a seven-digit one, though the last 26 characters of x fit the
    // scheme. z has an upper-case extension and w is .mp4. The rows show lower-case .wmv and .avi
    // accepted and the others refused.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a", "/s/0000000120240506101010.wmv"},
        {"b", "/s/0000000220240509101010.wmv"},
        {"c", "/s/0000000320240510101010.avi"},
        {"d", "/s/0000000420241231235959.wmv"},
        {"r", "/s/9900000020240506080000.wmv"},  // a reference is backed up too
        // Not of the scheme, even though its last 26 characters are.
        {"x", "/s/90000000120240506101010.wmv"},
        {"y", "/s/000000120240506101010.wmv"},
        {"z", "/s/0000000120240506101010.WMV"},
        {"w", "/s/0000000120240506101010.mp4"},
    };
    std::vector<std::string> paths;
    for (const auto& row : rows)
        paths.push_back(row.second);
    std::vector<std::string> want;
    for (const auto& row : rows)
        if (expected.contains(QString::fromStdString(row.first)))
            want.push_back(row.second);
    // want is built in row order, so the matches must come back in the order the paths were given.
    QCOMPARE(SelectBackupFiles(paths, key.toStdString()), want);
}

void TestArchive::dateLabels_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::newRow("year") << "2024"
                          << "2024????";
    QTest::newRow("month") << "202405"
                           << "202405??";
    QTest::newRow("day") << "20240506"
                         << "20240506";
    QTest::newRow("seven digits") << "2024050"
                                  << "2024050?";
}

void TestArchive::dateLabels() {
    QFETCH(QString, key);
    QFETCH(QString, label);
    QCOMPARE(QString::fromStdString(BackupDateLabel(key.toStdString())), label);
}

// Four May recordings of different sizes and seeds, plus one from June that the 202405 key must
// leave out.
void TestArchive::backupCopiesEachFileOnce() {
    TestFolder folder;
    const fs::path source = folder.File("gazou");
    const fs::path backup = folder.File("backup");
    fs::create_directories(backup);
    std::vector<std::string> all;
    for (int i = 0; i < 4; ++i) {
        const fs::path file = source / ("0000000" + std::to_string(i) + "2024050" +
                                        std::to_string(i + 1) + "101010.wmv");
        MakeFile(file, 100000 + i * 7777, i);
        all.push_back(file.string());
    }
    all.push_back((source / "0000000920240601101010.wmv").string());
    MakeFile(all.back(), 1000, 9);
    const std::vector<std::string> may = SelectBackupFiles(all, "202405");
    QCOMPARE(may.size(), std::size_t(4));

    // A finished first run has Total, Examined and Copied all at 4, no failures, four whole copies
    // and no dot files left.
    BackupJob job;
    QSignalSpy finished(&job, &BackupJob::Finished);
    QVERIFY(job.Start(may, backup));
    QVERIFY(finished.wait(20000));
    QVERIFY(job.Done());
    QCOMPARE(job.Total(), 4);
    QCOMPARE(job.Examined(), 4);
    QCOMPARE(job.Copied(), 4);
    QVERIFY(job.Failures().empty());
    int copies = 0;
    VerifyWholeCopies(backup, source, &copies);
    QCOMPARE(copies, 4);
    QVERIFY(Temporaries(backup).empty());

    // Again: every file is there already, so nothing is copied and nothing is replaced.
    const auto before = fs::last_write_time(backup / fs::path(may[0]).filename());
    // The year key adds the June file, so five are examined and only that one is copied. The
    // unchanged write time of a file already present shows it was not rewritten.
    QVERIFY(job.Start(SelectBackupFiles(all, "2024"), backup));
    QVERIFY(finished.wait(20000));
    QCOMPARE(job.Examined(), 5);
    QCOMPARE(job.Copied(), 1);
    QCOMPARE(fs::last_write_time(backup / fs::path(may[0]).filename()), before);
    // The same job object starts again after finishing. With all four files present it copies
    // nothing and reports no failure.
    QVERIFY(job.Start(may, backup));
    QVERIFY(finished.wait(20000));
    QCOMPARE(job.Examined(), 4);
    QCOMPARE(job.Copied(), 0);
    QVERIFY(job.Failures().empty());
}

// A recording that is gone and a different file under a recording's name in the backup folder are
// not copies: they are named with the reason, and counted apart from the copies.
void TestArchive::backupReportsWhatItDidNotCopy() {
    TestFolder folder;
    const fs::path source = folder.File("gazou");
    const fs::path backup = folder.File("backup");
    const std::string good = (source / "0000000120240506101010.wmv").string();
    const std::string gone = (source / "0000000220240506101010.wmv").string();
    const std::string clash = (source / "0000000320240506101010.wmv").string();
    MakeFile(good, 5000, 1);
    MakeFile(clash, 5000, 3);
    // A 10-byte file under a recording's name already sits in the backup folder; its size is
    // checked afterwards to show it was not replaced.
    MakeFile(backup / "0000000320240506101010.wmv", 10, 4);

    BackupJob job;
    QSignalSpy finished(&job, &BackupJob::Finished);
    QVERIFY(job.Start({good, gone, clash}, backup));
    QVERIFY(finished.wait(20000));
    QCOMPARE(job.Examined(), 3);
    QCOMPARE(job.Copied(), 1);
    const std::vector<BackupFailure> failures = job.Failures();
    QCOMPARE(failures.size(), std::size_t(2));
    std::set<std::string> failed;
    for (const BackupFailure& f : failures)
        failed.insert(f.file);
    // Failures carry the full source path of each file that was not copied.
    QCOMPARE(failed, (std::set<std::string>{gone, clash}));
    // FailureText gives each file name followed by ": " and its reason. The missing file's reason
    // includes the system's "No such file" text.
    const std::string text = job.FailureText();
    QVERIFY2(text.find("0000000220240506101010.wmv: ") != std::string::npos, text.c_str());
    QVERIFY2(text.find("No such file") != std::string::npos, text.c_str());
    QVERIFY2(text.find("another file of this name") != std::string::npos, text.c_str());
    QCOMPARE(fs::file_size(backup / "0000000320240506101010.wmv"), std::uintmax_t(10));
}

// A 256 MiB file keeps the first copy running, so the second Start comes while Running is true.
// The refused Start returns false and writes nothing into b2.
void TestArchive::secondBackupIsRefusedWhileOneRuns() {
    TestFolder folder;
    const fs::path file = folder.File("gazou/0000000120240506101010.wmv");
    MakeFile(file, 256 << 20, 1);
    fs::create_directories(folder.File("b1"));
    fs::create_directories(folder.File("b2"));
    BackupJob job;
    QVERIFY(job.Start({file.string()}, folder.File("b1")));
    QVERIFY(job.Running());
    QVERIFY(!job.Start({file.string()}, folder.File("b2")));
    job.Wait();
    QVERIFY(job.Done());
    QVERIFY(fs::is_empty(folder.File("b2")));
    QVERIFY(fs::exists(folder.File("b1/0000000120240506101010.wmv")));
}

// A temporary file that a killed backup left is deleted by the next run; one that a live process
// holds (another workstation copying into the same share) is not, nor another program's file.
void TestArchive::abandonedCopiesAreCleared() {
    TestFolder folder;
    const fs::path backup = folder.File("backup");
    // A temporary is named with a dot, the recording's name, .tmp- and a suffix. foreign has that
    // shape but no recording's name, and is kept.
    const fs::path abandoned = backup / ".0000000120240506101010.wmv.tmp-Ab12Cd";
    const fs::path live = backup / ".0000000220240506101010.wmv.tmp-Xy34Zw";
    const fs::path foreign = backup / ".notes.txt.tmp-Ab12Cd";
    MakeFile(abandoned, 300, 1);
    MakeFile(live, 300, 2);
    MakeFile(foreign, 300, 3);
    // An exclusive flock on live stands for a copy in progress elsewhere; the job must see the
    // lock and leave the file. The descriptor is closed only after the job finishes.
    const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);

    BackupJob job;
    QSignalSpy finished(&job, &BackupJob::Finished);
    // An empty file list still runs the pass that clears abandoned temporaries.
    QVERIFY(job.Start({}, backup));
    QVERIFY(finished.wait(20000));
    ::close(held);
    QCOMPARE(job.ClearedTemporaries(), 1);
    QVERIFY(!fs::exists(abandoned));
    QVERIFY(fs::exists(live));
    QVERIFY(fs::exists(foreign));
}

void TestArchive::unreachableFolderFailsEveryFile() {
    TestFolder folder;
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i) {
        files.push_back(folder.File("gazou/000000012024050" + std::to_string(i) + "101010.wmv"));
        MakeFile(files.back(), 100, i);
    }
    BackupJob job;
    QSignalSpy finished(&job, &BackupJob::Finished);
    // The destination folder does not exist. Each of the three files gets its own failure, and the
    // reason text is checked on the last one.
    QVERIFY(job.Start(files, folder.File("share/not/mounted")));
    QVERIFY(finished.wait(20000));
    QCOMPARE(job.Copied(), 0);
    const std::vector<BackupFailure> failures = job.Failures();
    QCOMPARE(failures.size(), std::size_t(3));
    QCOMPARE(failures[2].reason, std::string("the backup folder can't be reached"));
}

// A backup folder on a small disk: what fits is copied whole, what doesn't is named with the
// reason, and neither side loses anything.
void TestArchive::fullDiskReportsWhatDidNotFit() {
    TestFolder folder;
    const fs::path backup = folder.File("small");
    fs::create_directories(backup);
    // A 5 MiB tmpfs holds two of the four 2 MiB files. The other two must fail with the system's
    // no-space text, leaving no partial temporary and the sources unchanged.
    if (::mount("tmpfs", backup.c_str(), "tmpfs", 0, "size=5m") != 0)
        QSKIP("mounting a small tmpfs needs the right to mount");
    // Unmount detaches the tmpfs whenever the function returns, including early returns from a
    // failing check. MNT_DETACH lets the unmount go ahead even while the mount is still in use.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{backup};
    const fs::path source = folder.File("gazou");
    std::vector<std::string> files;
    for (int i = 1; i <= 4; ++i) {
        files.push_back(source / ("000000012024050" + std::to_string(i) + "101010.wmv"));
        MakeFile(files.back(), 2 << 20, i);
    }
    std::vector<std::string> before;
    for (const std::string& f : files)
        before.push_back(ReadBytes(f));

    BackupJob job;
    QSignalSpy finished(&job, &BackupJob::Finished);
    QVERIFY(job.Start(files, backup));
    QVERIFY(finished.wait(30000));
    QCOMPARE(job.Copied(), 2);
    QCOMPARE(job.Examined(), 4);
    const std::vector<BackupFailure> failures = job.Failures();
    QCOMPARE(failures.size(), std::size_t(2));
    for (const BackupFailure& f : failures)
        QVERIFY2(f.reason.find("No space left") != std::string::npos, f.reason.c_str());
    int copies = 0;
    VerifyWholeCopies(backup, source, &copies);
    QCOMPARE(copies, 2);
    QVERIFY(Temporaries(backup).empty());
    for (std::size_t i = 0; i < files.size(); ++i)
        QVERIFY(ReadBytes(files[i]) == before[i]);
}

// Before a backup: the files the backup folder doesn't hold yet must fit on its disk; what is
// there already, and a recording that is gone, ask for no room.
void TestArchive::backupNeedsRoomForWhatIsNotThereYet() {
    TestFolder folder;
    const fs::path source = folder.File("gazou");
    const fs::path backup = folder.File("small");
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i) {
        files.push_back(source / ("000000012024050" + std::to_string(i) + "101010.wmv"));
        // The files are 4, 5 and 6 MiB, 15 MiB in all; the fourth listed path is never created.
        MakeFile(files.back(), static_cast<std::size_t>(3 + i) << 20, i);
    }
    files.push_back(source / "0000000120240509101010.wmv");  // listed, but gone
    fs::create_directories(backup);
    if (::mount("tmpfs", backup.c_str(), "tmpfs", 0, "size=16m") != 0)
        QSKIP("mounting a small tmpfs needs the right to mount");
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{backup};

    // The bytes needed are the sizes of the files not yet in the folder plus kSlackBytes. The
    // missing recording adds nothing.
    QCOMPARE(BackupBytesNeeded(files, backup), (std::uint64_t{15} << 20) + kSlackBytes);
    const QString text = QString::fromStdString(BackupRoomProblem(files, backup));
    QVERIFY2(text.contains("nothing was copied"), qPrintable(text));
    // The 15 MiB of files plus kSlackBytes is reported as about 19 MB, more than the 16 MB the
    // tmpfs has free.
    QVERIFY2(text.contains("needs about 19 MB; the disk of " +
                           QString::fromStdString(backup.string()) + " has only 16 MB free"),
             qPrintable(text));
    // The first file alone, 4 MiB plus the slack, fits, so no problem text is returned.
    QCOMPARE(BackupRoomProblem({files[0]}, backup), std::string());
    // What is there already asks for no room.
    fs::copy_file(files[2], backup / fs::path(files[2]).filename());
    // With the 6 MiB file already present, 4 + 5 = 9 MiB plus the slack remain to be copied.
    QCOMPARE(BackupBytesNeeded(files, backup), (std::uint64_t{9} << 20) + kSlackBytes);
    fs::copy_file(files[0], backup / fs::path(files[0]).filename());
    fs::copy_file(files[1], backup / fs::path(files[1]).filename());
    // Once everything is present the answer is zero, with no slack added.
    QCOMPARE(BackupBytesNeeded(files, backup), std::uint64_t{0});
    QCOMPARE(BackupRoomProblem(files, backup), std::string());
    // A folder that cannot be reached is left to the backup to report file by file.
    QCOMPARE(BackupRoomProblem(files, folder.File("share/not/mounted")), std::string());
}

// Eight 24 MiB files, so the child is still copying when it reports its second finished copy.
void TestArchive::killedBackupLeavesOnlyWholeFiles() {
    TestFolder folder;
    const fs::path source = folder.File("gazou");
    const fs::path backup = folder.File("backup");
    fs::create_directories(backup);
    QStringList arguments{"backup", QString::fromStdString(backup.string())};
    std::vector<std::string> files;
    for (int i = 1; i <= 8; ++i) {
        files.push_back(source / ("000000012024050" + std::to_string(i) + "101010.wmv"));
        MakeFile(files.back(), 24 << 20, i);
        arguments << QString::fromStdString(files.back());
    }
    QProcess child;
    child.start(ARCHIVECHILD_BINARY, arguments);
    QVERIFY(child.waitForStarted());
    QByteArray output;
    // Await returns once the child has printed a "copied" line of 2 or more.
    QVERIFY2(Await(child, output, "copied", 2), output.constData());
    child.kill();  // SIGKILL, in the middle of the next copies
    QVERIFY(child.waitForFinished());
    // If done was printed the kill came too late, and the checks after it would show nothing.
    QVERIFY2(!output.contains("done"), "the backup ended before it could be killed");
    int copies = 0;
    VerifyWholeCopies(backup, source, &copies);
    // At least two whole copies and fewer than eight. VerifyWholeCopies fails on any file under a
    // recording's name that differs from its source.
    QVERIFY(copies >= 2 && copies < 8);

    // The next run clears what the killed one left and copies the rest.
    BackupJob job;
    QSignalSpy finished(&job, &BackupJob::Finished);
    // The next run skips the copies already made and clears the temporary the kill left. It ends
    // with all eight copies and no dot files.
    QVERIFY(job.Start(files, backup));
    QVERIFY(finished.wait(30000));
    QCOMPARE(job.Copied(), 8 - copies);
    QVERIFY(job.Failures().empty());
    VerifyWholeCopies(backup, source, &copies);
    QCOMPARE(copies, 8);
    QVERIFY(Temporaries(backup).empty());
}

void TestArchive::cancelledBackupLeavesNoPart() {
    TestFolder folder;
    const fs::path source = folder.File("gazou");
    const fs::path backup = folder.File("backup");
    fs::create_directories(backup);
    std::vector<std::string> files;
    for (int i = 1; i <= 6; ++i) {
        files.push_back(source / ("000000012024050" + std::to_string(i) + "101010.wmv"));
        MakeFile(files.back(), 32 << 20, i);
    }
    BackupJob job;
    QVERIFY(job.Start(files, backup));
    // Cancel is called once at least one copy has finished, or the job has already ended.
    QTRY_VERIFY_WITH_TIMEOUT(job.Copied() >= 1 || job.Done(), 20000);
    job.Cancel();
    // Done and Cancelled hold as soon as Cancel returns, and no temporary remains.
    QVERIFY(job.Done());
    QVERIFY(job.Cancelled());
    QVERIFY(Temporaries(backup).empty());
    int copies = 0;
    VerifyWholeCopies(backup, source, &copies);
    QCOMPARE(copies, job.Copied());
    // Every file is either copied or listed as a failure, so the files the cancel left unreached
    // are counted among the failures.
    QCOMPARE(job.Failures().size() + static_cast<std::size_t>(job.Copied()), files.size());
}

void TestArchive::rebuildListsTheVideoFiles() {
    TestFolder folder;
    const fs::path save = folder.File("gazou");
    // Five names fit the scheme, two of them in sub. Wrong digit counts, an upper-case extension,
    // .mp4, a text file and a folder named like a recording must all be left out.
    for (const char* name :
         {"0000000320240506101010.wmv", "0000000120240506101010.wmv",
          "sub/0000000520240507080000.wmv", "sub/0000000420240507070000.avi",
          "0000000620240508090000.wmv",
          // Not video files of the scheme.
          "000000012024050610101.wmv", "00000001202405061010100.wmv", "0000000120240506101010.WMV",
          "0000000120240506101010.mp4", "notes.txt"})
        MakeFile(save / name, 10, 1);
    fs::create_directories(save / "0000000720240509090000.wmv");  // a folder so named

    // The memo callback keeps the path's last eight characters, so the first entry's memo reads
    // "memo of 1010.wmv".
    ListRebuildJob job(
        [](const std::string& path) { return path.find("sub") ? "1m15s" : "0"; },
        [](const std::string& path) { return "memo of " + path.substr(path.size() - 8); });
    QSignalSpy finished(&job, &ListRebuildJob::Finished);
    const fs::path list = folder.File(kListFileName);
    QVERIFY(job.Start(save, list));
    QVERIFY(finished.wait(20000));
    QVERIFY(job.Written());
    // A finished rebuild reports its count as negative, -5 for five files, and ProgressText shows
    // it as "done : 0005".
    QCOMPARE(job.Count(), -5);
    QCOMPARE(job.ProgressText(), std::string("done : 0005"));
    ListFileContent content;
    QVERIFY(ReadListFile(list, content));
    // Name order, a subfolder's files where it comes; the file's first line is the first found.
    std::vector<std::string> names;
    for (const RecordingEntry& e : content.entries)
        names.push_back(fs::path(e.path).filename().string());
    QCOMPARE(names,
             (std::vector<std::string>{"0000000120240506101010.wmv", "0000000320240506101010.wmv",
                                       "0000000620240508090000.wmv", "0000000420240507070000.avi",
                                       "0000000520240507080000.wmv"}));
    const RecordingEntry& first = content.entries[0];
    // The ID is the name's first eight digits, and the next twelve become the time 2024-05-06
    // 10:10.
    QCOMPARE(first.id, std::string("00000001"));
    QCOMPARE(first.time, std::string("2024-05-06 10:10"));
    QCOMPARE(first.duration, std::string("1m15s"));
    QCOMPARE(first.memo, std::string("memo of 1010.wmv"));
    QCOMPARE(first.path, (save / "0000000120240506101010.wmv").string());
}

void TestArchive::rebuildFollowsLinksOnceAndSkipsTheUnreadable() {
    TestFolder folder;
    const fs::path save = folder.File("gazou");
    MakeFile(save / "0000000120240506101010.wmv", 10, 1);
    MakeFile(folder.File("archive/0000000220240101101010.wmv"), 10, 2);
    // old leads to a folder outside the save folder holding one more recording. old2 and
    // archive/up lead back to folders already walked, and the link to gone.wmv points at nothing.
    fs::create_directory_symlink(folder.File("archive"), save / "old");
    fs::create_directory_symlink(save, save / "old2");              // a loop back to the top
    fs::create_directory_symlink("..", folder.File("archive/up"));  // and one through the link
    fs::create_symlink(folder.File("gone.wmv"), save / "0000000320240506101010.wmv");
    ListRebuildJob job(Fixed(" 05s"), Fixed(""));
    QSignalSpy finished(&job, &ListRebuildJob::Finished);
    QVERIFY(job.Start(save, folder.File(kListFileName)));
    QVERIFY(finished.wait(20000));
    QVERIFY(job.Written());
    // Two files are listed: the one at the top and the one reached through old. The dangling link
    // is the one skipped and is named in the progress text.
    QCOMPARE(job.Count(), -2);
    QCOMPARE(job.Skipped(), 1);  // the link that points nowhere
    QCOMPARE(job.ProgressText(), std::string("done : 0002  (1 unreadable, left out)"));
}

void TestArchive::cancelledRebuildKeepsTheOldList() {
    TestFolder folder;
    const fs::path save = folder.File("gazou");
    for (int i = 10; i < 40; ++i)
        MakeFile(save / ("000000" + std::to_string(i) + "20240506101010.wmv"), 10, i);
    const fs::path list = folder.File(kListFileName);
    folder.Write(kListFileName, "old list\n");
    ListRebuildJob job(Fixed(" 01s", 30), Fixed(""));
    QVERIFY(job.Start(save, list));
    // While running, Count is positive and climbs as files are measured. It stays above -30, the
    // value a finished run over all thirty would report.
    QTRY_VERIFY_WITH_TIMEOUT(job.Count() >= 2, 20000);
    job.Cancel();
    QVERIFY(job.Done());
    QVERIFY(!job.Written());
    QVERIFY(job.Count() > -30);
    QCOMPARE(ListBytes(list), std::string("old list\n"));
    // No temporary list file is left in the folder that holds the list.
    QVERIFY(Temporaries(folder.Path()).empty());
}

void TestArchive::unreadableSaveFolderKeepsTheOldList() {
    TestFolder folder;
    folder.Write(kListFileName, "old list\n");
    ListRebuildJob job(Fixed(" 01s"), Fixed(""));
    QSignalSpy finished(&job, &ListRebuildJob::Finished);
    // The save folder does not exist. Nothing is written, Error says it can't be read, the count
    // shows 0000 and the old list stays.
    QVERIFY(job.Start(folder.File("share/not/mounted"), folder.File(kListFileName)));
    QVERIFY(finished.wait(20000));
    QVERIFY(!job.Written());
    QVERIFY2(job.Error().find("can't be read") != std::string::npos, job.Error().c_str());
    QCOMPARE(job.ProgressText(), std::string("done : 0000"));
    QCOMPARE(ListBytes(folder.File(kListFileName)), std::string("old list\n"));
}

void TestArchive::killedRebuildLeavesOldOrNewList() {
    TestFolder folder;
    const fs::path save = folder.File("gazou");
    // Twenty files at 20 ms each; the child is killed after it has listed four.
    for (int i = 10; i < 30; ++i)
        MakeFile(save / ("000000" + std::to_string(i) + "20240506101010.wmv"), 10, i);
    const fs::path list = folder.File(kListFileName);
    folder.Write(kListFileName, "old list\n");
    const QStringList arguments{"rebuild", QString::fromStdString(save.string()),
                                QString::fromStdString(list.string()), "20"};
    QProcess child;
    child.start(ARCHIVECHILD_BINARY, arguments);
    QVERIFY(child.waitForStarted());
    QByteArray output;
    QVERIFY2(Await(child, output, "listed", 4), output.constData());
    child.kill();
    QVERIFY(child.waitForFinished());
    // The kill in mid-rebuild leaves the list with its old bytes.
    QCOMPARE(ListBytes(list), std::string("old list\n"));

    // A second full run must exit with code 0 and write a list of all twenty entries with no
    // altered lines and no temporary left.
    child.start(ARCHIVECHILD_BINARY, arguments);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    ListFileContent content;
    QVERIFY(ReadListFile(list, content));
    QCOMPARE(content.entries.size(), std::size_t(20));
    QCOMPARE(content.alteredLines, 0);
    QVERIFY(Temporaries(folder.Path()).empty());
}

// The jobs and QProcess need only a QCoreApplication, so the test runs without a GUI.
QTEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
