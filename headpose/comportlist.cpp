// SPDX-License-Identifier: GPL-3.0-or-later
#include "headpose/comportlist.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <functional>

#include "platform/scan.h"
#include "platform/serialports.h"
#include "settings/settings.h"

std::string ComPortLabel(int number, std::string_view device, std::string_view description) {
    // For example "COM3( ttyUSB0 ?)" when the description is empty.
    std::string label = "COM" + std::to_string(number) + "( " + std::string(device) + " " +
                        std::string(description.empty() ? "?" : description) + ")";
    // The labels keep the 255-byte limit of the menu texts they become.
    if (label.size() > 255) {
        std::size_t cut = 254;
        // The cut starts at 254 and steps back over UTF-8 continuation bytes, so it never splits a
        // character. The ')' added after it keeps the label at 255 bytes or less.
        while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80)
            --cut;
        label.resize(cut);
        label += ')';
    }
    return label;
}

ComPortList ComPortTables(const std::vector<DiscoveredPort>& found) {
    ComPortList list;
    std::vector<int> numbers;
    for (const DiscoveredPort& p : found) {
        // Keeps each number in 1..kMaxComNumber once, however many devices report it.
        if (p.number >= 1 && p.number <= kMaxComNumber &&
            std::find(numbers.begin(), numbers.end(), p.number) == numbers.end())
            numbers.push_back(p.number);
    }
    // Sorting in descending order and then truncating to the nine slots keeps the highest nine
    // numbers.
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    if (numbers.size() > list.ports.size())
        numbers.resize(list.ports.size());
    std::copy(numbers.begin(), numbers.end(), list.ports.begin());

    std::size_t next = 0;
    for (const DiscoveredPort& p : found) {
        const auto kept = std::find(numbers.begin(), numbers.end(), p.number);
        if (kept == numbers.end())
            continue;
        // Erasing the number means a later device with the same number gets no label, so the first
        // one discovered keeps it.
        numbers.erase(kept);  // one label per number
        if (next < list.names.size())
            list.names[next++] = p.label;
    }
    return list;
}

ComPortList ListComPorts() {
    std::vector<DiscoveredPort> found;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const std::string device = info.portName().toStdString();
        const int number = ComNumberForDevice(device);
        if (number == 0)
            continue;  // a device without a COM number cannot be chosen in the settings
        found.push_back({number, ComPortLabel(number, device, info.description().toStdString())});
    }
    return ComPortTables(found);
}

void ChooseStartupComPort(const ComPortList& list) {
    const int mode = g_settings.ScanInt(kSlotSensorMode, -1);
    // Modes 1 and 2 are the serial gyros, as StartChosenReader reads them.
    if (mode != 1 && mode != 2)
        return;
    const auto configured = ScanInt(g_settings.Text(kSlotComPort));
    for (const int port : list.ports) {
        if (port == 0)
            break;
        if (configured && *configured == port)
            return;
    }
    // Reached when the configured text holds none of the listed numbers. With nothing listed,
    // ports[0] is 0.
    g_settings.SetInt(kSlotComPort, list.ports[0]);
}
