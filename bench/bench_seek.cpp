// Seek bar figures: showing exactly frame k of a long recording, for random k, and for a bar
// dragged slowly forward.
//   bench_seek [minutes] [seeks] [file]   a 1280x720 30 fps recording of that length (default
//   10), that many random seeks (default 300); with a file, the recording is kept there and
//   reused by the next run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/indexedframes.h"
#include "video/recordingreader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

void Report(const char* what, std::vector<double> ms, int wrong) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s: %zu seeks, median %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms, wrong %d\n",
                what, ms.size(), ms[ms.size() / 2], ms[ms.size() * 90 / 100],
                ms[ms.size() * 99 / 100], ms.back(), wrong);
}

void Seeks(RecordingReader& reader, const std::vector<int>& targets, const char* what) {
    cv::Mat frame;
    std::vector<double> ms;
    int wrong = 0;
    for (int k : targets) {
        const auto t0 = Clock::now();
        const bool read = reader.ReadFrame(k, frame);
        ms.push_back(Ms(t0));
        if (!read || IndexedFrames::Decode(frame) != k)
            ++wrong;
    }
    Report(what, ms, wrong);
}
}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int seeks = argc > 2 ? std::atoi(argv[2]) : 300;
    const cv::Size size(1280, 720);
    const int count = static_cast<int>(minutes * 60 * 30);
    const fs::path folder = fs::temp_directory_path() / "kiravo-bench-seek";
    const bool keep = argc > 3;
    const std::string path = keep ? argv[3] : (folder / "long.wmv").string();

    RecordingReader reader;
    if (!reader.Open(path) || reader.FrameCount() != count) {
        fs::create_directories(folder);
        const auto t0 = Clock::now();
        if (!IndexedFrames::Write(path, size, count)) {
            std::printf("cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("wrote %d frames %dx%d in %.1f s\n", count, size.width, size.height,
                    Ms(t0) / 1000);
    }
    auto t0 = Clock::now();
    if (!reader.Open(path)) {
        std::printf("%s\n", reader.Error().c_str());
        return 1;
    }
    std::printf("open %.1f ms, %d frames at %.0f fps\n", Ms(t0), reader.FrameCount(), reader.Fps());

    std::mt19937 random(1);
    std::uniform_int_distribution<int> anyFrame(0, count - 1);
    std::vector<int> targets(static_cast<std::size_t>(seeks));
    for (int& k : targets)
        k = anyFrame(random);
    Seeks(reader, targets, "random frame");

    // A hold on the bar moved a pixel at a time: a 640-pixel bar steps N/640 frames.
    targets.clear();
    const int start = anyFrame(random) / 2;
    for (int p = 0; p < seeks; ++p)
        targets.push_back(std::min(count - 1, start + p * count / 640));
    Seeks(reader, targets, "bar dragged forward pixel by pixel");

    reader.Close();
    if (!keep)
        fs::remove_all(folder);
    return 0;
}
