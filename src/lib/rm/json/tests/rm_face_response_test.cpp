// Reply reading of the JSON face, key by key: the result and status each reply token gives,
// compared as jq -cS reads them and as the compact writer writes them, and the replies
// that cannot be read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/rm/json/tests/rm_face_test_support.h"

namespace {

using namespace rmtest;

struct ResponseCase {
  int snapin;
  int op;
  std::string body;
  int status;
  std::string json;  // compact, members in byte order
};

const std::string kZero = F("RetValue", 1, "0");
const std::string kOne = F("RetValue", 2, "1");

std::string Cells(const std::vector<std::uint8_t>& bytes) { return B64Bytes(bytes); }

std::vector<ResponseCase> ResponseCases() {
  // An event record: type 1, category 2, record 7, time 100, id 9; names at 28.
  std::vector<std::uint8_t> event = {1, 0, 2, 0, 7, 0, 0, 0, 100, 0, 0, 0, 9, 0, 0, 0,
                                     28, 0, 4, 0, 32, 0, 2, 0, 0, 0, 0, 0,
                                     'S', 0, 'r', 0, 'C', 0};
  std::vector<std::uint8_t> badNames = event;
  badNames[18] = 200;  // the source's length reaches past the bytes
  const std::string drive = E("Drive", {{"DriveName", B64("C:")}, {"DisplayName", B64("Local")},
                                        {"DriveType", B64("Fixed")}, {"VolumeName", B64("Sys")},
                                        {"FSType", B64("NTFS")}, {"SerialNo", B64("305419896")},
                                        {"SizeInBytesHi", "1"}, {"SizeInBytesLo", "1073741824"},
                                        {"FreeSpaceInBytesHi", "4294967295"}, {"FreeSpaceInBytesLo", "0"},
                                        {"TotalClusters", "10"}, {"FreeClusters", "5"},
                                        {"SectorsPerCluster", "8"}, {"BytesSector", "512"},
                                        {"SysFlags", "-1"}, {"DriveTypeDW", "3"}, {"InfoReq", "0"}});
  const std::string driveJson =
      R"({"BytesSector":512,"DisplayName":"Local","DriveName":"C:","DriveType":"Fixed","DriveTypeDW":3,"FSType":"NTFS","FreeClusters":5,"FreeSpaceInBytesHi":4294967295,"FreeSpaceInBytesLo":0,"InfoReq":0,"SectorsPerCluster":8,"SerialNo":"1234-5678","SizeInBytesHi":1,"SizeInBytesLo":1073741824,"SysFlags":-1,"TotalClusters":10,"VolumeName":"Sys"})";
  const std::string emptyDrive =
      R"({"BytesSector":0,"DisplayName":"","DriveName":"D:","DriveType":"","DriveTypeDW":0,"FSType":"","FreeClusters":0,"FreeSpaceInBytesHi":0,"FreeSpaceInBytesLo":0,"InfoReq":0,"SectorsPerCluster":0,"SerialNo":"","SizeInBytesHi":0,"SizeInBytesLo":0,"SysFlags":0,"TotalClusters":0,"VolumeName":""})";
  const std::string service = EC("Service", {{"Name", B64("svc")}, {"DisplayName", B64("Svc ä")},
                                             {"State", "4"}, {"StartupType", "2"}, {"Prefix", B64("p")}},
                                 E("Dependent", {{"Name", "Tcpip"}}) + E("Dependent", {{"Name", "Dnsé"}}));
  const std::string serviceHead =
      R"("AcceptedControls":0,"AllowInteract":0,"Dependents":["Tcpip","Dnsé"],"Description":"","DisplayName":"Svc ä")";
  const std::string serviceTail =
      R"(,"ServiceName":"svc","ServicePath":"","ServiceType":0,"StartName":"","StartupType":2,"State":4,"SysAccount":0)";
  const std::string serviceJson = serviceHead + serviceTail;
  return {
      // 15000 and 15001
      {15000, 5, F("HostVer", 2, "7"), 0, R"({"HostVersion":7})"},
      {15000, 5, "", 0, R"({"HostVersion":0})"},
      {15001, 0, F("Supported", 2, "1"), 0, R"({"Supported":1})"},
      {15001, 201, F("DiskDrives", 5, EC("", {{"StartAt", "0"}, {"UpTo", "1"}, {"Total", "1"}}, drive)), 0,
       R"({"Drives":[)" + driveJson + R"(],"StartAt":0,"Total":1,"UpTo":1})"},
      {15001, 201, F("DiskDrives", 5, E("", {{"Total", "4294967296"}})), 0,
       R"({"Drives":[],"StartAt":0,"Total":0,"UpTo":0})"},
      {15001, 201, kZero, 3, R"({"Error":{"code":0,"message":""}})"},
      {15001, 201, F("RetValue", 1, "-5") + F("DiskDrives", 5, "not markup"), 3,
       R"({"Error":{"code":-5,"message":""}})"},
      {15001, 202, F("DriveName", 5, B64("D:")) + F("DiskDrive", 5, E("", {}) ), 0, R"({"Drive":{}})"},
      {15001, 202, F("DiskDrive", 5, ""), 0, R"({"Drive":{}})"},
      {15001, 202, F("DriveName", 5, B64("D:")) + F("DiskDrive", 5, EC("", {}, E("Drive", {}))), 0,
       R"({"Drive":)" + emptyDrive + "}"},
      {15001, 202, F("RetValue", 5, B64("gone")) + F("ErrorStr", 1, "21"), 3,
       R"({"Error":{"code":21,"message":"gone"}})"},
      // 15002
      {15002, 0, F("Supported", 2, "3"), 0, R"({"Supported":1,"Version":3})"},
      {15002, 0, F("Supported", 2, "0"), 0, R"({"Supported":0})"},
      {15002, 301,
       kOne + F("Categories", 5,
                EC("", {{"CatInd", "1"}, {"Total", "2"}},
                   EC("Category", {{"SourceName", B64("src")}},
                      E("CategoryItem", {{"CategoryName", B64("Disk")}, {"CategoryIndex", "3"}})))),
       0, R"({"CatInd":1,"Categories":[{"Items":[{"Index":3,"Name":"Disk"}],"SourceName":"src"}],"SubCatInd":0,"Total":2})"},
      {15002, 303,
       kOne + F("Events", 5, E("", {{"DisplayName", B64("App")}, {"LogFileName", B64("a.evt")},
                                    {"FileSize", "65536"}, {"MaxLogSize", "-1"}})),
       0, R"({"DateAccessed":0,"DateCreated":0,"DateModified":0,"DisplayName":"App","FileSize":65536,"LogFileName":"a.evt","MaxLogSize":-1,"Retention":0})"},
      {15002, 303, kOne, 4, ""},
      {15002, 304, kOne, 0, "null"},
      {15002, 306, F("RetValue", 1, "1"), 3, R"({"Error":{"code":1,"message":""}})"},
      {15002, 305, kOne + F("Retention", 2, "0"), 0, "null"},
      {15002, 305, kOne + F("Retention", 2, "1") + F("FileNameFrom", 5, B64("C:\\t.evt")), 0, R"({"ToGuest":1})"},
      {15002, 305, kOne, 4, ""},
      {15002, 308, kOne + F("Description", 5, "Disk é full") + F("Data", 5, B64Bytes({0, 255, 7})), 0,
       R"({"Data":[0,255,7],"Description":"Disk é full"})"},
      {15002, 309, kOne + F("Indicies", 5, EC("", {{"StartAt", "0"}, {"UpTo", "2"}, {"Total", "2"}}, E("17", {}) + E("18", {}))), 0,
       R"({"Indexes":[17,18],"StartAt":0,"Total":2,"UpTo":2})"},
      {15002, 310,
       kOne + F("Events", 5, EC("", {}, E("E", {{"Data", B64Bytes(event)}}) + E("E", {}) +
                                            E("E", {{"Data", B64Bytes(badNames)}}) + E("E", {{"Data", B64Bytes({1, 0, 2})}}))),
       0,
       R"({"Events":[{"Category":2,"Computer":"C","DateTime":100,"EventId":9,"Index":7,"Source":"Sr","Type":1,"User":""},null,)"
       R"({"Category":2,"Computer":"C","DateTime":100,"EventId":9,"Index":7,"Source":"","Type":1,"User":""},)"
       R"({"Category":2,"Computer":"","DateTime":0,"EventId":0,"Index":0,"Source":"","Type":1,"User":""}]})"},
      {15002, 1, kOne + F("FilePackageStartAt", 1, "0") + F("FilePackageUpTo", 1, "3") + F("FileSize", 1, "9") +
                     F("FilePackage", 5, "AAEC"),
       0, R"({"Data":"AAEC","StartAt":0,"Total":9,"UpTo":3})"},
      {15002, 2, kOne, 0, "null"},
      // 15003
      {15003, 401, F("Applications", 5, E("", {{"StartAt", "0"}, {"UpTo", "0"}, {"Total", "0"}})), 0,
       R"({"Applications":[],"StartAt":0,"Total":0,"UpTo":0})"},
      {15003, 401,
       F("Applications", 5, EC("", {{"Total", "1"}}, E("Application", {{"Name", B64("Calc")}, {"HWND", "4294967295"}, {"AppState", "1"}}))), 0,
       R"({"Applications":[{"AppState":1,"HWND":4294967295,"Name":"Calc","ProcessID":0,"ThreadID":0}],"StartAt":0,"Total":1,"UpTo":0})"},
      {15003, 402,
       F("Processes", 5, EC("", {{"UpTo", "1"}, {"Total", "1"}, {"CPUUsage", "7.25"}},
                            E("Process", {{"Name", B64("init")}, {"ProcessID", "1"}, {"CPUUsage", "12.5"},
                                          {"KeTimeHi", "1"}, {"WksSetLo", "4096"}, {"SessionID", "-1"}}))),
       0,
       R"({"CPUUsage":7.25,"Processes":[{"CPUUsage":12.5,"KeTimeHi":1,"KeTimeLo":0,"Name":"init","ProcessID":1,"SessionID":-1,"UsrTimeHi":0,"UsrTimeLo":0,"WksSetHi":0,"WksSetLo":4096}],"StartAt":0,"Total":1,"UpTo":1})"},
      {15003, 402, F("Processes", 5, E("", {})), 0, R"({"CPUUsage":0.0,"Processes":[],"StartAt":0,"Total":0,"UpTo":0})"},
      {15003, 403, F("Threads", 5, EC("", {}, E("Thread", {{"ProcessID", "4"}, {"Priority", "8"}}))), 0,
       R"({"StartAt":0,"Threads":[{"KeTimeHi":0,"KeTimeLo":0,"Priority":8,"ProcessID":4,"ThreadID":0,"UsrTimeHi":0,"UsrTimeLo":0}],"Total":0,"UpTo":0})"},
      {15003, 404, kZero, 0, "null"},
      {15003, 405, F("RetValue", 2, "0"), 3, R"({"Error":{"code":0,"message":""}})"},
      {15003, 406, F("RetValue", 1, "5") + F("ErrorStr", 5, B64("Access is denied.")), 3,
       R"({"Error":{"code":5,"message":"Access is denied."}})"},
      // 15004
      {15004, 501, kZero, 0, "null"},
      {15004, 501,
       kZero + F("Items", 5,
                 EC("", {{"StartAt", "0"}, {"UpTo", "5"}, {"Total", "5"}},
                    E("RegVal", {{"Name", B64("s")}, {"Type", "1"}, {"ValSize", "4"}, {"Value", B64("ab")}}) +
                        E("RegVal", {{"Name", B64("d")}, {"Type", "4"}, {"ValSize", "4"}, {"Value", B64Bytes({255, 255, 255, 255})}}) +
                        E("RegVal", {{"Name", B64("m")}, {"Type", "7"}, {"Value", B64Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})}}) +
                        E("RegVal", {{"Name", B64("b")}, {"Type", "3"}, {"Value", B64Bytes({1, 2})}}) +
                        E("RegKey", {{"Name", B64("Sub")}, {"HasCh", "1"}}))),
       0,
       R"({"Keys":[{"HasChildren":1,"Name":"Sub"}],"StartAt":0,"Total":5,"UpTo":5,"Values":[)"
       R"({"Name":"s","Type":1,"ValSize":4,"Value":"ab"},{"Name":"d","Type":4,"ValSize":4,"Value":-1},)"
       R"({"Name":"m","Type":7,"ValSize":0,"Value":["a","b"]},{"Name":"b","Type":3,"ValSize":0,"Value":[1,2]}]})"},
      {15004, 502, kZero, 0, "null"},
      {15004, 504, kZero + F("Name", 5, B64("New Key #1")), 0, R"({"Name":"New Key #1"})"},
      {15004, 505, kZero, 0, R"({"Name":""})"},
      {15004, 507, kZero + F("Key", 1, "-2147483646") + F("Subkey", 5, B64("S")) + F("IsValue", 3, "1") + F("FindType", 1, "2"), 0,
       R"({"Flags":2,"IsValue":1,"Key":2147483650,"Name":"","Subkey":"S","Value":""})"},
      {15004, 508, kZero + F("_thispos", 1, "0") + F("_nextpos", 1, "2048") + F("_nexttotal", 1, "5000"), 0,
       R"({"StartAt":0,"Total":5000,"UpTo":2048})"},
      {15004, 509, kZero + F("FilePackageStartAtLo", 1, "0") + F("FilePackageUpToLo", 1, "4") + F("FileSizeLo", 1, "5") +
                       F("FilePackage", 5, B64Bytes({'R', 'E', 'G', 0xE9, 0, 'x'})),
       0, R"({"Data":"REGé","StartAt":0,"Total":5,"UpTo":5})"},
      // 15005
      {15005, 3, kOne + F("Accounts", 5, "x"), 0,
       R"({"body":"<TokenBody><RetValue Type=\"2\" >1</RetValue><Accounts Type=\"5\" >x</Accounts></TokenBody>"})"},
      {15005, 4, F("FileExist", 1, "1") + F("FileName", 5, B64("a.exe")), 0, R"({"Exist":1,"FileName":"a.exe"})"},
      {15005, 4, F("RetValue", 2, "1"), 4, ""},
      {15005, 601, kOne + F("Services", 5, EC("", {{"StartAt", "0"}, {"UpTo", "1"}, {"Total", "250"}}, service)), 0,
       R"({"Services":[{)" + serviceHead + R"(,"Prefix":"p")" + serviceTail + R"(}],"StartAt":0,"Total":250,"UpTo":1})"},
      {15005, 601, kOne, 4, ""},
      {15005, 601, kOne + F("Services", 5, E("", {})), 0, R"({"Services":[],"StartAt":0,"Total":0,"UpTo":0})"},
      {15005, 602, kOne, 0, "null"},
      {15005, 606, kOne + F("Service", 5, service), 0, R"({"Service":{)" + serviceJson + "}}"},
      // 15006
      {15006, 0, F("Supported", 2, "0") + F("IsWinNt", 1, "1"), 0, R"({"Supported":0})"},
      {15006, 0, F("Supported", 2, "1") + F("IsWinNt", 1, "1") + F("UsersServer", 5, B64("DC")), 0,
       R"({"IsUserLevel":0,"IsWinNt":1,"Supported":1,"UsersServer":"DC"})"},
      {15006, 3, F("A", 5, "é"), 0, R"({"xml":"<TokenBody><A Type=\"5\" >é</A></TokenBody>"})"},
      {15006, 701,
       kOne + F("Shares", 5,
                EC("", {{"PCName", "HOSTé"}, {"Total", "1"}},
                   EC("Share", {{"Name", "pub"}, {"Type", "2147483648"}, {"MaxUsers", "-1"}},
                      EC("Users", {},
                         E("User", {{"UserName", "bob"}, {"UserRights", "3"}}) + E("Group", {{"GroupName", "adm"}, {"AceType", "1"}}))))),
       0,
       R"({"PCName":"HOSTé","Shares":[{"ClientConnections":0,"Description":"","FolderPath":"",)"
       R"("Groups":[{"AceType":1,"DomainName":"","GroupDescr":"","GroupFullName":"","GroupName":"adm","GroupRights":0}],)"
       R"("MaxUsers":-1,"Name":"pub","Type":2147483648,)"
       R"("Users":[{"AceType":0,"DomainName":"","UserDescr":"","UserFullName":"","UserName":"bob","UserRights":3}]}],"StartAt":0,"Total":1,"UpTo":0})"},
      {15006, 701, kOne + F("Shares", 5, EC("", {}, E("Share", {{"Name", "pub"}}))), 4, ""},
      {15006, 702, kOne + F("Sessions", 5, EC("", {}, E("Session", {{"UserName", "u"}, {"Type", "NT"}, {"Ttransport", "tcp"}}))), 0,
       R"({"PCName":"","Sessions":[{"Computer":"","ConnTime":0,"FileOpens":0,"Guest":0,"IdleTime":0,"Transport":"tcp","Type":"NT","UserName":"u"}],"StartAt":0,"Total":0,"UpTo":0})"},
      {15006, 703, kOne + F("Files", 5, EC("", {}, E("File", {{"Name", "f"}, {"AccesssedBy", "u"}, {"Type", "1"}}))), 0,
       R"({"Files":[{"AccessedBy":"u","FileID":0,"Locks":0,"Name":"f","OpenMode":0,"Type":1}],"PCName":"","StartAt":0,"Total":0,"UpTo":0})"},
      {15006, 708, kOne, 0, "null"},
      // 15007 and 15008
      {15007, 1001, kOne, 0, "null"},
      {15007, 1001, kZero, 3, R"({"Error":{"code":0,"message":""}})"},
      {15008, 0, F("Supported", 2, "1") + F("Impersonate", 1, "1"), 0, R"({"Impersonate":1,"Supported":1})"},
      {15008, 0, F("Supported", 2, "0"), 0, R"({"Supported":0})"},
      {15008, 801, kZero, 0, "null"},
      {15008, 804,
       kZero + F("ScrBuf", 5, Cells({'A', 0, 7, 0, 0xAC, 0x20, 0x1F, 0, 0x00, 0xD8, 1, 0, 'x', 0})) +
           F("ScrWidth", 1, "80") + F("ScrHeight", 1, "25") + F("Offest", 1, "3") + F("CursorX", 1, "1") + F("CursorVisible", 1, "1"),
       0,
       R"({"Cursor":{"Size":0,"Visible":1,"X":1,"Y":0},"Screen":{"Buffer":[["A",7],["€",31],["�",1]],"Height":25,"Offset":3,"SizeRestricted":0,"Width":80}})"},
      {15008, 805, kZero + F("ChildRunning", 1, "1") + F("ChildExitCode", 1, "259"), 0, R"({"ExitCode":259,"IsRunning":1})"},
      {15008, 805, kZero + F("ChildRunning", 1, "1"), 4, ""},
      // 15009
      {15009, 901, kOne, 0,
       R"({"BackLightOff":0,"BackLightOn":0,"HardReset":0,"Lock":0,"LogOff":0,"Restart":0,"ShutDown":0,"Suspend":0})"},
      {15009, 901, kOne + F("Lock", 1, "1") + F("ShutDown", 1, "1"), 0,
       R"({"BackLightOff":0,"BackLightOn":0,"HardReset":0,"Lock":1,"LogOff":0,"Restart":0,"ShutDown":1,"Suspend":0})"},
      {15009, 902, kOne + F("UserName", 5, "Zoë") + F("State", 1, "2"), 0, R"({"State":2,"User":"Zoë"})"},
      {15009, 903, kOne, 0, "null"},
      {15009, 904, kOne + F("Sessions", 5, ""), 0, R"({"Sessions":[]})"},
      {15009, 904, kOne, 4, ""},
      {15009, 904, kOne + F("Sessions", 5, EC("", {}, E("Session", {{"State", "0"}, {"SessionId", "2"}, {"UserName", "ana"}}))), 0,
       R"({"Sessions":[{"SessionID":2,"State":0,"UserName":"ana"}]})"},
      // 15010
      {15010, 1101, kZero + F("Users", 5, E("", {{"StartAt", "0"}, {"UpTo", "0"}, {"Total", "0"}})), 0,
       R"({"StartAt":0,"Total":0,"UpTo":0,"Users":[]})"},
      {15010, 1101, kZero + F("Users", 5, EC("", {{"Total", "1"}}, E("User", {{"Name", B64("ana")}, {"Flags", "512"}}))), 0,
       R"({"StartAt":0,"Total":1,"UpTo":0,"Users":[{"Description":"","Flags":512,"FullName":"","Name":"ana"}]})"},
      {15010, 1102, kZero + F("Groups", 5, EC("", {}, E("Group", {{"Name", B64("adm")}}))), 0,
       R"({"Groups":[{"Description":"","Name":"adm"}],"StartAt":0,"Total":0,"UpTo":0})"},
      {15010, 1103, kZero, 0, "null"},
      {15010, 1110,
       kZero + F("User", 5, EC("", {{"Total", "1"}},
                               E("User", {{"FullName", B64("Ana")}, {"HomeDrive", ""}, {"HomePath", B64("C:\\h")}, {"HomeDriveUNC", B64("x")}, {"PasswordExpired", "1"}}) +
                                   E("Group", {{"Name", B64("Users")}}))),
       0,
       R"({"Groups":[{"Name":"Users"}],"StartAt":0,"Total":1,"UpTo":0,"User":{"Description":"","Flags":0,"FullName":"Ana","HomeDrive":"","HomeDriveUNC":"","HomePath":"C:\\h","LogonScript":"","PasswordExpired":1,"ProfilePath":""}})"},
      {15010, 1110,
       kZero + F("User", 5, EC("", {}, E("User", {{"HomeDrive", B64("H:")}, {"HomePath", B64("C:\\h")}, {"HomeDriveUNC", B64("\\\\s")}}))), 0,
       R"({"Groups":[],"StartAt":0,"Total":0,"UpTo":0,"User":{"Description":"","Flags":0,"FullName":"","HomeDrive":"H:","HomeDriveUNC":"\\\\s","HomePath":"","LogonScript":"","PasswordExpired":0,"ProfilePath":""}})"},
      {15010, 1110, kZero + F("User", 5, E("", {})), 4, ""},
      {15010, 1111,
       kZero + F("Group", 5, EC("", {}, E("Group", {{"Description", B64("d")}, {"CompName", B64("PC")}}) +
                                            E("GroupMember", {{"Name", B64("ana")}, {"SidName", B64("S-1")}, {"SidUseName", "1"}}))),
       0, R"({"CompName":"PC","Description":"d","Members":[{"Name":"ana","SidName":"S-1","Type":1}],"StartAt":0,"Total":0,"UpTo":0})"},
      {15010, 1111, kZero + F("Group", 5, E("", {})), 4, ""},
      {15010, 1113, F("RetValue", 1, "2221"), 3, R"({"Error":{"code":2221,"message":""}})"},
  };
}

