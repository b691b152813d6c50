// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the tag module that answers as the current folder's "fake.conf" tells it
// ("<version> <type> <save code>", hexadecimal) and writes every call to "calls.log", so the
// tests see what the program asked of it.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
struct Conf {
    std::uint32_t version = 0x243;
    std::uint32_t type = 5;
    std::uint32_t saveCode = 0;
};

Conf ReadConf() {
    Conf conf;
    std::ifstream in("fake.conf");
    in >> std::hex >> conf.version >> conf.type >> conf.saveCode;
    return conf;
}

void Log(const std::string& line) {
    std::ofstream("calls.log", std::ios::app) << line << '\n';
}

std::string g_value = "fake memo";
}  // namespace

#ifdef FAKE_WITH_VERSION
FAKE_EXPORT std::uint32_t mp3infp_GetVer() {
    return ReadConf().version;
}
#endif

FAKE_EXPORT std::uint32_t mp3infp_Load(void*, const char* path) {
    Log(std::string("load ") + path);
    return 0;
}

FAKE_EXPORT std::uint32_t mp3infp_GetType() {
    return ReadConf().type;
}

FAKE_EXPORT int mp3infp_GetValue(const char* name, char** text) {
    Log(std::string("get ") + name);
    *text = g_value.data();
    return 1;
}

FAKE_EXPORT std::uint32_t mp3infp_SetValue(const char* name, const char* text) {
    Log(std::string("set ") + name + "=" + text);
    return 0;
}

FAKE_EXPORT std::uint32_t mp3infp_Save(const char* path) {
    Log(std::string("save ") + path);
    return ReadConf().saveCode;
}
