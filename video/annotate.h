// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>
#include <string>

namespace cv {
class Mat;
}

// Scales a frame whose height differs from the capture height to exactly width x height
// (linear); a frame that already has that height, or an empty frame, stays as delivered.
void ScaleToCapture(cv::Mat& frame, int width, int height);
// The same with the capture size of the settings.
void ScaleToCapture(cv::Mat& frame);

// The interlace filter: every odd row between two rows becomes the average of its neighbours.
void DeinterlaceRows(cv::Mat& frame);

// "ID:%08d" of the patient ID, the text of the ID caption.
std::string IdCaptionText(int id);
// "%i/%02i/%02i %02i:%02i:%02i" of a local time, the text of the date caption.
std::string DateCaptionText(const std::tm& local);

// Burns the date caption (bottom right) and the ID caption (bottom left) into the frame, each in
// a white box, when asked for. The places are those of a width x height frame (the capture size).
void DrawCaptions(cv::Mat& frame, bool writeDate, bool writeId, const std::string& idText,
                  const std::tm& local, int width, int height);
// The same with the on-off settings, the given ID text and the local time now.
void DrawCaptions(cv::Mat& frame, const std::string& idText, int width, int height);

// The 26-character file name of a recording: the ID in 8 digits, the start time in 14, ".wmv".
std::string RecordingFileName(int id, const std::tm& local);
// The full path of a recording: in the save folder, or in "gazou" of the start folder when no
// save folder is set.
std::string MakeRecordingPath(const std::string& saveFolder, const std::string& startFolder, int id,
                              const std::tm& local);
// The path for a recording started at the given time; when a file of that name exists (a second
// recording of the same ID in the same second) the time moves on by a second until the name is
// free, so no recording overwrites another.
std::string UnusedRecordingPath(const std::string& saveFolder, const std::string& startFolder,
                                int id, std::time_t start);

std::tm LocalTime(std::time_t t);
