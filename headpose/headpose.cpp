#include "headpose/headpose.h"

#include <mutex>

namespace {
std::mutex g_axisMapMutex;  // guards g_axisMap: replaced by the UI thread, read by the readers
std::string g_axisMap = "2+,3-,1-";
}  // namespace

std::string AxisMapForDirection(int k) {
    switch (k) {
        case 1:
            return "1+,3-,2+";
        case 2:
            return "2+,3-,1-";
        case 3:
            return "2-,3-,1+";
        case 4:
            return "1-,3-,2-";
        case 5:
            return "1-,3+,2+";
        case 6:
            return "2-,3+,1-";
        case 7:
            return "2+,3+,1+";
        default:
            return "1+,3+,2-";
    }
}

void SetAxisMap(const std::string& map) {
    std::lock_guard lock(g_axisMapMutex);
    g_axisMap = map;
}

std::string AxisMap() {
    std::lock_guard lock(g_axisMapMutex);
    return g_axisMap;
}
