// Remote management over JSON through a real remote-control session with the test Host in
// its management role: every key of the face, each list read to its end by its own paging
// rule, an event-log backup and a registry export into Guest files, a registry import from a
// file and from text, key events and the command prompt's screens, the failure forms, the
// knobs, and status 2 without a session. Every result is checked against the JSON schema of
// its key (tests/e2e/rm_schemas.json, by Python's jsonschema).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/reader.h>

#include "control_e2e_fixture.h"
#include "lib/rm/json/rm_json_values.h"
#include "platform/com/com_types.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "rm/rm_management.h"
#include "support/rm_paging.h"

namespace pgr::e2e {
namespace {

const char kRmManagedHostScript[] =
    "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTR\n"
    "set timeout ms=60000\n"
    "expect dispatch code=1 type=6\n"
    "send dispatch answer=1 version=6\n"
    "expect guestinit type=6\n"
    "expect crypt keyed=1\n"
    "send initinfo features=0x80004000 ex=0x80001000 ex2=0x80800000\n";

class RmManagementE2e : public SingleControlE2e {
 protected:
  RmManagementE2e() : SingleControlE2e("rm-management-e2e") {}

  void Begin(const std::string& steps) {
    std::string first;
    ASSERT_TRUE(host_.Start(std::string(kRmManagedHostScript) + steps, &first)) << first;
    control_.rmUiHandled = true;
    LONG result = -1;
    ASSERT_EQ(control_.Open(&result), S_OK);
    ASSERT_EQ(result, 0);
    AimAtHost();
    ASSERT_EQ(control_.Face().Core()->BeginSession(QRavix::SessionType_Rm, &result), S_OK);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(Pump([&] { return Raised("OnRmHostInfo"); })) << "no Host information";
    control_.ClearRaised();
  }
  void End() {
    LONG result = -1;
    ASSERT_EQ(control_.Face().Core()->EndSession(QRavix::SessionType_Rm, &result), S_OK);
    ASSERT_TRUE(Pump([&] { return Status() == 0; }));
    ASSERT_EQ(control_.Close(&result), S_OK);
    EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
    CheckSchemas();
  }
  LONG Invoke(LONG snapin, LONG operation, const std::string& parameters) {
    LONG id = -7;
    BSTR text = SysAllocString(RmUtf8ToWide(parameters).c_str());
    EXPECT_EQ(control_.Face().Core()->InvokeRmOperation(snapin, operation, text, &id), S_OK);
    SysFreeString(text);
    // A backup's package fetch travels as operation 1.
    const bool package = snapin == 15002 && operation == 305 && parameters.find("\"ToGuest\":1") != std::string::npos &&
                         parameters.find("\"StartAt\":") != std::string::npos &&
                         parameters.find("\"StartAt\":-") == std::string::npos;
    keys_[id] = snapin * 10000 + (package ? 1 : operation);
    return id;
  }
  // The answers raised so far (id, status, UTF-8 value), taken out.
  struct Answer {
    LONG id;
    int status;
    std::string value;
  };
  std::vector<Answer> TakeAnswers() {
    std::vector<Answer> out;
    for (const auto& r : control_.RaisedEvents()) {
      if (r.name != "OnRmOperationResult") continue;
      out.push_back({static_cast<LONG>(r.values.at(0)), static_cast<int>(r.values.at(1)), RmWideToUtf8(r.texts.at(0))});
      results_.push_back({keys_[out.back().id], out.back().status, out.back().value});
    }
    control_.ClearRaised();
    return out;
  }
  Json::Value Run(LONG snapin, LONG operation, const std::string& parameters, int* status = nullptr) {
    const LONG id = Invoke(snapin, operation, parameters);
    std::vector<Answer> answers;
    EXPECT_TRUE(Pump([&] {
      for (Answer& a : TakeAnswers()) answers.push_back(a);
      return !answers.empty();
    })) << "no answer to " << snapin << "/" << operation;
    if (answers.empty()) return {};
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].id, id);
    if (status != nullptr) *status = answers[0].status;
    return Parse(answers[0].value);
  }
  static Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
  }
  void CheckSchemas() {
    if (std::system("python3 -c 'import jsonschema' 2>/dev/null") != 0) {
      GTEST_SKIP() << "no python3 jsonschema";
    }
    const std::string results = (pgr::test::TestHome() / "rm-results.jsonl").string();
    {
      std::ofstream out(results);
      for (const auto& r : results_) out << r.key << "\t" << r.status << "\t" << r.value;
    }
    const std::string schemas = std::string(PGR_SOURCE_DIR) + "/tests/e2e/rm_schemas.json";
    const std::string command = "python3 " + std::string(PGR_SOURCE_DIR) + "/tests/e2e/rm_schema_check.py " +
                                schemas + " " + results;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  struct Result {
    int key;
    int status;
    std::string value;
  };
  std::map<LONG, int> keys_;
  std::vector<Result> results_;
  testhost::RmManagementHost fixture_{7};
};

