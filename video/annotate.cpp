// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/annotate.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>

#include "settings/settings.h"

// Only the height is compared, so a frame of the capture height but another width is left as it
// is. For a 320x240 frame and a 640x480 capture, fx and fy are both 2 and the frame becomes
// 640x480. An empty frame or a target size that is not positive returns early, which keeps the
// divisions below away from zero.
void ScaleToCapture(cv::Mat& frame, int width, int height) {
    if (frame.rows == height || frame.cols == 0 || width <= 0 || height <= 0)
        return;
    const double fx = static_cast<double>(width) / frame.cols;
    const double fy = static_cast<double>(height) / frame.rows;
    cv::resize(frame, frame, cv::Size(width, height), fx, fy, cv::INTER_LINEAR);
}

// The capture size is read at each call, so a change to it applies from the next frame on.
void ScaleToCapture(cv::Mat& frame) {
    ScaleToCapture(frame, g_captureWidth.load(), g_captureHeight.load());
}

// With fewer than three rows, no row has a neighbour on both sides.
void DeinterlaceRows(cv::Mat& frame) {
    if (frame.rows < 3)
        return;
    // The work is done byte by byte over the row, so every channel of every pixel is averaged
    // alike. The row pointers are taken one by one, which follows the frame's row step.
    const std::size_t bytes = static_cast<std::size_t>(frame.cols) * frame.elemSize();
    // Only odd rows that have a row below are changed. In a 5-row frame these are rows 1 and 3; in
    // a 4-row frame only row 1, and the last row keeps its data. The rows that are read are even
    // and never written, so the order of the loop does not matter. Neighbours of 200 and 101 give
    // 301 >> 1 = 150.
    for (int y = 1; y <= frame.rows - 2; y += 2) {
        const unsigned char* above = frame.ptr<unsigned char>(y - 1);
        const unsigned char* below = frame.ptr<unsigned char>(y + 1);
        unsigned char* row = frame.ptr<unsigned char>(y);
        for (std::size_t b = 0; b < bytes; ++b)
            row[b] = static_cast<unsigned char>((above[b] + below[b]) >> 1);
    }
}

// The ID is padded with zeros to eight digits: 42 gives "ID:00000042".
std::string IdCaptionText(int id) {
    char text[100];
    std::snprintf(text, sizeof text, "ID:%08d", id);
    return text;
}

// std::tm counts years from 1900 and months from 0, hence the offsets.
std::string DateCaptionText(const std::tm& local) {
    char text[64];
    std::snprintf(text, sizeof text, "%i/%02i/%02i %02i:%02i:%02i", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// For a 640x480 size, the date box covers x 385 to 640 and y 460 to 480, with the text's baseline
// at y 477. The ID box covers x 0 to 142 of the same rows. The places come from width and height,
// not from the frame's own size.
void DrawCaptions(cv::Mat& frame, bool writeDate, bool writeId, const std::string& idText,
                  const std::tm& local, int width, int height) {
    const int w = width;
    const int h = height;
    const cv::Scalar white(255, 255, 255, 0);
    const cv::Scalar black(0, 0, 0, 0);
    if (writeDate) {
        cv::rectangle(frame, cv::Point(w, h - 20), cv::Point(w - 255, h), white, -1, cv::LINE_AA,
                      0);
        cv::putText(frame, DateCaptionText(local), cv::Point(w - 253, h - 3),
                    cv::FONT_HERSHEY_SIMPLEX, 0.7, black, 1, cv::LINE_AA, false);
    }
    if (writeId) {
        cv::rectangle(frame, cv::Point(142, h - 20), cv::Point(0, h), white, -1, cv::LINE_AA, 0);
        cv::putText(frame, idText, cv::Point(2, h - 3), cv::FONT_HERSHEY_SIMPLEX, 0.7, black, 1,
                    cv::LINE_AA, false);
    }
}

// The settings are asked at each call, so turning a caption on or off shows on the next frame. The
// date is the local time of the call.
void DrawCaptions(cv::Mat& frame, const std::string& idText, int width, int height) {
    DrawCaptions(frame, g_settings.Contains(kSlotWriteDate, "1"),
                 g_settings.Contains(kSlotWriteId, "1"), idText, LocalTime(std::time(nullptr)),
                 width, height);
}

// localtime_r fills the caller's struct, not one shared between calls.
std::tm LocalTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// ID 42 gives "00000042", then the four-digit year, then two digits each for month, day, hour,
// minute and second, then ".wmv".
std::string RecordingFileName(int id, const std::tm& local) {
    char name[64];
    std::snprintf(name, sizeof name, "%08d%i%02i%02i%02i%02i%02i.wmv", id, local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

// Only an empty save folder selects the start folder's subfolder.
std::string MakeRecordingPath(const std::string& saveFolder, const std::string& startFolder, int id,
                              const std::tm& local) {
    if (!saveFolder.empty())
        return saveFolder + "/" + RecordingFileName(id, local);
    return startFolder + "/gazou/" + RecordingFileName(id, local);
}

std::string UnusedRecordingPath(const std::string& saveFolder, const std::string& startFolder,
                                int id, std::time_t start) {
    std::string path = MakeRecordingPath(saveFolder, startFolder, id, LocalTime(start));
    // Bounded: a folder never holds an hour of names of one ID taken second by second.
    for (int i = 1; i <= 3600; ++i) {
        // This form of exists does not throw. An error makes it return false, which ends the
        // search with the current path.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            break;
        // Each retry uses the start time plus i seconds. If the name at the start second is taken
        // and the next second's name is free, that next name is returned.
        path = MakeRecordingPath(saveFolder, startFolder, id, LocalTime(start + i));
    }
    return path;
}
