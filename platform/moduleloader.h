// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// The program's own shared modules are looked for in a fixed place beside the program (the
// installed library folder, relative to the executable) and then in the build tree the program
// came from; never on a search path that the environment could redirect.
std::vector<std::string> ProgramModuleCandidates(const std::string& fileName);

// Loads the module with dlopen (lazy binding, local symbols). Returns the handle, or null with
// the reason in error (every place tried, and what the loader said). A loaded module is never
// unloaded.
void* OpenProgramModule(const std::string& fileName, std::string& error);