TEST(RmFaceResponse, EveryKeyReadsItsReply) {
  const bool jq = HaveTool("jq");
  for (const ResponseCase& c : ResponseCases()) {
    const std::string reply = Reply(c.snapin, c.op, c.body);
    SCOPED_TRACE(std::to_string(c.snapin) + "/" + std::to_string(c.op) + " " + c.body);
    const Read read = ReadReply(reply);
    EXPECT_EQ(read.status, c.status);
    if (c.status == 4) {
      // The message carries the reply as received.
      const Json::Value value = ParseJson(read.json);
      EXPECT_EQ(value["Error"]["code"].asInt(), -1);
      EXPECT_EQ(value["Error"]["message"].asString(), "Invalid RM response:\r\n" + reply);
      continue;
    }
    EXPECT_EQ(read.json, c.json + "\n");
    if (jq) {
      EXPECT_EQ(Jq(read.json), Jq(c.json));
    }
  }
}

TEST(RmFaceResponse, SupportQueriesNeedTheirField) {
  for (int snapin = 15001; snapin <= 15010; ++snapin) {
    // The event log, shares and the command prompt add members (in the table above).
    if (snapin != 15002 && snapin != 15006 && snapin != 15008) {
      EXPECT_EQ(ReadReply(Reply(snapin, 0, F("Supported", 2, "1"))).json, R"({"Supported":1})" "\n") << snapin;
    }
    EXPECT_EQ(ReadReply(Reply(snapin, 0, kOne)).status, 4) << snapin;
  }
}

