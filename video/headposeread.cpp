/*
 * Reads the shared head pose as the head figure's four-component quaternion.
 */
#include "video/headmodel.h"

#include "headpose/headpose.h"

FigurePose ReadHeadPose() {
    const Quaternion q = g_headPose.Load();
    return {q.w, q.x, q.y, q.z};
}
