// SPDX-License-Identifier: GPL-3.0-or-later
// The archive jobs at clinic scale.
//   bench_archive [--folder DIR] [--megabytes N] [--runs N] [--recordings N]
// Figures:
//  - a backup of N MB of recordings (20 files) to another folder, against `cp` followed by `sync`
//    of the same files in the same run (the backup's files are on the disk when it ends); each
//    run starts from an empty target with the page cache written out; goal >= 0.9x in every run;
//  - a second backup that finds 1,000 recordings present;
//  - a list rebuild over N real recordings in ten folders, lengths and memo tags read from the
//    files, with the count seen while it runs.
// Work files go to DIR (default: a folder under /var/tmp, on the disk rather than in memory).

#include <QCoreApplication>
#include <QElapsedTimer>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/backupjob.h"
#include "library/listfile.h"
#include "library/listrebuild.h"
#include "library/memotags.h"
#include "support/indexedframes.h"
#include "video/camera.h"

namespace fs = std::filesystem;

namespace {
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void MakeFile(const fs::path& path, std::size_t bytes, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> words(bytes / 8 + 1);
    for (auto& w : words)
        w = random();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(bytes));
}

double Seconds(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e9;
}

double RunShell(const std::string& command) {
    QElapsedTimer t;
    t.start();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    return Seconds(t);
}

void Fresh(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::system("sync");
}

// Runs the job to its end and returns the seconds it took.
double Backup(const std::vector<std::string>& files, const fs::path& target) {
    BackupJob job;
    QElapsedTimer t;
    t.start();
    job.Start(files, target);
    job.Wait();
    const double s = Seconds(t);
    if (!job.Failures().empty())
        std::fprintf(stderr, "backup failures:\n%s", job.FailureText().c_str());
    return s;
}

std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    fs::path root = "/var/tmp/kiravo-bench-archive";
    int megabytes = 1024;
    int runs = 5;
    int recordings = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--folder"))
            root = argv[i + 1];
        else if (!std::strcmp(argv[i], "--megabytes"))
            megabytes = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--recordings"))
            recordings = std::atoi(argv[i + 1]);
    }
    fs::remove_all(root);
    const fs::path source = root / "gazou";
    fs::create_directories(source);

    // 1. A day of recordings, copied by cp and by the backup, alternately.
    std::vector<std::string> files;
    for (int i = 0; i < 20; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "%08d20250506%02d0000.wmv", 1000 + i, i % 24);
        files.push_back((source / name).string());
        MakeFile(files.back(), static_cast<std::size_t>(megabytes) * (1 << 20) / 20, i);
    }
    std::system("sync");
    std::vector<double> cp, cpSync, ours, ratios;
    const fs::path target = root / "backup";
    bool missed = false;
    std::printf(
        "backup of %d MB (20 files) against `cp` followed by `sync` of the same files "
        "(both end with the files on the disk), %d runs, taking turns:\n",
        megabytes, runs);
    for (int r = 0; r < runs; ++r) {
        // The order turns each run, so that neither side always finds the disk's cache warm.
        for (int k = 0; k < 2; ++k) {
            Fresh(target);
            if ((k + r) % 2 == 0)
                cpSync.push_back(
                    RunShell("cp " + Quote(source) + "/* " + Quote(target) + " && sync"));
            else
                ours.push_back(Backup(files, target));
        }
        ratios.push_back(cpSync.back() / ours.back());
        double load = 0;
        getloadavg(&load, 1);
        std::printf("  run %d (load %.2f): cp && sync %6.3f s, backup %6.3f s = %.2fx the speed\n",
                    r + 1, load, cpSync.back(), ours.back(), ratios.back());
        Fresh(target);
        cp.push_back(RunShell("cp " + Quote(source) + "/* " + Quote(target)));
    }
    const double worst = *std::min_element(ratios.begin(), ratios.end());
    missed = worst < 0.9;
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    std::printf(
        "  backup's speed against cp && sync, min/median/max: %.2f / %.2f / %.2f x   "
        "goal >= 0.9x in every run%s\n",
        sorted.front(), Median(ratios), sorted.back(), missed ? "   GOAL MISSED" : "");
    std::printf("  (cp alone, its files still in memory: median %.3f s)\n", Median(cp));

    // 2. A second backup that finds 1,000 recordings there already.
    const fs::path many = root / "many";
    fs::create_directories(many);
    std::vector<std::string> manyFiles;
    for (int i = 0; i < 1000; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "%08d20250506%06d.wmv", i, i);
        manyFiles.push_back((many / name).string());
        MakeFile(manyFiles.back(), 4096, i);
    }
    Fresh(target);
    const double first = Backup(manyFiles, target);
    std::vector<double> again;
    for (int r = 0; r < runs; ++r)
        again.push_back(Backup(manyFiles, target));
    std::printf("backup of 1000 small files: first %.3f s, again (all present) median %.3f s\n",
                first, Median(again));

    // 3. The list rebuild over real recordings with memo tags, ten to a folder.
    const fs::path save = root / "save";
    const fs::path model = root / "model.wmv";
    if (!IndexedFrames::Write(model.string(), cv::Size(320, 240), 60) ||
        !WriteMemoTag(model.string(), "めまい 右向き")) {
        std::fprintf(stderr, "could not make the model recording\n");
        return 1;
    }
    for (int i = 0; i < recordings; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "%08d20250506%06d.wmv", i, i);
        const fs::path folder = save / ("day" + std::to_string(i % 10));
        fs::create_directories(folder);
        fs::copy_file(model, folder / name);
    }
    std::system("sync");
    std::vector<double> rebuild;
    int seenWhileRunning = 0;
    for (int r = 0; r < std::min(runs, 3); ++r) {
        ListRebuildJob job([](const std::string& path) { return ListedDurationText(path); },
                           [](const std::string& path) {
                               std::string memo;
                               ReadMemoTag(path, memo);
                               return memo;
                           });
        QElapsedTimer t;
        t.start();
        job.Start(save, root / kListFileName);
        std::vector<int> counts;
        while (!job.Done()) {
            counts.push_back(job.Count());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        job.Wait();
        rebuild.push_back(Seconds(t));
        seenWhileRunning = static_cast<int>(
            std::count_if(counts.begin(), counts.end(), [](int c) { return c > 0; }));
        ListFileContent content;
        ReadListFile(root / kListFileName, content);
        if (static_cast<int>(content.entries.size()) != recordings ||
            content.entries.front().memo != "めまい 右向き" ||
            content.entries.front().duration != " 02s")
            std::fprintf(stderr, "rebuild listed %zu entries, first %s / %s\n",
                         content.entries.size(), content.entries.front().memo.c_str(),
                         content.entries.front().duration.c_str());
    }
    std::printf(
        "rebuild of %d recordings: median %.2f s, %.2f ms a file, %u cores; "
        "%d counts seen while it ran (every 200 ms)\n",
        recordings, Median(rebuild), Median(rebuild) * 1000 / recordings,
        std::thread::hardware_concurrency(), seenWhileRunning);
    fs::remove_all(root);
    std::printf("%s\n", missed ? "GOAL MISSED" : "all goals met");
    return 0;
}
