// Snap-ins 15005 (services) and 15006 (shares, sessions and open files).

#include "lib/rm/json/rm_ops.h"

namespace {

constexpr std::int32_t kServices = 15005;
constexpr std::int32_t kShares = 15006;

// ---- 15005 ----

void BuildAccounts(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddType1(body, "StartAt", RmJsonGetInt(op.Params(), "StartAt"));
  RmBodyAddText(body, "DomainName", RmJsonGetText(op.Params(), "DomainName"));
  RmBodyAddType2(body, "NetworkType", RmJsonGetInt(op.Params(), "NetworkType"));
}

void ReadServiceAccounts(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassOne(op, body)) return;
  op.Result()["body"] = RmBodyMarkupText(body);
}

void BuildFileExists(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddText(body, "FileName", RmJsonGetTextBase64(op.Params(), "FileName"));
}

void ReadFileExists(RmOperationImpl& op, const KxMarkupElement* body) {
  op.Result()["FileName"] = RmWideToUtf8(RmBase64ToBstr(RmBodyText(body, "FileName")));
  op.Result()["Exist"] = RmBodyIntRequired(body, "FileExist");
}

Json::Value ReadDependents(const KxMarkupElement* e) {
  Json::Value out(Json::arrayValue);
  for (const KxMarkupElement* child : e->GetChildren())
    if (child->Name() == u"Dependent") out.append(RmAttrPlainText(child, "Name"));
  return out;
}

Json::Value ReadServiceCommon(const KxMarkupElement* e) {
  Json::Value s(Json::objectValue);
  s["ServiceName"] = RmAttrBase64ToUtf8(e, "Name");
  for (const char* name : {"DisplayName", "Description", "StartName", "ServicePath"})
    s[name] = RmAttrBase64ToUtf8(e, name);
  for (const char* name : {"State", "StartupType", "ServiceType", "AcceptedControls", "SysAccount",
                           "AllowInteract"})
    s[name] = RmAttrJsonInt(e, name);
  s["Dependents"] = ReadDependents(e);
  return s;
}

Json::Value ReadListedService(const KxMarkupElement* e) {
  Json::Value s = ReadServiceCommon(e);
  s["Prefix"] = RmAttrBase64ToUtf8(e, "Prefix");
  return s;
}

constexpr char kServicesField[] = "Services";
constexpr RmListShape kServiceList{kServicesField, "Service", kServicesField, ReadListedService, 2, true, nullptr};

struct RecordAttr {
  const char* attribute;
  const char* member;
  bool base64;  // else decimal
};

void BuildServiceRecord(RmOperationImpl& op, KxMarkupElement& body, std::span<const RecordAttr> attrs) {
  KxMarkupElement record;
  for (const RecordAttr& a : attrs)
    RmAddAttr(record, a.attribute,
              a.base64 ? RmJsonGetTextBase64(op.Params(), a.member)
                       : RmIntToText(RmJsonGetInt(op.Params(), a.member)));
  op.RequireCredentials(RmJsonGetText(op.Params(), "Password"));
  RmBodyAddRecord(body, "Service", record);
}

void BuildChangeService(RmOperationImpl& op, KxMarkupElement& body) {
  static constexpr RecordAttr kAttrs[] = {
      {"Name", "ServiceName", true},  {"DisplayName", "DisplayName", true},
      {"StartName", "StartName", true}, {"ServicePath", "ServicePath", true},
      {"Description", "Description", true}, {"PSW", "Password", true},
      {"StartupType", "StartupType", false}, {"SysAccount", "SysAccount", false},
      {"AllowInteract", "AllowInteract", false}};
  BuildServiceRecord(op, body, kAttrs);
}

void BuildInstallService(RmOperationImpl& op, KxMarkupElement& body) {
  static constexpr RecordAttr kAttrs[] = {
      {"Name", "ServiceName", true},      {"DisplayName", "DisplayName", true},
      {"StartupType", "StartupType", false}, {"StartName", "StartName", true},
      {"ServicePath", "ServicePath", true}, {"PSW", "Password", true},
      {"SysAccount", "SysAccount", false}, {"AllowInteract", "AllowInteract", false},
      {"StartAfterInstall", "StartAfterInstall", false}};
  BuildServiceRecord(op, body, kAttrs);
}

void BuildControlService(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddText(body, "ServiceName", RmJsonGetTextBase64(op.Params(), "ServiceName"));
  RmBodyAddText(body, "Action", RmIntToText(RmJsonGetInt(op.Params(), "Action")));
  RmBodyAddText(body, "Params", RmJsonGetText(op.Params(), "Params"));
}

void BuildServiceName(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddText(body, "ServiceName", RmJsonGetTextBase64(op.Params(), "ServiceName"));
}

