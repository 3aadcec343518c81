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

// Writes `text` to `path`, creating parent folders.
void WriteFile(const std::filesystem::path& path, const std::string& text);

}  // namespace pgr::test
