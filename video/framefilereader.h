// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "video/videoio.h"

// The video module's FrameFileReader, on FFmpeg's libraries directly.
FrameFileReader* NewAvFrameFileReader();
