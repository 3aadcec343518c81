// Snap-ins 15000 (the driver's handshake), 15001 (drives) and 15003 (applications,
// processes and threads).

#include "lib/rm/json/rm_ops.h"

namespace {

// ---- 15000 handshake ----

void BuildHandshake(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddType2(body, "HostVer", RmJsonGetInt(op.Params(), "GuestVersion"));
}

void ReadHandshake(RmOperationImpl& op, const KxMarkupElement* body) {
  op.Result()["HostVersion"] = RmBodyInt(body, "HostVer");
}

// ---- 15001 drives ----

Json::Value ReadDrive(const KxMarkupElement* e) {
  Json::Value d(Json::objectValue);
  for (const char* name : {"DriveName", "DisplayName", "DriveType", "VolumeName", "FSType"})
    d[name] = RmAttrBase64ToUtf8(e, name);
  d["SerialNo"] = RmFormatVolumeSerial(RmAttrBase64ToUtf8(e, "SerialNo"));
  for (const char* name :
       {"SizeInBytesHi", "SizeInBytesLo", "FreeSpaceInBytesHi", "FreeSpaceInBytesLo"})
    d[name] = RmAttrJsonUInt(e, name);
  for (const char* name : {"TotalClusters", "FreeClusters", "SectorsPerCluster", "BytesSector",
                           "SysFlags", "DriveTypeDW", "InfoReq"})
    d[name] = RmAttrJsonInt(e, name);
  return d;
}

constexpr char kDiskDrives[] = "DiskDrives";
constexpr RmListShape kDriveList{kDiskDrives, "Drive", "Drives", ReadDrive, 0, false, nullptr};

void BuildDriveDetails(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddText(body, "DriveName", RmJsonGetTextBase64(op.Params(), "DriveName"));
}

void ReadDriveDetails(RmOperationImpl& op, const KxMarkupElement* body) {
  const KxMarkupElement* field = RmFindChild(body, "DiskDrive");
  const std::u16string bodyName = RmBodyText(body, "DriveName");
  if (field == nullptr) return op.HostFailure(body);
  const auto parsed = RmParseMarkup(field->Text().empty() ? u"<x/>" : field->Text());
  if (parsed == nullptr) return op.HostFailure(body);
  Json::Value drive(Json::objectValue);
  if (const KxMarkupElement* first = RmFindChild(parsed.get(), "Drive")) {
    drive = ReadDrive(first);
    if (!RmAttrHas(first, "DriveName")) drive["DriveName"] = RmWideToUtf8(RmBase64ToBstr(bodyName));
  }
  op.Result()["Drive"] = std::move(drive);
}

// ---- 15003 processes ----

Json::Value ReadApplication(const KxMarkupElement* e) {
  Json::Value a(Json::objectValue);
  a["Name"] = RmAttrBase64ToUtf8(e, "Name");
  for (const char* name : {"AppState", "HWND", "ProcessID", "ThreadID"}) a[name] = RmAttrJsonUInt(e, name);
  return a;
}

Json::Value ReadProcess(const KxMarkupElement* e) {
  Json::Value p(Json::objectValue);
  p["Name"] = RmAttrBase64ToUtf8(e, "Name");
  p["ProcessID"] = RmAttrJsonUInt(e, "ProcessID");
  p["CPUUsage"] = RmAttrDouble(e, "CPUUsage");
  for (const char* name : {"KeTimeHi", "KeTimeLo", "UsrTimeHi", "UsrTimeLo", "WksSetHi", "WksSetLo"})
    p[name] = RmAttrJsonUInt(e, name);
  p["SessionID"] = RmAttrJsonInt(e, "SessionID");
  return p;
}

Json::Value ReadThread(const KxMarkupElement* e) {
  Json::Value t(Json::objectValue);
  for (const char* name : {"ProcessID", "ThreadID", "KeTimeHi", "KeTimeLo", "UsrTimeHi",
                           "UsrTimeLo", "Priority"})
    t[name] = RmAttrJsonUInt(e, name);
  return t;
}

void ReadCpuUsage(Json::Value& result, const KxMarkupElement* list) {
  result["CPUUsage"] = RmAttrDouble(list, "CPUUsage");
}

constexpr char kApplications[] = "Applications";
constexpr char kProcesses[] = "Processes";
constexpr char kThreads[] = "Threads";
constexpr RmListShape kApplicationList{kApplications, "Application", kApplications, ReadApplication, 0, false, nullptr};
constexpr RmListShape kProcessList{kProcesses, "Process", kProcesses, ReadProcess, 0, false, ReadCpuUsage};
constexpr RmListShape kThreadList{kThreads, "Thread", kThreads, ReadThread, 0, false, nullptr};

void BuildStart(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddText(body, "Command", RmJsonGetTextBase64(op.Params(), "Command"));
}

void BuildWindowAction(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddType1(body, "HWND", RmJsonGetInt(op.Params(), "HWND"));
  RmBodyAddType1(body, "ProcessID", static_cast<std::int32_t>(RmJsonGetUInt(op.Params(), "ProcessID")));
}

void BuildProcessAction(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddType1(body, "ProcessID", static_cast<std::int32_t>(RmJsonGetUInt(op.Params(), "ProcessID")));
}

const RmOpEntry kOps[] = {
    {RmKey(15000, 5), BuildHandshake, ReadHandshake, true},
    {RmKey(15001, 0), RmBuildSupportQuery, RmReadSupported},
    {RmKey(15001, 201), RmBuildList<kDiskDrives>, RmReadList<kDriveList>},
    {RmKey(15001, 202), BuildDriveDetails, ReadDriveDetails},
    {RmKey(15003, 0), RmBuildSupportQuery, RmReadSupported},
    {RmKey(15003, 401), RmBuildList<kApplications>, RmReadList<kApplicationList>},
    {RmKey(15003, 402), RmBuildList<kProcesses>, RmReadList<kProcessList>},
    {RmKey(15003, 403), RmBuildList<kThreads>, RmReadList<kThreadList>},
    {RmKey(15003, 404), BuildStart, RmReadZeroOnly},
    {RmKey(15003, 405), BuildWindowAction, RmReadZeroOnly},
    {RmKey(15003, 406), BuildProcessAction, RmReadZeroOnly},
};

}  // namespace

std::span<const RmOpEntry> RmDriveAndProcessOps() { return kOps; }