TEST(RmFaceResponse, RepliesThatCannotBeReadAreStatusFourWithTheReply) {
  const std::vector<std::string> replies = {
      "",
      "no markup",
      "<Token><TokenBody/></Token>",
      "<Token><TokenHeader/></Token>",
      "<Token><TokenHeader><SnapinID>15003</SnapinID><ErrorCode>0</ErrorCode></TokenHeader><TokenBody/></Token>",
      "<Token><TokenHeader><Operation>404</Operation><ErrorCode>0</ErrorCode></TokenHeader><TokenBody/></Token>",
      "<Token><TokenHeader><Operation>404</Operation><SnapinID>15003</SnapinID></TokenHeader><TokenBody/></Token>",
      Reply(15003, 404, kZero, 5),
      Reply(15011, 0, kZero),
      Reply(15003, 10000, kZero),
      Reply(15003, 407, kZero),
      "<Token><TokenHeader><Operation>404</Operation>",
  };
  for (const std::string& reply : replies) {
    const Read read = ReadReply(reply);
    EXPECT_EQ(read.status, 4) << reply;
    const Json::Value value = ParseJson(read.json);
    EXPECT_EQ(value["Error"]["code"].asInt(), -1) << reply;
    EXPECT_EQ(value["Error"]["message"].asString(), "Invalid RM response:\r\n" + reply);
  }
}

