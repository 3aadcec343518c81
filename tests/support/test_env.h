#pragma once
// Test machinery shared by every test program.

#include <filesystem>
#include <functional>
#include <string>

namespace pgr::test {

// The private folder this test process got as its HOME; the XDG folders lie below it.
const std::filesystem::path& TestHome();

// Runs `body` in a forked child that has dropped to an unprivileged user (CI runs as
// root, which hides file modes and memory-lock limits). Returns the child's exit code,
// or -1 when it died from a signal. The child exits with whatever `body` returns.
int RunAsUnprivileged(const std::function<int()>& body);

// The source tree's root and the build tree's root, found at run time from the test
// program's own path (the build tree holds CMakeCache.txt, which names the source tree),
// so that no object file carries a clone's absolute path and the compiler cache serves
// every clone alike. Throws std::runtime_error when the program runs outside a build tree.
const std::filesystem::path& SourceRoot();
const std::filesystem::path& BuildRoot();

// The absolute path of a file the build made, given relative to the build tree (the
// build's test defines name programs and libraries that way). The text lives as long as
// the process.
const char* BuiltFile(const char* relative);

// Writes `text` to `path`, creating parent folders.
void WriteFile(const std::filesystem::path& path, const std::string& text);

}  // namespace pgr::test
