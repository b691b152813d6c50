// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Control and bitmap numbers of the main dialog (102). They are part of the program's identity:
// every control's objectName is its number, and tests and the menu tables find it by that.
namespace ctl {
// Main dialog (102) controls.
inline constexpr int kOk = 1;
inline constexpr int kQuit = 2;
inline constexpr int kRecord = 1000;
inline constexpr int kAllList = 1001;
inline constexpr int kResetR = 1002;
inline constexpr int kResetHead = 1004;
inline constexpr int kIdListButton = 1005;
inline constexpr int kStop = 1007;
inline constexpr int kErase = 1009;
inline constexpr int kSetId = 1012;
inline constexpr int kChangeId = 1013;
inline constexpr int kMemo = 1014;
inline constexpr int kSave = 1016;
inline constexpr int kBackup = 1018;
inline constexpr int kBackupFolder = 1020;
inline constexpr int kMenu = 1021;
inline constexpr int kTrim = 1028;
inline constexpr int kSensorPanel = 1029;
inline constexpr int kCaptionStrip = 1030;
inline constexpr int kIdList = 1032;
inline constexpr int kRefList = 1033;
inline constexpr int kAllListView = 1034;
inline constexpr int kSeekBarArea = 1038;
inline constexpr int kCurrentIdPanel = 1041;
inline constexpr int kCountPanel = 1045;
}  // namespace ctl

namespace bmp {
inline constexpr int kErase = 130;
inline constexpr int kAllList = 131;
inline constexpr int kChangeId = 132;
inline constexpr int kIdList = 133;
inline constexpr int kQuit = 134;
inline constexpr int kResetHeadSensor = 135;
inline constexpr int kMemo = 136;
inline constexpr int kSetId = 137;
inline constexpr int kResetR = 138;
inline constexpr int kStartCapture = 139;
inline constexpr int kStop = 140;
inline constexpr int kTrim = 141;
inline constexpr int kGlyphs = 146;
inline constexpr int kRecord = 150;
inline constexpr int kBackup = 159;
inline constexpr int kSave = 161;
inline constexpr int kBackupFolder = 162;
inline constexpr int kMenu = 163;
inline constexpr int kResetHeadManual = 173;
}  // namespace bmp