std::size_t RmE2eDistinct(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return static_cast<std::size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

TEST_F(RmManagementE2e, EveryKeyAgainstTheManagedHost) {
  ASSERT_NO_FATAL_FAILURE(Begin("set rm role=management seed=7\nexpect rm hangup=1 stops=1\n"));
  // The lists, each to its end: nothing repeated or lost at a page edge.
  for (const pgr::test::RmManagedList& c : pgr::test::RmManagedLists()) {
    SCOPED_TRACE(std::to_string(c.snapin) + "/" + std::to_string(c.operation));
    const std::vector<std::string> keys = pgr::test::RmReadWholeList(
        [&](const std::string& parameters) { return Run(c.snapin, c.operation, parameters); }, c.members, c.rule,
        c.array, c.key);
    EXPECT_EQ(keys.size(), c.count);
    EXPECT_EQ(RmE2eDistinct(keys), c.count);
  }
  // Support queries.
  for (LONG snapin = 15001; snapin <= 15010; ++snapin) EXPECT_EQ(Run(snapin, 0, "{}")["Supported"].asInt(), 1) << snapin;

  // Single operations of every snap-in, each with status 0 unless noted.
  struct OneCase {
    LONG snapin, operation;
    const char* parameters;
    int status;
  };
  const OneCase ones[] = {
      {15001, 202, R"({"DriveName":"C:"})", 0},
      {15002, 301, R"({"CatInd":0,"SubCatInd":0,"EventType":1})", 0},
      {15002, 303, R"({"EventType":1,"FileName":""})", 0},
      {15002, 304, R"({"EventType":1,"MaxSize":1048576,"Retention":0})", 0},
      {15002, 306, R"({"EventType":3})", 0},
      {15002, 308, R"({"EventType":1,"FileName":"","Index":17})", 0},
      {15002, 310, R"({"EventType":1,"FileName":"","Indexes":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30]})", 0},
      {15002, 305, R"({"EventType":1,"FileNameTo":"C:\\backup"})", 0},
      {15003, 404, R"({"Command":"notepad.exe"})", 0},
      {15003, 405, R"({"HWND":65537,"ProcessID":8})", 0},
      {15003, 406, R"({"ProcessID":4})", 3},
      {15003, 406, R"({"ProcessID":8})", 0},
      {15004, 501, R"({"StartAt":-1,"Key":2147483650,"Subkey":"SOFTWARE\\PgrTest\\AllTypes"})", 0},
      {15004, 502, R"({"Key":2147483650,"Subkey":"SOFTWARE","IsValue":1,"Name":"a","NewName":"b"})", 0},
      {15004, 503, R"({"Key":2147483650,"Subkey":"SOFTWARE","IsValue":1,"Name":"b"})", 0},
      {15004, 504, R"({"Key":2147483650,"Subkey":"SOFTWARE"})", 0},
      {15004, 505, R"({"Key":2147483650,"Subkey":"SOFTWARE","Type":4,"Value":1})", 0},
      {15004, 506, R"({"Key":2147483650,"Subkey":"SOFTWARE","Name":"m","Type":7,"Value":["a","b"]})", 0},
      {15004, 507, R"({"Key":2147483650,"Subkey":"SOFTWARE","IsValue":1,"Name":"","Value":"PgrTest","Flags":7})", 0},
      {15005, 3, R"({"StartAt":0,"DomainName":"","NetworkType":0})", 0},
      {15005, 4, R"({"FileName":"C:\\Windows\\notepad.exe"})", 0},
      {15005, 602, R"({"ServiceName":"PgrSvc1","DisplayName":"d","StartName":"","ServicePath":"p","Description":"","Password":"","StartupType":3,"SysAccount":1,"AllowInteract":0})", 0},
      {15005, 603, R"({"ServiceName":"PgrSvc1","Action":1,"Params":""})", 0},
      {15005, 603, R"({"ServiceName":"NoSuch","Action":1,"Params":""})", 3},
      {15005, 604, R"({"ServiceName":"New","DisplayName":"d","StartupType":3,"StartName":"","ServicePath":"p","Password":"","SysAccount":1,"AllowInteract":0,"StartAfterInstall":0})", 0},
      {15005, 605, R"({"ServiceName":"New"})", 0},
      {15005, 606, R"({"ServiceName":"PgrSvc1"})", 0},
      {15006, 3, R"({"StartAt":0,"DomainName":"","NetworkType":0})", 0},
      {15006, 704, R"({"Name":"pub","Description":"","MaxUsers":5,"Access":1,"RoPass":"","RwPass":"","Users":[{"UserName":"tester","DomainName":"","UserRights":1,"AceType":0}],"Groups":[]})", 0},
      {15006, 705, R"({"Name":"pub"})", 0},
      {15006, 706, R"({"UserName":"u","Computer":"c"})", 0},
      {15006, 707, R"({"FileID":101})", 0},
      {15006, 708, R"({"Name":"neu","FolderPath":"C:\\neu","Description":"","Permissions":1})", 0},
      {15007, 1001, R"({"StartAt":0})", 0},
      {15009, 901, "{}", 0},
      {15009, 902, "{}", 0},
      {15009, 903, R"({"SessionID":1,"Action":1,"Options":0,"Timeout":30,"Message":"Bitte speichern"})", 0},
      {15009, 904, "{}", 0},
      {15010, 1103, R"({"Name":"user1"})", 0},
      {15010, 1104, R"({"Name":"Gruppe1"})", 0},
      {15010, 1105, R"({"Name":"user2","NewName":"user2b"})", 0},
      {15010, 1106, R"({"Name":"Gruppe2","NewName":"Gruppe2b"})", 0},
      {15010, 1107, R"({"Name":"user3","Password":""})", 0},
      {15010, 1108, R"({"Name":"neu","FullName":"Neu","Description":"","Password":"","PasswordExpired":1,"Flags":512})", 0},
      {15010, 1109, R"({"Name":"g","Description":"","Users":[{"Name":"user4"}]})", 0},
      {15010, 1110, R"({"Name":"user5","StartAt":-1})", 0},
      {15010, 1111, R"({"Name":"Gruppe3","StartAt":-1})", 0},
      {15010, 1112, R"({"Name":"user6","FullName":"","Description":"","Flags":0,"PasswordExpired":0,"ProfilePath":"","LogonScript":"","HomeDrive":"","HomePath":"C:\\h","Groups":[{"Name":"g"}]})", 0},
      {15010, 1113, R"({"Name":"g","Description":"d","Members":[{"Name":"user7","Type":1}]})", 0},
  };
  for (const OneCase& c : ones) {
    SCOPED_TRACE(std::to_string(c.snapin) + "/" + std::to_string(c.operation) + " " + c.parameters);
    int status = -1;
    const Json::Value value = Run(c.snapin, c.operation, c.parameters, &status);
    EXPECT_EQ(status, c.status) << value.toStyledString();
  }
  const Json::Value one = Run(15003, 406, R"({"ProcessID":4})");
  EXPECT_EQ(one["Error"]["code"].asInt(), 5);
  EXPECT_EQ(one["Error"]["message"].asString(), "Zugriff verweigert.");

  // The event-log backup into a Guest file in packages; its delete on the Host runs by
  // itself and is not reported.
  const std::filesystem::path folder = pgr::test::TestHome() / "rm-files";
  std::filesystem::create_directories(folder);
  const std::string backup = (folder / "application").string();
  EXPECT_EQ(Run(15002, 305, "{\"EventType\":1,\"ToGuest\":1,\"FileNameTo\":\"" + backup + "\"}")["ToGuest"].asInt(), 1);
  for (long long startAt = 0;;) {
    const Json::Value r = Run(15002, 305, "{\"ToGuest\":1,\"StartAt\":" + std::to_string(startAt) + "}");
    if (!r["UpTo"].isInt() || r["UpTo"].asInt64() >= r["Total"].asInt64()) break;
    startAt = r["UpTo"].asInt64();
  }
  {
    const std::string expected = (folder / "host.evt").string();
    std::ofstream(expected, std::ios::binary)
        .write(reinterpret_cast<const char*>(fixture_.backup.data()), static_cast<std::streamsize>(fixture_.backup.size()));
    EXPECT_EQ(std::system(("cmp " + expected + " " + backup + ".evt").c_str()), 0);
  }
  ASSERT_TRUE(Pump([&] { return TakeAnswers().empty(); }));

  // A registry import from a file and from 5,000 code units of text, and an export.
  {
    std::ofstream in((folder / "in.reg").string(), std::ios::binary);
    for (int i = 0; i < 10000; ++i) in.put(static_cast<char>(i * 13));
  }
  for (long long startAt = 0;;) {
    const Json::Value r = Run(15004, 508, "{\"StartAt\":" + std::to_string(startAt) + ",\"FileName\":\"" + (folder / "in").string() + "\"}");
    EXPECT_EQ(r["Total"].asInt(), 10000);
    if (r["UpTo"].asInt64() >= r["Total"].asInt64()) break;
    startAt = r["UpTo"].asInt64();
  }
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
  for (long long startAt = 0;;) {
    const Json::Value r = Run(15004, 508, "{\"StartAt\":" + std::to_string(startAt) + ",\"Data\":\"" + text + "\"}");
    EXPECT_EQ(r["Total"].asInt(), 5000);
    if (r["UpTo"].asInt64() >= r["Total"].asInt64()) break;
    startAt = r["UpTo"].asInt64();
  }
  const std::string exported = (folder / "out").string();
  for (long long startAt = 0;;) {
    const Json::Value r = Run(15004, 509, "{\"StartAt\":" + std::to_string(startAt) +
                                              ",\"Key\":2147483650,\"Subkey\":\"SOFTWARE\\\\PgrTest\",\"FileName\":\"" + exported + "\"}");
    if (r["UpTo"].asInt64() >= r["Total"].asInt64()) break;
    startAt = r["UpTo"].asInt64();
  }
  {
    std::ifstream in(exported + ".reg", std::ios::binary);
    const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written, fixture_.exportBytes);
  }

  // The command prompt: keys typed, the 80x25 screen back, the child's end.
  Run(15008, 801, R"({"Domain":"","Login":"","Password":"","UseHost":1,"LoadProfile":0})");
  std::string keys = "{\"KeyEvents\":[";
  for (char c : std::string("exit 3")) {
    const int vk = c == ' ' ? 32 : std::toupper(static_cast<unsigned char>(c));
    keys += "{\"EventType\":1,\"KeyCode\":" + std::to_string(vk) + ",\"CharCode\":" + std::to_string(c) + ",\"SpecialKeys\":0},";
  }
  keys += "{\"EventType\":1,\"KeyCode\":13,\"CharCode\":13,\"SpecialKeys\":0}]}";
  const Json::Value screenBefore = Run(15008, 804, "{}");
  EXPECT_EQ(screenBefore["Screen"]["Buffer"].size(), 2000u);
  int status = -1;
  Run(15008, 803, keys, &status);
  EXPECT_EQ(status, 0);
  const Json::Value screen = Run(15008, 804, "{}");
  std::string row;
  for (int x = 0; x < 10; ++x) row += screen["Screen"]["Buffer"][2 * 80 + x][0].asString();
  EXPECT_EQ(row, "C:\\>exit 3");
  Run(15008, 802, "{}");
  const Json::Value state = Run(15008, 805, "{}");
  EXPECT_EQ(state["IsRunning"].asInt(), 0);
  EXPECT_EQ(state["ExitCode"].asInt(), 3);
  ASSERT_NO_FATAL_FAILURE(End());
}

