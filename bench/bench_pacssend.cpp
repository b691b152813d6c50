// SPDX-License-Identifier: GPL-3.0-or-later
// Sending to a PACS through the outbox, against DCMTK's storescu in the same run.
//   bench_pacssend [--objects N] [--megabytes M] [--runs R]
// Both send the same N objects of M MB each (Secondary Capture, as a converted recording's size)
// to the same Orthanc, started on 127.0.0.1 for the bench; Orthanc is emptied before each send.
// The outbox's time counts what its sending does: the jobs on disk, one association for the jobs
// due together, the C-STOREs, the C-FIND that confirms them and the jobs' removal; the conversion
// (timed by its own benchmark) is a hard link of the object made beforehand. Goal: the outbox's
// throughput at least 80 % of storescu's (median of the runs).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pacs/sendfiles.h"
#include "peerprocess.h"
#include "support/orthancpeer.h"
#include "support/testobjects.h"

namespace fs = std::filesystem;

namespace {
constexpr double kGoal = 0.80;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool Empty(const OrthancPeer& pacs) {
    for (const QJsonValue& patient : pacs.GetJson("/patients").array())
        if (!pacs.Delete("/patients/" + patient.toString()))
            return false;
    return pacs.InstanceCount() == 0;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int objects = 12;
    int megabytes = 4;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--objects"))
            objects = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--megabytes"))
            megabytes = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
    }
    QTemporaryDir work(QDir::tempPath() + "/bench_pacssend-XXXXXX");
    const fs::path root = work.path().toStdString();
    OrthancPeer pacs(work.path() + "/orthanc");
    if (!pacs.Start()) {
        std::fprintf(stderr, "Orthanc: %s\n", qPrintable(pacs.Error()));
        return 1;
    }
    fs::create_directories(root / "sources");
    std::vector<fs::path> files;
    for (int i = 0; i < objects; ++i) {
        const fs::path source = MakeTestRecording(root / "sources", "55555555", i,
                                                  static_cast<std::size_t>(megabytes) << 20);
        const fs::path out = root / "objects" / std::to_string(i);
        fs::create_directories(out);
        const DicomObjectResult made = WriteTestImageObject(source, out);
        if (!made.error.empty())
            return 1;
        files.push_back(made.files.at(0));
    }
    const double totalMb = static_cast<double>(objects) * megabytes;
    const std::string port = std::to_string(pacs.DicomPort());
    // The "conversion" of an object already made is its link into the job's folder.
    const ConvertToDicom copy = [](const fs::path& source, const fs::path& outDir,
                                   const ConversionProgress&) {
        DicomObjectResult result;
        std::error_code ec;
        fs::create_hard_link(source, outDir / "object.dcm", ec);
        if (ec)
            result.error = ec.message();
        else
            result.files.push_back(outDir / "object.dcm");
        return result;
    };

    std::printf("sending %d objects of %d MB to Orthanc on 127.0.0.1:%s, %d runs\n", objects,
                megabytes, port.c_str(), runs);
    std::vector<double> ratios, storescuRates, outboxRates;
    for (int run = 0; run < runs; ++run) {
        if (!Empty(pacs))
            return 1;
        std::vector<std::string> args = {"storescu", "-aet",      "KIRAVO", "-aec",
                                         "ORTHANC",  "127.0.0.1", port};
        for (const fs::path& file : files)
            args.push_back(file.string());
        const PeerRun peer = RunPeer(args);
        if (!peer.ran || pacs.InstanceCount() != objects) {
            std::fprintf(stderr, "storescu failed\n");
            return 1;
        }
        if (!Empty(pacs))
            return 1;
        const fs::path outbox = root / ("outbox" + std::to_string(run));
        QElapsedTimer timer;
        timer.start();
        const SendFilesResult result = SendFilesThroughOutbox(
            files, outbox, {"ORTHANC", "127.0.0.1", pacs.DicomPort(), "KIRAVO"}, copy,
            std::chrono::minutes(5));
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!result.AllConfirmed() || pacs.InstanceCount() != objects) {
            std::fprintf(stderr, "the outbox did not deliver every object\n");
            return 1;
        }
        storescuRates.push_back(totalMb / peer.seconds);
        outboxRates.push_back(totalMb / seconds);
        ratios.push_back(peer.seconds / seconds);
        std::printf("run %d: storescu %.2f s (%.1f MB/s), outbox %.2f s (%.1f MB/s), %.0f %%\n",
                    run + 1, peer.seconds, storescuRates.back(), seconds, outboxRates.back(),
                    100 * ratios.back());
    }
    std::printf(
        "outbox / storescu throughput: min %.0f %%, median %.0f %%, max %.0f %% "
        "(goal >= %.0f %%)\n",
        100 * *std::min_element(ratios.begin(), ratios.end()), 100 * Median(ratios),
        100 * *std::max_element(ratios.begin(), ratios.end()), 100 * kGoal);
    if (Median(ratios) < kGoal)
        std::printf("GOAL MISSED\n");
    return 0;
}
