// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <string>

// A fresh temporary folder made the current directory for the lifetime of the object, so every
// case starts in an empty start folder; the previous directory comes back afterwards.
class TestFolder {
public:
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    std::filesystem::path Path() const;
    std::filesystem::path File(const std::string& name) const { return Path() / name; }
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;

private:
    QTemporaryDir m_dir;
    std::filesystem::path m_previous;
};
