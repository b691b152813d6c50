#include "headpose/sensorreaders.h"

std::array<int, 9> g_comPorts{};
std::array<std::string, 10> g_comNames{};

void EnumerateComPorts() {
    g_comPorts.fill(0);
}

void StopAndJoinSensorReaders() {}
