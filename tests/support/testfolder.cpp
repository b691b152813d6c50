// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testfolder.h"

#include <fstream>
#include <iterator>

// m_dir is declared before m_previous, so the temporary folder already exists when the body
// switches into it, and the directory saved is the one that was current before that switch.
TestFolder::TestFolder() : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(Path());
}

TestFolder::~TestFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed return from throwing out of the destructor; m_dir is
    // destroyed after this body and removes the folder once it is no longer current.
    std::filesystem::current_path(m_previous, ec);
}

std::filesystem::path TestFolder::Path() const {
    return std::filesystem::path(m_dir.path().toStdString());
}

void TestFolder::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(File(name), std::ios::binary);
    out << bytes;
}

std::string TestFolder::Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