void ReadOneService(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassOne(op, body)) return;
  const auto service = RmParseFieldRequired(body, "Service");
  op.Result()["Service"] = ReadServiceCommon(service.get());
}

// ---- 15006 ----

void ReadShareSupport(RmOperationImpl& op, const KxMarkupElement* body) {
  const std::int32_t supported = RmBodyIntRequired(body, "Supported");
  op.Result()["Supported"] = supported;
  if (supported == 0) return;
  op.Result()["IsUserLevel"] = RmBodyInt(body, "IsUserLevel");
  op.Result()["IsWinNt"] = RmBodyInt(body, "IsWinNt");
  op.Result()["UsersServer"] = RmWideToUtf8(RmBase64ToBstr(RmBodyText(body, "UsersServer")));
}

void ReadShareAccounts(RmOperationImpl& op, const KxMarkupElement* body) {
  op.Result()["xml"] = RmBodyMarkupText(body);
}

Json::Value ReadGroupAccess(const KxMarkupElement* e) {
  Json::Value g(Json::objectValue);
  for (const char* name : {"GroupName", "GroupFullName", "GroupDescr", "DomainName"})
    g[name] = RmAttrPlainText(e, name);
  g["GroupRights"] = RmAttrJsonUInt(e, "GroupRights");
  g["AceType"] = RmAttrJsonUInt(e, "AceType");
  return g;
}

Json::Value ReadUserAccess(const KxMarkupElement* e) {
  Json::Value u(Json::objectValue);
  for (const char* name : {"UserName", "UserFullName", "UserDescr", "DomainName"})
    u[name] = RmAttrPlainText(e, name);
  u["UserRights"] = RmAttrJsonUInt(e, "UserRights");
  u["AceType"] = RmAttrJsonUInt(e, "AceType");
  return u;
}

Json::Value ReadShare(const KxMarkupElement* e) {
  Json::Value s(Json::objectValue);
  for (const char* name : {"Name", "FolderPath", "Description"}) s[name] = RmAttrPlainText(e, name);
  s["Type"] = RmAttrJsonUInt(e, "Type");
  s["ClientConnections"] = RmAttrJsonInt(e, "ClientConnections");
  s["MaxUsers"] = RmAttrJsonInt(e, "MaxUsers");
  const KxMarkupElement* users = RmFindChild(e, "Users");
  if (users == nullptr) throw RmInvalidResponseData{};
  s["Groups"] = RmReadEntries(users, "Group", ReadGroupAccess);
  s["Users"] = RmReadEntries(users, "User", ReadUserAccess);
  return s;
}

Json::Value ReadSession(const KxMarkupElement* e) {
  Json::Value s(Json::objectValue);
  s["UserName"] = RmAttrPlainText(e, "UserName");
  s["Computer"] = RmAttrPlainText(e, "Computer");
  for (const char* name : {"FileOpens", "ConnTime", "IdleTime", "Guest"}) s[name] = RmAttrJsonInt(e, name);
  s["Type"] = RmAttrPlainText(e, "Type");
  s["Transport"] = RmAttrPlainText(e, "Ttransport");
  return s;
}

Json::Value ReadOpenFile(const KxMarkupElement* e) {
  Json::Value f(Json::objectValue);
  f["Name"] = RmAttrPlainText(e, "Name");
  f["AccessedBy"] = RmAttrPlainText(e, "AccesssedBy");
  for (const char* name : {"Type", "Locks", "OpenMode", "FileID"}) f[name] = RmAttrJsonInt(e, name);
  return f;
}

void ReadPcName(Json::Value& result, const KxMarkupElement* list) {
  result["PCName"] = RmAttrPlainText(list, "PCName");
}

constexpr char kSharesField[] = "Shares";
constexpr char kSessionsField[] = "Sessions";
constexpr char kFilesField[] = "Files";
constexpr RmListShape kShareList{kSharesField, "Share", kSharesField, ReadShare, 2, true, ReadPcName};
constexpr RmListShape kSessionList{kSessionsField, "Session", kSessionsField, ReadSession, 2, true, ReadPcName};
constexpr RmListShape kFileList{kFilesField, "File", kFilesField, ReadOpenFile, 2, true, ReadPcName};

