// The connection records: the start values of a new connection record, what a copy of a
// request owns, what a copy of the hosted-service data leaves out, and the logon values
// a record takes from its entry file.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "lib/kx/kx_phonebook_entry.h"
#include "products/winnt/guest/shell/connection_records.h"
#include "support/test_env.h"

namespace connection_records_test {

namespace fs = std::filesystem;

KxString Text(const char* utf8) {
  KxString text;
  text.SetUtf8(utf8);
  return text;
}

std::string Plain(const KxString& text) { return text.GetUtf8() ? text.GetUtf8() : ""; }
std::string Plain(const KxPasswordString& text) {
  return text.IsEmpty() ? "" : Plain(KxString(text.GetWide()));
}

TEST(ConnectionRecord, StartsEmptyWithTheUnreadHostTypeAndTheUsualEndMessage) {
  const TGuestConnectionListItem record;
  const struct {
    const char* field;
    long long value;
    long long expected;
  } cases[] = {
      {"hostType", record.hostType, -1},
      {"endMessageId", record.endMessageId, 20005},
      {"openKinds", record.openKinds, 0},
      {"allowedKinds", record.allowedKinds, 0},
      {"requestedKinds", record.requestedKinds, 0},
      {"inputAssigned", record.inputAssigned, 0},
      {"guestCount", record.guestCount, 0},
      {"commandId", record.commandId, 0},
      {"actionCommandId", record.actionCommandId, 0},
      {"lastError", record.lastError, 0},
      {"closeDeadline", record.closeDeadline, 0},
      {"closing", record.closing, 0},
      {"mainWindowClosing", record.mainWindowClosing, 0},
      {"waitCancel", record.waitCancel, 0},
      {"failureReported", record.failureReported, 0},
      {"startOption", record.startOption, 0},
      {"useCurrentUser", record.useCurrentUser, 0},
      {"authenticationShown", record.authenticationShown, 0},
      {"openedShown", record.openedShown, 0},
      {"request.kinds", record.request.kinds, 0},
      {"request.dataSize", record.request.dataSize, 0},
      {"request.runMode", record.request.runMode, 0},
      {"request.scriptMode", record.request.scriptMode, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.field;
  const void* pointers[] = {record.control,      record.remoteFrame, record.confirmDialog,
                            record.logonDialog,  record.waitWindow,  record.hostedClient.get(),
                            record.entry.get(),  record.request.data};
  for (const void* pointer : pointers) EXPECT_EQ(pointer, nullptr);
  EXPECT_TRUE(record.IsQueued());
  EXPECT_TRUE(record.address.IsEmpty() && record.displayName.IsEmpty() &&
              record.userName.IsEmpty() && record.password.IsEmpty() &&
              record.oneTimePassword.IsEmpty());
}

TEST(ConnectionRecord, OneTimePasswordWinsOverTheStoredOne) {
  TGuestConnectionListItem record;
  record.password.SetUtf8("stored");
  EXPECT_EQ(Plain(record.LogonPassword()), "stored");
  record.oneTimePassword.SetUtf8("once");
  EXPECT_EQ(Plain(record.LogonPassword()), "once");
}

TEST(ConnectionRecord, TakesTheLogonFromItsEntryFile) {
  const fs::path folder = pgr::test::TestHome() / "connection_records";
  fs::create_directories(folder);
  const KxString path = Text((folder / "host.rzp").string().c_str());
  {
    PhonebookEntry written;
    written.Load(static_cast<const KxString*>(nullptr), nullptr, false);
    KxPasswordString secret;
    secret.SetUtf8("s3cret");
    ASSERT_TRUE(written.SetLogin(Text("alice"), secret, Text("CORP"), true));
    ASSERT_TRUE(written.Save(path, false));
  }
  TGuestConnectionListItem record;
  record.entryFile = path;
  ASSERT_TRUE(record.LoadEntry());
  ASSERT_NE(record.entry, nullptr);
  EXPECT_EQ(Plain(record.userName), "alice");
  EXPECT_EQ(Plain(record.password), "s3cret");
  EXPECT_EQ(Plain(record.domain), "CORP");
  EXPECT_EQ(record.useCurrentUser, 1);

  // A record whose entry file is missing keeps an entry object and no logon.
  TGuestConnectionListItem missing;
  missing.entryFile = Text((folder / "absent.rzp").string().c_str());
  EXPECT_FALSE(missing.LoadEntry());
  EXPECT_TRUE(missing.userName.IsEmpty());
  EXPECT_TRUE(missing.password.IsEmpty());
}

TEST(ConnectRequest, DefaultAndScriptConstructorsSetTheirFields) {
  const ConnectRequest plain;
  EXPECT_EQ(plain.scriptMode, -1);
  EXPECT_EQ(plain.data, nullptr);
  const ConnectRequest script(CString("C:\\run.rzs"), 2);
  EXPECT_EQ(script.scriptPath, CString("C:\\run.rzs"));
  EXPECT_EQ(script.scriptMode, 2);
  EXPECT_EQ(script.kinds, 0u);
  EXPECT_EQ(script.dataSize, 0u);
}

TEST(ConnectRequest, CopiesOwnTheirDataAndAnEmptyOneHasNone) {
  ConnectRequest source;
  source.kinds = 0x40;
  source.messagePath = CString("/tmp/msg");
  source.programPath = CString("notepad.exe");
  source.parameters = CString("/p");
  source.runMode = 3;
  source.scriptPath = CString("a.rzs");
  source.scriptMode = 1;

  ConnectRequest empty(source);
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.dataSize, 0u);

  const char message[] = "hello";
  ASSERT_TRUE(source.SetData(message, sizeof message));
  ConnectRequest assigned;
  assigned = source;
  ConnectRequest constructed(source);
  const ConnectRequest* copies[] = {&assigned, &constructed};
  for (const ConnectRequest* copy : copies) {
    EXPECT_EQ(copy->kinds, 0x40u);
    EXPECT_EQ(copy->messagePath, CString("/tmp/msg"));
    EXPECT_EQ(copy->programPath, CString("notepad.exe"));
    EXPECT_EQ(copy->parameters, CString("/p"));
    EXPECT_EQ(copy->runMode, 3u);
    EXPECT_EQ(copy->scriptPath, CString("a.rzs"));
    EXPECT_EQ(copy->scriptMode, 1);
    ASSERT_EQ(copy->dataSize, sizeof message);
    ASSERT_NE(copy->data, nullptr);
    EXPECT_NE(copy->data, source.data);
    EXPECT_EQ(std::memcmp(copy->data, message, sizeof message), 0);
  }

  // The copies outlive the source's buffer; assigning an empty request drops the data.
  source.FreeData();
  EXPECT_EQ(std::memcmp(assigned.data, message, sizeof message), 0);
  assigned = ConnectRequest();
  EXPECT_EQ(assigned.data, nullptr);
  EXPECT_EQ(assigned.dataSize, 0u);

  // Assigning a request to itself keeps its buffer.
  ConnectRequest& same = constructed;
  constructed = same;
  ASSERT_NE(constructed.data, nullptr);
  EXPECT_EQ(std::memcmp(constructed.data, message, sizeof message), 0);
}

TEST(NimbaraConnectInfo, CopiesTheKindAndTextsButNotValidity) {
  NimbaraConnectInfo source;
  source.valid = 1;
  source.kind = 2;
  source.user = Text("user");
  source.domain = Text("domain");
  source.serviceAddress = Text("https://service");
  source.sessionId = Text("sid");
  NimbaraConnectInfo assigned;
  assigned = source;
  const NimbaraConnectInfo constructed(source);
  const NimbaraConnectInfo* copies[] = {&assigned, &constructed};
  for (const NimbaraConnectInfo* copy : copies) {
    EXPECT_EQ(copy->valid, 0);
    EXPECT_EQ(copy->kind, 2);
    EXPECT_EQ(Plain(copy->user), "user");
    EXPECT_EQ(Plain(copy->domain), "domain");
    EXPECT_EQ(Plain(copy->serviceAddress), "https://service");
    EXPECT_EQ(Plain(copy->sessionId), "sid");
  }
}

}  // namespace connection_records_test
