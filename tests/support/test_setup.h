#pragma once

namespace pgr::test {

// Gives the process a private HOME, XDG folders and run-time folder, and pins the locale.
// Called once by each test main before the first test.
void SetUpTestProcess();

}  // namespace pgr::test
