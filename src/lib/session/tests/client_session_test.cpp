// The client session: its settings and records, the open with its name search, the events
// it turns into login requests and its close with bounded waits.

#include <gtest/gtest.h>

#include "client_test_support.h"

// The security-package continuation belongs to the login senders; these tests only see
// the session hand it the Host's token (recorded by the test session).
__attribute__((weak)) DWORD KxSessionSingleClient::ContinueSspi(const BYTE*, DWORD) { return 1; }

namespace pgr::session_test {
namespace {

}  // namespace
}  // namespace pgr::session_test