TEST_F(RmManagementE2e, LargeScreensFailureFormsAndKnobs) {
  ASSERT_NO_FATAL_FAILURE(Begin(
      "set rm role=management seed=7 console=120x60\n"
      "expect rm requests=1 ops=15000/5\n"
      "expect rm requests=3 ops=15008/804,15008/804,15008/804\n"
      "set rm failop=15001/201/1326\n"
      "expect rm requests=1 ops=15001/201\n"
      "set rm failop=15005/601/1060\n"
      "expect rm requests=1 ops=15005/601\n"
      "set rm failop=15003/404/2\n"
      "expect rm requests=1 ops=15003/404\n"
      "set rm failop=15010/1103/2221\n"
      "expect rm requests=1 ops=15010/1103\n"
      "set rm failop=15001/202/21\n"
      "expect rm requests=1 ops=15001/202\n"
      "set rm badmarkup=1\n"
      "expect rm requests=1 ops=15010/1101\n"
      "set rm badmarkup=0 stuck=1\n"
      "expect rm requests=1 ops=15005/601\n"
      "set rm stuck=0 errorcode=15003/405/87\n"
      "expect rm requests=1 ops=15003/405\n"
      "set rm timing=twice\n"
      "expect rm requests=2 ops=15003/406,15007/1001\n"
      "set rm timing=swap\n"
      "expect rm requests=2 ops=15009/902,15006/0\n"
      "set rm timing=off unpaired=echo\n"
      "expect rm requests=2 ops=15009/901,15007/1001\n"
      "set rm unpaired=snapin\n"
      "expect rm requests=2 ops=15009/901,15007/1001\n"
      "expect rm hangup=1 stops=1\n"));
  // 120x60 in three chunks of 20 rows.
  for (int chunk = 0; chunk < 3; ++chunk) {
    const Json::Value screen = Run(15008, 804, "{}");
    EXPECT_EQ(screen["Screen"]["Width"].asInt(), 120);
    EXPECT_EQ(screen["Screen"]["Height"].asInt(), 60);
    EXPECT_EQ(screen["Screen"]["Buffer"].size(), 2400u);
    EXPECT_EQ(screen["Screen"]["Offset"].asInt(), chunk * 2400);
  }
  // The failure forms: status 3 with the Host's code and text.
  struct FailCase {
    LONG snapin, operation;
    const char* parameters;
    int code;
    const char* message;
  };
  const FailCase fails[] = {
      {15001, 201, R"({"StartAt":-1})", 1326, "Vorgang fehlgeschlagen ä"},
      {15005, 601, R"({"StartAt":-1})", 1060, "Vorgang fehlgeschlagen ä"},
      {15003, 404, R"({"Command":"x"})", 2, "Vorgang fehlgeschlagen ä"},
      {15010, 1103, R"({"Name":"x"})", 2221, "Vorgang fehlgeschlagen ä"},
      {15001, 202, R"({"DriveName":"Q:"})", 21, ""},
  };
  for (const FailCase& c : fails) {
    int status = -1;
    const Json::Value value = Run(c.snapin, c.operation, c.parameters, &status);
    EXPECT_EQ(status, 3) << c.snapin << "/" << c.operation;
    EXPECT_EQ(value["Error"]["code"].asInt(), c.code);
    EXPECT_EQ(value["Error"]["message"].asString(), c.message);
  }
  // rm.page: markup that does not parse, and an UpTo that does not move.
  int status = -1;
  Run(15010, 1101, R"({"StartAt":-1})", &status);
  EXPECT_EQ(status, 4);
  const Json::Value stuck = Run(15005, 601, R"({"StartAt":-1})", &status);
  EXPECT_EQ(status, 0);
  EXPECT_LT(stuck["UpTo"].asInt(), stuck["Total"].asInt());
  // rm.errorcode: a header ErrorCode.
  const Json::Value coded = Run(15003, 405, R"({"HWND":1,"ProcessID":8})", &status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(coded["Error"]["code"].asInt(), -1);
  // rm.timing twice: the copy finds no open request and is dropped; the next request is
  // answered as its own.
  Run(15003, 406, R"({"ProcessID":8})", &status);
  EXPECT_EQ(status, 0);
  Run(15007, 1001, R"({"StartAt":0})", &status);
  EXPECT_EQ(status, 0);
  // rm.timing swap: two replies in the other order, each paired with its own request id.
  const LONG user = Invoke(15009, 902, "{}");
  const LONG shares = Invoke(15006, 0, "{}");
  std::vector<Answer> answers;
  ASSERT_TRUE(Pump([&] {
    for (Answer& a : TakeAnswers()) answers.push_back(a);
    return answers.size() >= 2;
  }));
  std::map<LONG, std::string> byId;
  for (const Answer& a : answers) byId[a.id] = a.value;
  EXPECT_EQ(byId[user], "{\"State\":1,\"User\":\"tester\"}\n");
  EXPECT_EQ(Parse(byId[shares])["IsWinNt"].asInt(), 1);
  // rm.unpaired: an echo reaches no request, and the request after it is answered as its
  // own; a reply that names another snap-in than its request is unreadable (status 4).
  Invoke(15009, 901, "{}");
  Json::Value after = Run(15007, 1001, R"({"StartAt":0})", &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(after.isNull());
  const LONG other = Invoke(15009, 901, "{}");
  const LONG next = Invoke(15007, 1001, R"({"StartAt":0})");
  answers.clear();
  ASSERT_TRUE(Pump([&] {
    for (Answer& a : TakeAnswers()) answers.push_back(a);
    return answers.size() >= 2;
  }));
  byId.clear();
  std::map<LONG, int> statusById;
  for (const Answer& a : answers) statusById[a.id] = a.status;
  EXPECT_EQ(statusById[other], 4);
  EXPECT_EQ(statusById[next], 0);
  ASSERT_NO_FATAL_FAILURE(End());
  // Without a session: status 2.
  const Json::Value none = Run(15003, 404, R"({"Command":"x"})", &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(none["Error"]["message"].asString(), "Failed to send RM command");
}

}  // namespace
}  // namespace pgr::e2e
