// The control library loaded by class id, called by name as a container calls it: the
// session members' refusals before and after Open, and the support log, which only a
// desktop container may have written and which never goes through a link.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "container/test_container.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/ui/window.h"
#include "products/control/module/sabrel_module.h"
#include "support/test_env.h"

namespace {

using namespace pgr::testcontainer;
using QRavix::Module::LibraryIds;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SessionMembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllRegisterServer"), S_OK);
    ASSERT_EQ(container_.Create(LibraryIds().clsid), S_OK) << pgr::com::LastActivationError();
    window_ = CreateWindowExW(0, u"Static", u"Container", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    container_.Release();
    if (window_ != nullptr) DestroyWindow(window_);
    CallExport(SABREL_LIBRARY, "DllUnregisterServer");
    CoUninitialize();
  }
  DISPID Id(const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(container_.IdOf(name, &id), S_OK) << "no member named so";
    return id;
  }
  LONG CallLong(const char16_t* name, std::vector<VARIANT> args) {
    VARIANT result{};
    EXPECT_EQ(container_.Call(Id(name), std::move(args), &result), S_OK);
    return result.vt == VT_I4 ? result.lVal : -1;
  }
  HRESULT SaveSupportLog(const fs::path& file, std::u16string_view lines) {
    return container_.Call(Id(u"SaveSupportLog"), {TextArg(file.u16string()), TextArg(lines)},
                           nullptr);
  }

  TestContainer container_;
  HWND window_ = nullptr;
};

TEST_F(SessionMembersTest, SessionMembersRefuseBeforeOpenAndUnknownTypesAfter) {
  ASSERT_EQ(container_.UseDesktopSite(window_), S_OK);
  EXPECT_EQ(CallLong(u"BeginSession", {LongArg(1)}), 4099);
  EXPECT_EQ(CallLong(u"BeginSession", {LongArg(9)}), 4099) << "the open test comes first";
  EXPECT_EQ(CallLong(u"EndSession", {LongArg(2)}), 4099);
  EXPECT_EQ(CallLong(u"SendLoginPassword", {TextArg(u"pw")}), 4099);
  EXPECT_EQ(CallLong(u"SendLoginPelgar", {TextArg(u"i"), TextArg(u"p"), TextArg(u"")}), 1);
  ASSERT_EQ(CallLong(u"Open", {}), 0);
  for (LONG type : {0, 6, -1}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(CallLong(u"BeginSession", {LongArg(type)}), 4097);
    EXPECT_EQ(CallLong(u"EndSession", {LongArg(type)}), 4097);
  }
  EXPECT_EQ(CallLong(u"SendCurrentUserLoginWindows", {}), 4103);
  EXPECT_EQ(CallLong(u"SendCurrentUserLoginWindows2FA", {TextArg(u"123")}), 4103);
  EXPECT_EQ(CallLong(u"Close", {}), 0);
}

TEST_F(SessionMembersTest, TheSupportLogIsSavedForADesktopContainerOnly) {
  ASSERT_EQ(container_.UseDesktopSite(window_), S_OK);
  // The engine keeps the log while a control is open.
  ASSERT_EQ(CallLong(u"Open", {}), 0);
  const fs::path folder = pgr::test::TestHome() / "support-logs";
  fs::create_directories(folder);
  const fs::path saved = folder / "support.txt";
  ASSERT_EQ(SaveSupportLog(saved, u"\r\nfrom the container %s %n"), S_OK);
  EXPECT_NE(ReadAll(saved).find("from the container %s %n"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(lstat(saved.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const fs::path target = folder / "elsewhere.txt";
  pgr::test::WriteFile(target, "untouched");
  const fs::path link = folder / "link.txt";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(SaveSupportLog(link, u"\r\nline"), E_FAIL);
  EXPECT_EQ(ReadAll(target), "untouched");
  EXPECT_EQ(CallLong(u"Close", {}), 0);
}

TEST_F(SessionMembersTest, APageMayNotHaveTheSupportLogWritten) {
  ASSERT_EQ(container_.UseScriptingSite(u"https://pages.example/control.html"), S_OK);
  const fs::path file = pgr::test::TestHome() / "from-a-page.txt";
  EXPECT_EQ(SaveSupportLog(file, u"\r\nline"), E_ACCESSDENIED);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