TEST(RmFaceResponse, AReplyIsReadByItsLengthAndEndsAtANul) {
  const std::string good = Reply(15003, 404, kZero);
  // A NUL ends the text; what follows it is not read.
  EXPECT_EQ(ReadReply(good + std::string(1, '\0') + "garbage").json, "null\n");
  // Cut short of its end: no terminator is looked for past the length.
  const std::string cut = good.substr(0, good.size() - 8);
  RmOperationImpl context(nullptr);
  std::vector<char> exact(cut.begin(), cut.end());
  context.ReadResponseToken(std::string_view(exact.data(), exact.size()));
  EXPECT_EQ(context.Status(), 4);
}

TEST(RmFaceResponse, AReplyOfAnotherKeyThanItsRequestIsNotRead) {
  RmRequestRecord record;
  record.key = 150030402;
  EXPECT_EQ(ReadReply(Reply(15003, 404, kZero), &record).status, 4);
  record.key = 150030404;
  EXPECT_EQ(ReadReply(Reply(15003, 404, kZero), &record).status, 0);
}

TEST(RmFaceResponse, TheResultIsValidUtf8WhateverTheHostSends) {
  // Unpaired surrogates in base64 texts, a lone high surrogate in a cell, plain text bytes
  // of the local code page.
  const std::string body = kZero + F("ScrBuf", 5, Cells({0x00, 0xDC, 0, 0})) + F("ScrWidth", 1, "1");
  const Read screen = ReadReply(Reply(15008, 804, body));
  EXPECT_NE(screen.json.find("\"\xEF\xBF\xBD\""), std::string::npos) << screen.json;
  const Read drives = ReadReply(Reply(15001, 201, F("DiskDrives", 5, EC("", {}, E("Drive", {{"DriveName", B64Bytes({0x3D, 0xD8, 'A', 0})}})))));
  EXPECT_NE(drives.json.find("\"DriveName\":\"\xEF\xBF\xBD" "A\""), std::string::npos) << drives.json;
  // The token arrives in the Host's ANSI code page (1252 here): é is one byte E9.
  const std::string ansi = "<Token>" + Header(15002, 308, 0) + "<TokenBody>" + kOne +
                           "<Description Type=\"5\">caf\xE9</Description></TokenBody></Token>";
  EXPECT_EQ(ReadRaw(ansi).json, R"({"Data":[],"Description":"café"})" "\n");
}

}  // namespace
