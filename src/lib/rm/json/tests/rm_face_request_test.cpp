// Request building of the JSON face, key by key: the token each parameter text becomes,
// checked whole (header, field order, type tags, base64 of UTF-16, record elements with
// empty names), and the requests that fail with their messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/rm/json/tests/rm_face_test_support.h"

namespace {

using namespace rmtest;

struct RequestCase {
  int snapin;
  int op;
  const char* params;
  std::string body;
  int sentOp = -1;  // the operation as sent, when it differs
  bool internal = false;
};

// `< StartAt="n" />`
std::string StartAt(const std::string& n) { return E("", {{"StartAt", n}}); }

std::vector<RequestCase> RequestCases() {
  const std::string ab = B64("ab");
  std::vector<RequestCase> cases = {
      // 15000 and 15001
      {15000, 5, R"({"GuestVersion":4})", F("HostVer", 2, "4"), -1, true},
      {15001, 0, "{}", F("Supported", 2, "0")},
      {15001, 201, R"({"StartAt":0})", F("DiskDrives", 5, StartAt("0"))},
      {15001, 202, R"({"DriveName":"C:\\"})", F("DriveName", 5, B64("C:\\"))},
      // 15002
      {15002, 0, "null", F("Supported", 2, "0")},
      {15002, 301, R"({"CatInd":2,"SubCatInd":3,"EventType":1})",
       F("Categories", 5, E("", {{"CatInd", "2"}, {"SubCatInd", "3"}})) + F("EventType", 2, "1")},
      {15002, 303, R"({"EventType":1,"FileName":"ab"})", F("EventType", 2, "1") + F("FileName", 5, ab)},
      {15002, 304, R"({"EventType":2,"MaxSize":65536,"Retention":-1})",
       F("EventType", 2, "2") + F("MaxSize", 1, "65536") + F("Retention", 1, "-1")},
      {15002, 305, R"({"EventType":1,"FileNameTo":"backup."})",
       F("EventType", 2, "1") + F("Retention", 2, "0") + F("FileNameTo", 5, B64("backup.evt"))},
      {15002, 305, R"({"EventType":1,"FileNameTo":"/tmp/b","ToGuest":1})",
       F("EventType", 2, "1") + F("Retention", 2, "1") + F("FileNameTo", 5, "")},
      {15002, 305, R"({"EventType":1,"FileNameTo":"/tmp/b","ToGuest":1,"StartAt":-1})",
       F("EventType", 2, "1") + F("Retention", 2, "1") + F("FileNameTo", 5, "")},
      {15002, 305, R"({"EventType":1,"FileNameTo":"b.evt","ToGuest":0,"StartAt":0})",
       F("EventType", 2, "1") + F("Retention", 2, "0") + F("FileNameTo", 5, B64("b.evt"))},
      {15002, 305, R"({"ToGuest":1,"StartAt":8192})",
       F("Retention", 2, "1") + F("FileNameTo", 5, "") + F("FileNameFrom", 5, "") +
           F("FilePackageStartAt", 1, "8192"), 1},
      {15002, 306, R"({"EventType":3})", F("EventType", 2, "3")},
      {15002, 308, R"({"EventType":1,"FileName":"ab","Index":77})",
       F("EventType", 2, "1") + F("FileName", 5, ab) + F("RecID", 5, "77")},
      {15002, 309, R"({"StartAt":0,"EventType":1,"FileName":"ab"})",
       F("Indicies", 5, StartAt("0")) + F("EventType", 2, "1") + F("FileNameTo", 5, ab) +
           F("Reread", 2, "1") + F("Filter", 5, "") + F("Sort", 5, "")},
      {15002, 309, R"({"StartAt":-1,"EventType":1,"FileName":"ab"})",
       F("Indicies", 5, StartAt("4294967295")) + F("EventType", 2, "1") + F("FileNameTo", 5, ab) +
           F("Reread", 2, "1") +
           F("Filter", 5,
             E("Filter", {{"From", "0"}, {"To", "0"}, {"Types", "31"}, {"EventID", "0"},
                          {"Category", "0"}, {"EventSource", ""}, {"User", ""}, {"Computer", ""},
                          {"Name", ""}})) +
           F("Sort", 5,
             E("SortOrder", {{"Column", "4294967295"}, {"Order", "1"}, {"TypeSuccess", ""},
                             {"TypeError", ""}, {"TypeWarning", ""}, {"TypeInformation", ""},
                             {"TypeAuditSuccess", ""}, {"TypeAuditFailure", ""},
                             {"TypeUnknown", ""}, {"CategoryNotAvilable", ""}}))},
      {15002, 310, R"({"EventType":1,"FileName":"ab","Indexes":[17,-1]})",
       F("EventType", 2, "1") + F("FileName", 5, ab) +
           F("RecIDs", 5, EC("EventIDs", {}, E("EventID", {{"RecID", "17"}}) + E("EventID", {{"RecID", "-1"}})))},
      {15002, 310, R"({"EventType":1,"FileName":"ab","Indexes":[]})",
       F("EventType", 2, "1") + F("FileName", 5, ab) + F("RecIDs", 5, E("EventIDs", {}))},
      {15002, 2, "{}", F("FileName", 5, ""), -1, true},
      // 15003
      {15003, 0, "{}", F("Supported", 2, "0")},
      {15003, 401, R"({"StartAt":5})", F("Applications", 5, StartAt("5"))},
      {15003, 402, R"({"StartAt":0})", F("Processes", 5, StartAt("0"))},
      {15003, 403, R"({"StartAt":2.9})", F("Threads", 5, StartAt("2"))},
      {15003, 404, R"({"Command":"cmd /c dir"})", F("Command", 5, B64("cmd /c dir"))},
      {15003, 405, R"({"HWND":2147483647,"ProcessID":4294967295})",
       F("HWND", 1, "2147483647") + F("ProcessID", 1, "-1")},
      {15003, 406, R"({"ProcessID":true})", F("ProcessID", 1, "1")},
      // 15004
      {15004, 501, R"({"StartAt":0,"Key":2147483650,"Subkey":"Software"})",
       F("Items", 5, E("", {{"StartAt", "0"}, {"Key", "-2147483646"}, {"SubKey", B64("Software")}}))},
      {15004, 502, R"({"Key":2147483650,"Subkey":"S","IsValue":1,"Name":"a","NewName":"b"})",
       F("Key", 1, "-2147483646") + F("Subkey", 5, B64("S")) + F("IsValue", 3, "1") +
           F("Name", 5, B64("a")) + F("NewName", 5, B64("b"))},
      {15004, 503, R"({"Key":1,"Subkey":"S","IsValue":0,"Name":"a"})",
       F("Key", 1, "1") + F("Subkey", 5, B64("S")) + F("IsValue", 3, "0") + F("Name", 5, B64("a"))},
      {15004, 504, R"({"Key":1,"Subkey":"S"})",
       F("Key", 1, "1") + F("Subkey", 5, B64("S")) + F("Name", 5, B64("New Key #%u"))},
      {15004, 505, R"({"Key":1,"Subkey":"S","Type":4,"Value":1})",
       F("Key", 1, "1") + F("Subkey", 5, B64("S")) + F("Name", 5, B64("New Value #%u")) +
           F("ValType", 1, "4") + F("ValSize", 1, "4") + F("Value", 5, "AQAAAA==")},
      {15004, 506, R"({"Key":1,"Subkey":"S","Name":"v","Type":1,"Value":"abc"})",
       F("Key", 1, "1") + F("Subkey", 5, B64("S")) + F("Name", 5, B64("v")) + F("ValType", 1, "1") +
           F("ValSize", 1, "6") + F("Value", 5, B64Bytes({0x61, 0, 0x62, 0, 0x63, 0}))},
      {15004, 506, R"({"Key":1,"Subkey":"S","Name":"v","Type":7,"Value":["a","b"]})",
       F("Key", 1, "1") + F("Subkey", 5, B64("S")) + F("Name", 5, B64("v")) + F("ValType", 1, "7") +
           F("ValSize", 1, "0") + F("Value", 5, B64Bytes({0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}))},
      {15004, 506, R"({"Key":1,"Subkey":"S","Name":"v","Type":3,"Value":[1,258]})",
       F("Key", 1, "1") + F("Subkey", 5, B64("S")) + F("Name", 5, B64("v")) + F("ValType", 1, "3") +
           F("ValSize", 1, "2") + F("Value", 5, B64Bytes({1, 2}))},
      {15004, 507, R"({"Key":1,"Subkey":"S","IsValue":1,"Name":"n","Value":"x","Flags":4294967295})",
       F("Key", 1, "1") + F("Subkey", 5, B64("S")) + F("IsValue", 3, "1") + F("Name", 5, B64("n")) +
           F("Value", 5, B64("x")) + F("FindType", 1, "-1")},
      {15004, 509, R"({"StartAt":4096,"Key":1,"Subkey":"S"})",
       F("FilePackageStartAtHi", 1, "0") + F("FilePackageStartAtLo", 1, "4096") + F("Key", 1, "1") +
           F("Subkey", 5, B64("S"))},
      {15004, 509, R"({"StartAt":0,"Key":1,"Subkey":"S","FileName":"/tmp/x"})",
       F("_filename", 5, B64("/tmp/x")) + F("FilePackageStartAtHi", 1, "0") +
           F("FilePackageStartAtLo", 1, "0") + F("Key", 1, "1") + F("Subkey", 5, B64("S"))},
      // 15005
      {15005, 3, R"({"StartAt":0,"DomainName":"WORK","NetworkType":2})",
       F("StartAt", 1, "0") + F("DomainName", 5, "WORK") + F("NetworkType", 2, "2")},
      {15005, 4, R"({"FileName":"c:\\a.exe"})", F("FileName", 5, B64("c:\\a.exe"))},
      {15005, 601, R"({"StartAt":0})", F("Services", 5, StartAt("0"))},
      {15005, 602,
       R"({"ServiceName":"s","DisplayName":"d","StartName":"n","ServicePath":"p","Description":"x","Password":"pw","StartupType":2,"SysAccount":1,"AllowInteract":0})",
       F("Service", 5,
         E("", {{"Name", B64("s")}, {"DisplayName", B64("d")}, {"StartName", B64("n")},
                {"ServicePath", B64("p")}, {"Description", B64("x")}, {"PSW", B64("pw")},
                {"StartupType", "2"}, {"SysAccount", "1"}, {"AllowInteract", "0"}}))},
      {15005, 603, R"({"ServiceName":"s","Action":1,"Params":"-x"})",
       F("ServiceName", 5, B64("s")) + F("Action", 5, "1") + F("Params", 5, "-x")},
      {15005, 604,
       R"({"ServiceName":"s","DisplayName":"d","StartupType":3,"StartName":"n","ServicePath":"p","Password":"","SysAccount":1,"AllowInteract":1,"StartAfterInstall":1})",
       F("Service", 5,
         E("", {{"Name", B64("s")}, {"DisplayName", B64("d")}, {"StartupType", "3"},
                {"StartName", B64("n")}, {"ServicePath", B64("p")}, {"PSW", ""},
                {"SysAccount", "1"}, {"AllowInteract", "1"}, {"StartAfterInstall", "1"}}))},
      {15005, 605, R"({"ServiceName":"s"})", F("ServiceName", 5, B64("s"))},
      {15005, 606, R"({"ServiceName":"s"})", F("ServiceName", 5, B64("s"))},
      // 15006
      {15006, 3, R"({"StartAt":1,"DomainName":"D","NetworkType":0})",
       F("StartAt", 1, "1") + F("DomainName", 5, "D") + F("NetworkType", 2, "0")},
      {15006, 701, R"({"StartAt":0})", F("Shares", 5, StartAt("0"))},
      {15006, 702, R"({"StartAt":0})", F("Sessions", 5, StartAt("0"))},
      {15006, 703, R"({"StartAt":0})", F("Files", 5, StartAt("0"))},
      {15006, 704,
       R"({"Name":"sh","Description":"d","MaxUsers":-1,"Access":1,"RoPass":"","RwPass":"","Users":[],"Groups":[]})",
       F("Share", 5,
         E("", {{"Name", "sh"}, {"Description", "d"}, {"MaxUsers", "-1"}, {"Access", "1"},
                {"RoPass", ""}, {"RwPass", ""}}))},
      {15006, 704,
       R"({"Name":"sh","Description":"d","MaxUsers":1,"Access":1,"RoPass":"r","RwPass":"w","Users":[{"UserName":"u","DomainName":"D","UserRights":3,"AceType":0}],"Groups":[{"GroupName":"g","DomainName":"D","GroupRights":1,"AceType":1}]})",
       F("Share", 5,
         EC("", {{"Name", "sh"}, {"Description", "d"}, {"MaxUsers", "1"}, {"Access", "1"},
                 {"RoPass", B64("r")}, {"RwPass", B64("w")}},
            EC("Users", {},
               E("User", {{"UserName", "u"}, {"DomainName", "D"}, {"UserRights", "3"}, {"AceType", "0"}}) +
                   E("Group", {{"GroupName", "g"}, {"DomainName", "D"}, {"GroupRights", "1"}, {"AceType", "1"}}))))},
      {15006, 704,
       R"({"Name":"sh","Description":"d","MaxUsers":1,"Access":1,"RoPass":"","RwPass":"","Users":[],"Groups":[{"GroupName":"g","DomainName":"D","GroupRights":1,"AceType":1}]})",
       F("Share", 5,
         EC("", {{"Name", "sh"}, {"Description", "d"}, {"MaxUsers", "1"}, {"Access", "1"},
                 {"RoPass", ""}, {"RwPass", ""}},
            EC("Users", {}, E("Group", {{"GroupName", "g"}, {"DomainName", "D"}, {"GroupRights", "1"}, {"AceType", "1"}}))))},
      {15006, 705, R"({"Name":"sh"})", F("Share", 5, E("", {{"Name", "sh"}}))},
      {15006, 706, R"({"UserName":"u","Computer":"c"})",
       F("Session", 5, E("", {{"UserName", "u"}, {"Computer", "c"}}))},
      {15006, 707, R"({"FileID":4294967295})", F("File", 5, E("", {{"FileID", "4294967295"}}))},
      {15006, 708, R"({"Name":"n","FolderPath":"C:\\x","Description":"","Permissions":7})",
       F("Share", 5, E("", {{"Name", "n"}, {"FolderPath", "C:\\x"}, {"Description", ""}, {"Pepmissions", "7"}}))},
      // 15007 and 15008
      {15007, 1001, R"({"StartAt":0})", F("Inventory", 5, E("Inventory", {{"StartAt", "0"}}))},
      {15008, 801, R"({"Domain":"D","Login":"L","Password":"P","UseHost":1,"LoadProfile":0})",
       F("Domain", 5, B64("D")) + F("Login", 5, B64("L")) + F("Password", 5, B64("P")) +
           F("UseHost", 3, "1") + F("LoadProf", 3, "0")},
      {15008, 802, "{}", ""},
      {15008, 803, R"({"KeyEvents":[]})", F("KeyEvents", 5, E("", {}))},
      {15008, 804, "{}", ""},
      {15008, 805, "{}", ""},
      // 15009
      {15009, 901, "{}", ""},
      {15009, 902, "{}", ""},
      {15009, 903, R"({"SessionID":1,"Action":2,"Options":3,"Timeout":4,"Message":"bye"})",
       F("SessionID", 1, "1") + F("Action", 1, "2") + F("Option", 1, "3") + F("Timeout", 1, "4") +
           F("Message", 5, B64("bye"))},
      {15009, 904, "{}", ""},
      // 15010
      {15010, 1101, R"({"StartAt":0})", F("Users", 5, StartAt("0"))},
      {15010, 1102, R"({"StartAt":3})", F("Groups", 5, StartAt("3"))},
      {15010, 1103, R"({"Name":"u"})", F("User", 5, E("", {{"Name", B64("u")}, {"pData", "1"}}))},
      {15010, 1104, R"({"Name":"g"})", F("Group", 5, E("", {{"Name", B64("g")}, {"pData", "1"}}))},
      {15010, 1105, R"({"Name":"u","NewName":"v"})",
       F("User", 5, E("", {{"Name", B64("u")}, {"NewName", B64("v")}, {"pData", "1"}}))},
      {15010, 1106, R"({"Name":"g","NewName":"h"})",
       F("Group", 5, E("", {{"Name", B64("g")}, {"NewName", B64("h")}, {"pData", "1"}}))},
      {15010, 1107, R"({"Name":"u","Password":"p"})",
       F("User", 5, E("", {{"Name", B64("u")}, {"Password", B64("p")}}))},
      {15010, 1108,
       R"({"Name":"u","FullName":"F","Description":"D","Password":"p","PasswordExpired":2,"Flags":4294967295})",
       F("User", 5,
         E("", {{"Name", B64("u")}, {"FullName", B64("F")}, {"Description", B64("D")},
                {"Password", B64("p")}, {"PasswordExpired", "1"}, {"Flags", "4294967295"}}))},
      {15010, 1109, R"({"Name":"g","Description":"D","Users":[{"Name":"a"},{"Name":"b"}]})",
       F("Group", 5,
         EC("", {{"Name", B64("g")}, {"Description", B64("D")}},
            E("User", {{"Name", B64("a")}}) + E("User", {{"Name", B64("b")}})))},
      {15010, 1110, R"({"Name":"u","StartAt":0})", F("User", 5, E("", {{"Name", B64("u")}, {"StartAt", "0"}}))},
      {15010, 1111, R"({"Name":"g","StartAt":0})", F("Group", 5, E("", {{"Name", B64("g")}, {"StartAt", "0"}}))},
      {15010, 1112,
       R"({"Name":"u","FullName":"F","Description":"D","Flags":1,"PasswordExpired":-1,"ProfilePath":"P","LogonScript":"L","HomeDrive":"","HomePath":"C:\\h","Groups":[{"Name":"g"}]})",
       F("User", 5,
         EC("", {},
            E("User", {{"FullName", B64("F")}, {"Description", B64("D")}, {"Flags", "1"},
                       {"PasswordExpired", "1"}, {"ProfilePath", B64("P")}, {"LogonScript", B64("L")},
                       {"HomeDrive", ""}, {"HomePath", B64("C:\\h")}, {"HomeDriveUNC", ""}}) +
                E("Group", {{"Name", B64("g")}}))) +
           F("Name", 5, B64("u")) + F("pData", 5, "1")},
      {15010, 1112,
       R"({"Name":"u","FullName":"","Description":"","Flags":0,"PasswordExpired":0,"ProfilePath":"","LogonScript":"","HomeDrive":"H:","HomeDriveUNC":"\\\\s\\h","Groups":[]})",
       F("User", 5,
         EC("", {},
            E("User", {{"FullName", ""}, {"Description", ""}, {"Flags", "0"}, {"PasswordExpired", "0"},
                       {"ProfilePath", ""}, {"LogonScript", ""}, {"HomeDrive", B64("H:")},
                       {"HomePath", ""}, {"HomeDriveUNC", B64("\\\\s\\h")}}))) +
           F("Name", 5, B64("u")) + F("pData", 5, "1")},
      {15010, 1113, R"({"Name":"g","Description":"D","Members":[{"Name":"m","Type":1}]})",
       F("Group", 5,
         EC("", {}, E("Group", {{"Description", B64("D")}}) + E("GroupMember", {{"Name", B64("m")}, {"SidUseName", "1"}}))) +
           F("Name", 5, B64("g")) + F("pData", 5, "1")},
  };
  // Operation 0 of every snap-in from 15001 on is the support query.
  for (int snapin = 15001; snapin <= 15010; ++snapin)
    cases.push_back({snapin, 0, "{}", F("Supported", 2, "0")});
  return cases;
}

TEST(RmFaceRequest, EveryKeyBuildsItsToken) {
  for (const RequestCase& c : RequestCases()) {
    SCOPED_TRACE(std::to_string(c.snapin) + "/" + std::to_string(c.op) + " " + c.params);
    const Built built = Build(c.snapin, c.op, c.params, c.internal);
    ASSERT_TRUE(built.ok) << built.message;
    const int sent = c.sentOp >= 0 ? c.sentOp : c.op;
    EXPECT_EQ(built.token, Token(c.snapin, sent, c.body));
    EXPECT_EQ(built.record.key, c.snapin * 10000 + sent);
  }
}

TEST(RmFaceRequest, TheOuterTokenIsWellFormedMarkupForXmllint) {
  if (!HaveTool("xmllint")) GTEST_SKIP() << "no xmllint";
  for (const RequestCase& c : RequestCases()) {
    const Built built = Build(c.snapin, c.op, c.params, c.internal);
    char name[] = "/tmp/rmxmlXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, built.token.data(), built.token.size()), static_cast<ssize_t>(built.token.size()));
    close(fd);
    // The header's seven values as xmllint reads them.
    const std::string command = std::string("xmllint --noout ") + name + " && xmllint --xpath "
        "'concat(/Token/TokenHeader/Operation,\",\",/Token/TokenHeader/SnapinID,\",\","
        "/Token/TokenHeader/Status,/Token/TokenHeader/ErrorCode,/Token/TokenHeader/TimeStampHi,"
        "/Token/TokenHeader/TimeStampLo,/Token/TokenHeader/ResponseRequired,\",\",count(/Token/TokenBody/*))' " + name;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char out[256] = {};
    const std::size_t n = fread(out, 1, sizeof out - 1, pipe);
    EXPECT_EQ(pclose(pipe), 0) << built.token;
    std::remove(name);
    const int sent = c.sentOp >= 0 ? c.sentOp : c.op;
    std::size_t fields = 0;
    for (std::size_t at = 0; (at = c.body.find(" Type=\"", at)) != std::string::npos; ++at) ++fields;
    std::string got(out, n);
    if (!got.empty() && got.back() == '\n') got.pop_back();
    // Status 1, ErrorCode 0, both time stamps 0, ResponseRequired 1.
    EXPECT_EQ(got, std::to_string(sent) + "," + std::to_string(c.snapin) + ",10001," +
                                       std::to_string(fields))
        << c.snapin << "/" << c.op;
  }
}

TEST(RmFaceRequest, Base64FieldsAreTheUtf16LeOfTheTextForBase64AndIconv) {
  if (!HaveTool("base64") || !HaveTool("iconv")) GTEST_SKIP() << "no base64 or iconv";
  const Built built = Build(15003, 404, R"({"Command":"notepad ä€𝄞.txt"})");
  ASSERT_TRUE(built.ok);
  const std::size_t start = built.token.find("<Command Type=\"5\" >") + 19;
  const std::string field = built.token.substr(start, built.token.find("</Command>") - start);
  const std::string command = "printf %s '" + field + "' | base64 -d | iconv -f UTF-16LE -t UTF-8";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char out[256] = {};
  const std::size_t n = fread(out, 1, sizeof out - 1, pipe);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(std::string(out, n), "notepad ä€𝄞.txt");
  EXPECT_EQ(B64("A"), "QQA=");
}

TEST(RmFaceRequest, KeyEventsAreKeyboardMessagesWithSet1ScanCodes) {
  const Built built = Build(
      15008, 803,
      R"({"KeyEvents":[{"EventType":1,"KeyCode":65,"CharCode":353,"SpecialKeys":258},{"EventType":0,"KeyCode":13,"CharCode":13,"SpecialKeys":0}]})");
  ASSERT_TRUE(built.ok) << built.message;
  // A is scan code 0x1E, Enter 0x1C; the character's and the modifiers' high bits fall off.
  const std::uint32_t down = 65u | (2u << 16) | (0x61u << 24);
  const std::uint32_t up = 13u | (13u << 24);
  EXPECT_EQ(built.token,
            Token(15008, 803,
                  F("KeyEvents", 5,
                    EC("", {},
                       E("KeyEvent", {{"Msg", "256"}, {"WPARAM", std::to_string(down)}, {"LPARAM", std::to_string((0x1Eu << 16) | 1)}}) +
                           E("KeyEvent", {{"Msg", "257"}, {"WPARAM", std::to_string(up)}, {"LPARAM", std::to_string((0x1Cu << 16) | 1)}})))));
}

struct FailureCase {
  int snapin;
  int op;
  const char* params;  // null: a null COM string
  std::string message;
};

TEST(RmFaceRequest, RequestsThatCannotBeBuiltSayWhy) {
  const std::string syntax =
      "* Line 1, Column 1\n  Syntax error: value, object or array expected.\n";
  const std::vector<FailureCase> cases = {
      {15003, 402, nullptr, syntax},
      {15003, 402, "", syntax},
      {15003, 402, "{\"StartAt\":", "* Line 1, Column 12\n  Syntax error: value, object or array expected.\n"},
      {15003, 402, "null", "Missing JSON object"},
      {15003, 402, "[1]", "Invalid JSON object"},
      {15003, 402, "{}", "Missing StartAt"},
      {15003, 402, R"({"StartAt":"5"})", "Invalid StartAt"},
      {15003, 402, R"({"StartAt":3000000000})", "Invalid StartAt"},
      {15003, 406, R"({"ProcessID":-1})", "Invalid ProcessID"},
      {15003, 405, R"({"HWND":2147483648,"ProcessID":1})", "Invalid HWND"},
      {15011, 0, "{}", "Invalid snapinId,opId"},
      {14999, 0, "{}", "Invalid snapinId,opId"},
      {15003, -1, "{}", "Invalid snapinId,opId"},
      {15003, 10000, "{}", "Invalid snapinId,opId"},
      {15003, 407, "{}", "Invalid snapinId,opId"},
      {15000, 5, R"({"GuestVersion":4})", "Invalid snapinId,opId"},
      {15002, 2, "{}", "Invalid snapinId,opId"},
      {15002, 1, R"({"StartAt":0})", "Invalid snapinId,opId"},
      {15002, 305, R"({"ToGuest":"x","StartAt":0})", "Invalid ToGuest"},
      {15002, 305, R"({"ToGuest":1,"StartAt":"x"})", "Invalid StartAt"},
      {15002, 305, R"({"EventType":1})", "Missing FileNameTo"},
      {15002, 310, R"({"EventType":1,"FileName":"a","Indexes":[1,"x"]})", "Invalid Indexes[1]"},
      {15004, 501, R"({"StartAt":0,"Key":-1,"Subkey":""})", "Invalid Key"},
      {15004, 507, R"({"Key":1,"Subkey":"","IsValue":0,"Name":"","Value":"","Flags":-2})", "Invalid Flags"},
      {15004, 506, R"({"Key":1,"Subkey":"","Name":"","Type":7,"Value":["a","b",3]})", "Invalid Value[2]"},
      {15004, 506, R"({"Key":1,"Subkey":"","Name":"","Type":3,"Value":[1,2,-3]})", "Invalid Value[2]"},
      {15006, 704, R"({"Name":"","Description":"","MaxUsers":0,"Access":0,"RoPass":"","RwPass":"","Groups":[]})", "Missing Users"},
      {15006, 704, R"({"Name":"","Description":"","MaxUsers":0,"Access":0,"RoPass":"","RwPass":"","Users":[5],"Groups":[]})", "Invalid Users[0]"},
      {15006, 704, R"({"Name":"","Description":"","MaxUsers":0,"Access":0,"RoPass":"","RwPass":"","Users":[{"UserName":"u","DomainName":"d","UserRights":1}],"Groups":[]})", "Missing Users[0].AceType"},
      {15006, 707, R"({"FileID":-1})", "Invalid FileID"},
      {15008, 803, R"({"KeyEvents":{}})", "Invalid KeyEvents"},
      {15008, 803, R"({"KeyEvents":[{"EventType":1,"KeyCode":65,"CharCode":-1,"SpecialKeys":0}]})", "Invalid KeyEvents[0].CharCode"},
      {15010, 1108, R"({"Name":"u","FullName":"","Description":"","Password":"","PasswordExpired":-1,"Flags":0})", "Invalid PasswordExpired"},
      {15010, 1113, R"({"Name":"g","Description":"","Members":[{"Name":"m"}]})", "Missing Members[0].Type"},
      {15010, 1112, R"({"Name":"u","FullName":"","Description":"","Flags":0,"PasswordExpired":0,"ProfilePath":"","LogonScript":"","HomeDrive":"H:","HomePath":"x","Groups":[]})", "Missing HomeDriveUNC"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.snapin) + "/" + std::to_string(c.op) + " " + (c.params ? c.params : "(null)"));
    const Built built = Build(c.snapin, c.op, c.params);
    EXPECT_FALSE(built.ok);
    EXPECT_EQ(built.message, c.message);
    EXPECT_EQ(built.code, 0);
    EXPECT_EQ(built.token, "");
  }
  // A null text reads no member: the support query needs none.
  EXPECT_TRUE(Build(15003, 0, "null").ok);
}

TEST(RmFaceRequest, ErrorTextsAreOneCompactLine) {
  EXPECT_EQ(Utf8(RmJsonMakeErrorText(4101, "Failed to send RM command")),
            "{\"Error\":{\"code\":4101,\"message\":\"Failed to send RM command\"}}\n");
  EXPECT_EQ(Utf8(RmJsonMakeErrorText(-1, "a\"b\r\nä")),
            "{\"Error\":{\"code\":-1,\"message\":\"a\\\"b\\r\\nä\"}}\n");
}

}  // namespace