void BuildShareProperties(RmOperationImpl& op, KxMarkupElement& body) {
  const Json::Value& p = op.Params();
  KxMarkupElement record;
  RmAddAttr(record, "Name", RmJsonGetText(p, "Name"));
  RmAddAttr(record, "Description", RmJsonGetText(p, "Description"));
  RmAddAttr(record, "MaxUsers", RmIntToText(RmJsonGetInt(p, "MaxUsers")));
  RmAddAttr(record, "Access", RmIntToText(RmJsonGetInt(p, "Access")));
  const std::u16string readOnly = RmJsonGetText(p, "RoPass");
  const std::u16string readWrite = RmJsonGetText(p, "RwPass");
  op.RequireCredentials(readOnly);
  op.RequireCredentials(readWrite);
  RmAddAttr(record, "RoPass", RmWideToBase64(readOnly));
  RmAddAttr(record, "RwPass", RmWideToBase64(readWrite));
  KxMarkupElement* container = nullptr;
  auto users = [&]() -> KxMarkupElement& {
    if (container == nullptr) container = record.AddChild(u"Users", u"");
    return *container;
  };
  struct Kind {
    const char* array;
    const char16_t* child;
    const char* name;
    const char* rights;
  };
  for (const Kind& kind : {Kind{"Users", u"User", "UserName", "UserRights"},
                           Kind{"Groups", u"Group", "GroupName", "GroupRights"}}) {
    const Json::Value& array = RmJsonGetArray(p, kind.array);
    for (unsigned i = 0; i < array.size(); ++i) {
      const std::string element = RmElementName(kind.array, i);
      const Json::Value& item = RmJsonElement(array, i, element);
      KxMarkupElement* child = users().AddChild(kind.child, u"");
      RmAddAttr(*child, kind.name, RmJsonValueText(item[kind.name], element + "." + kind.name));
      RmAddAttr(*child, "DomainName", RmJsonValueText(item["DomainName"], element + ".DomainName"));
      RmAddAttr(*child, kind.rights,
                RmIntToText(RmJsonValueInt(item[kind.rights], element + "." + kind.rights)));
      RmAddAttr(*child, "AceType", RmIntToText(RmJsonValueInt(item["AceType"], element + ".AceType")));
    }
  }
  RmBodyAddRecord(body, "Share", record);
}

void BuildDeleteShare(RmOperationImpl& op, KxMarkupElement& body) {
  KxMarkupElement record;
  RmAddAttr(record, "Name", RmJsonGetText(op.Params(), "Name"));
  RmBodyAddRecord(body, "Share", record);
}

void BuildCloseSession(RmOperationImpl& op, KxMarkupElement& body) {
  KxMarkupElement record;
  RmAddAttr(record, "UserName", RmJsonGetText(op.Params(), "UserName"));
  RmAddAttr(record, "Computer", RmJsonGetText(op.Params(), "Computer"));
  RmBodyAddRecord(body, "Session", record);
}

void BuildCloseFile(RmOperationImpl& op, KxMarkupElement& body) {
  KxMarkupElement record;
  RmAddAttr(record, "FileID", RmUIntToText(RmJsonGetUInt(op.Params(), "FileID")));
  RmBodyAddRecord(body, "File", record);
}

void BuildCreateShare(RmOperationImpl& op, KxMarkupElement& body) {
  KxMarkupElement record;
  for (const char* name : {"Name", "FolderPath", "Description"})
    RmAddAttr(record, name, RmJsonGetText(op.Params(), name));
  RmAddAttr(record, "Pepmissions", RmIntToText(RmJsonGetInt(op.Params(), "Permissions")));
  RmBodyAddRecord(body, "Share", record);
}

const RmOpEntry kOps[] = {
    {RmKey(kServices, 0), RmBuildSupportQuery, RmReadSupported},
    {RmKey(kServices, 3), BuildAccounts, ReadServiceAccounts},
    {RmKey(kServices, 4), BuildFileExists, ReadFileExists},
    {RmKey(kServices, 601), RmBuildList<kServicesField>, RmReadList<kServiceList>},
    {RmKey(kServices, 602), BuildChangeService, RmReadOneOnly},
    {RmKey(kServices, 603), BuildControlService, RmReadOneOnly},
    {RmKey(kServices, 604), BuildInstallService, RmReadOneOnly},
    {RmKey(kServices, 605), BuildServiceName, RmReadOneOnly},
    {RmKey(kServices, 606), BuildServiceName, ReadOneService},
    {RmKey(kShares, 0), RmBuildSupportQuery, ReadShareSupport},
    {RmKey(kShares, 3), BuildAccounts, ReadShareAccounts},
    {RmKey(kShares, 701), RmBuildList<kSharesField>, RmReadList<kShareList>},
    {RmKey(kShares, 702), RmBuildList<kSessionsField>, RmReadList<kSessionList>},
    {RmKey(kShares, 703), RmBuildList<kFilesField>, RmReadList<kFileList>},
    {RmKey(kShares, 704), BuildShareProperties, RmReadOneOnly},
    {RmKey(kShares, 705), BuildDeleteShare, RmReadOneOnly},
    {RmKey(kShares, 706), BuildCloseSession, RmReadOneOnly},
    {RmKey(kShares, 707), BuildCloseFile, RmReadOneOnly},
    {RmKey(kShares, 708), BuildCreateShare, RmReadOneOnly},
};

}  // namespace

std::span<const RmOpEntry> RmServiceAndShareOps() { return kOps; }
