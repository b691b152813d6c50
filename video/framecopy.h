// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "video/videoio.h"

// The module's side of CopyVideoFrames: FFmpeg's decoder straight into the program's writer.
FrameCopyResult CopyFramesInYuv(const FrameCopyRequest& request);
