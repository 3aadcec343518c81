// Snap-in 15010: the Host's local users and groups. Every text travels as base64 of UTF-16.

#include "lib/rm/json/rm_ops.h"

namespace {

constexpr std::int32_t kUsers = 15010;

void AddText(RmOperationImpl& op, KxMarkupElement& record, const char* name) {
  RmAddAttr(record, name, RmJsonGetTextBase64(op.Params(), name));
}

// A record element named `field` with the named text members and, when asked, pData "1".
template <const char* kField, bool kMarker, const char*... kNames>
void BuildNamedRecord(RmOperationImpl& op, KxMarkupElement& body) {
  KxMarkupElement record;
  (AddText(op, record, kNames), ...);
  if (kMarker) RmAddAttr(record, "pData", u"1");
  RmBodyAddRecord(body, kField, record);
}

constexpr char kUserField[] = "User";
constexpr char kGroupField[] = "Group";
constexpr char kName[] = "Name";
constexpr char kNewName[] = "NewName";

constexpr char kUsersField[] = "Users";
constexpr char kGroupsField[] = "Groups";

Json::Value ReadUser(const KxMarkupElement* e) {
  Json::Value u(Json::objectValue);
  for (const char* name : {"Name", "FullName", "Description"}) u[name] = RmAttrBase64ToUtf8(e, name);
  u["Flags"] = RmAttrJsonInt(e, "Flags");
  return u;
}

Json::Value ReadGroup(const KxMarkupElement* e) {
  Json::Value g(Json::objectValue);
  g["Name"] = RmAttrBase64ToUtf8(e, "Name");
  g["Description"] = RmAttrBase64ToUtf8(e, "Description");
  return g;
}

Json::Value ReadNameOnly(const KxMarkupElement* e) {
  Json::Value n(Json::objectValue);
  n["Name"] = RmAttrBase64ToUtf8(e, "Name");
  return n;
}

Json::Value ReadMember(const KxMarkupElement* e) {
  Json::Value m(Json::objectValue);
  m["Name"] = RmAttrBase64ToUtf8(e, "Name");
  m["SidName"] = RmAttrBase64ToUtf8(e, "SidName");
  m["Type"] = RmAttrJsonInt(e, "SidUseName");
  return m;
}

constexpr RmListShape kUserList{kUsersField, "User", kUsersField, ReadUser, 1, true, nullptr};
constexpr RmListShape kGroupList{kGroupsField, "Group", kGroupsField, ReadGroup, 1, true, nullptr};

void BuildSetPassword(RmOperationImpl& op, KxMarkupElement& body) {
  KxMarkupElement record;
  AddText(op, record, "Name");
  const std::u16string password = RmJsonGetText(op.Params(), "Password");
  RmAddAttr(record, "Password", RmWideToBase64(password));
  op.RequireCredentials(password);
  RmBodyAddRecord(body, "User", record);
}

void BuildCreateUser(RmOperationImpl& op, KxMarkupElement& body) {
  KxMarkupElement record;
  for (const char* name : {"Name", "FullName", "Description"}) AddText(op, record, name);
  const std::u16string password = RmJsonGetText(op.Params(), "Password");
  RmAddAttr(record, "Password", RmWideToBase64(password));
  RmAddAttr(record, "PasswordExpired", RmJsonGetUInt(op.Params(), "PasswordExpired") != 0 ? u"1" : u"0");
  RmAddAttr(record, "Flags", RmUIntToText(RmJsonGetUInt(op.Params(), "Flags")));
  op.RequireCredentials(password);
  RmBodyAddRecord(body, "User", record);
}

// Children `child` with the attribute Name from each element's member Name.
void AddNamedChildren(KxMarkupElement& record, const Json::Value& params, const char* array,
                      const char16_t* child) {
  const Json::Value& items = RmJsonGetArray(params, array);
  for (unsigned i = 0; i < items.size(); ++i) {
    const std::string element = RmElementName(array, i);
    const Json::Value& item = RmJsonElement(items, i, element);
    RmAddAttr(*record.AddChild(child, u""), "Name", RmJsonValueTextBase64(item["Name"], element + ".Name"));
  }
}

void BuildCreateGroup(RmOperationImpl& op, KxMarkupElement& body) {
  KxMarkupElement record;
  AddText(op, record, "Name");
  AddText(op, record, "Description");
  AddNamedChildren(record, op.Params(), "Users", u"User");
  RmBodyAddRecord(body, "Group", record);
}

template <const char* kField>
void BuildPropertiesRequest(RmOperationImpl& op, KxMarkupElement& body) {
  KxMarkupElement record;
  AddText(op, record, "Name");
  RmAddAttr(record, "StartAt", RmIntToText(RmJsonGetInt(op.Params(), "StartAt")));
  RmBodyAddRecord(body, kField, record);
}

void ReadUserProperties(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassZero(op, body)) return;
  const auto list = RmParseFieldRequired(body, "User");
  RmSetPaging(op.Result(), list.get());
  const KxMarkupElement* user = RmFindChild(list.get(), "User");
  if (user == nullptr) throw RmInvalidResponseData{};
  Json::Value u(Json::objectValue);
  u["FullName"] = RmAttrBase64ToUtf8(user, "FullName");
  u["Description"] = RmAttrBase64ToUtf8(user, "Description");
  u["Flags"] = RmAttrJsonInt(user, "Flags");
  u["PasswordExpired"] = RmAttrJsonInt(user, "PasswordExpired");
  for (const char* name : {"ProfilePath", "LogonScript", "HomeDrive"}) u[name] = RmAttrBase64ToUtf8(user, name);
  // A home folder is a local path or a mapped network path, never both.
  const bool local = u["HomeDrive"].asString().empty();
  u["HomePath"] = local ? RmAttrBase64ToUtf8(user, "HomePath") : "";
  u["HomeDriveUNC"] = local ? "" : RmAttrBase64ToUtf8(user, "HomeDriveUNC");
  op.Result()["User"] = std::move(u);
  op.Result()["Groups"] = RmReadEntries(list.get(), "Group", ReadNameOnly);
}

void ReadGroupProperties(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassZero(op, body)) return;
  const auto list = RmParseFieldRequired(body, "Group");
  RmSetPaging(op.Result(), list.get());
  const KxMarkupElement* group = RmFindChild(list.get(), "Group");
  if (group == nullptr) throw RmInvalidResponseData{};
  op.Result()["Description"] = RmAttrBase64ToUtf8(group, "Description");
  op.Result()["CompName"] = RmAttrBase64ToUtf8(group, "CompName");
  op.Result()["Members"] = RmReadEntries(list.get(), "GroupMember", ReadMember);
}

void AddNameAndMarker(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddText(body, "Name", RmJsonGetTextBase64(op.Params(), "Name"));
  RmBodyAddText(body, "pData", u"1");
}

void BuildSetUser(RmOperationImpl& op, KxMarkupElement& body) {
  const Json::Value& p = op.Params();
  KxMarkupElement record;
  KxMarkupElement* user = record.AddChild(u"User", u"");
  AddText(op, *user, "FullName");
  AddText(op, *user, "Description");
  RmAddAttr(*user, "Flags", RmUIntToText(RmJsonGetUInt(p, "Flags")));
  RmAddAttr(*user, "PasswordExpired", RmJsonGetInt(p, "PasswordExpired") != 0 ? u"1" : u"0");
  for (const char* name : {"ProfilePath", "LogonScript", "HomeDrive"}) AddText(op, *user, name);
  if (RmJsonGetText(p, "HomeDrive").empty()) {
    AddText(op, *user, "HomePath");
    RmAddAttr(*user, "HomeDriveUNC", u"");
  } else {
    RmAddAttr(*user, "HomePath", u"");
    AddText(op, *user, "HomeDriveUNC");
  }
  AddNamedChildren(record, p, "Groups", u"Group");
  RmBodyAddRecord(body, "User", record);
  AddNameAndMarker(op, body);
}

void BuildSetGroup(RmOperationImpl& op, KxMarkupElement& body) {
  const Json::Value& p = op.Params();
  KxMarkupElement record;
  AddText(op, *record.AddChild(u"Group", u""), "Description");
  const Json::Value& members = RmJsonGetArray(p, "Members");
  for (unsigned i = 0; i < members.size(); ++i) {
    const std::string element = RmElementName("Members", i);
    const Json::Value& item = RmJsonElement(members, i, element);
    KxMarkupElement* member = record.AddChild(u"GroupMember", u"");
    RmAddAttr(*member, "Name", RmJsonValueTextBase64(item["Name"], element + ".Name"));
    RmAddAttr(*member, "SidUseName", RmIntToText(RmJsonValueInt(item["Type"], element + ".Type")));
  }
  RmBodyAddRecord(body, "Group", record);
  AddNameAndMarker(op, body);
}

const RmOpEntry kOps[] = {
    {RmKey(kUsers, 0), RmBuildSupportQuery, RmReadSupported},
    {RmKey(kUsers, 1101), RmBuildList<kUsersField>, RmReadList<kUserList>},
    {RmKey(kUsers, 1102), RmBuildList<kGroupsField>, RmReadList<kGroupList>},
    {RmKey(kUsers, 1103), BuildNamedRecord<kUserField, true, kName>, RmReadZeroOnly},
    {RmKey(kUsers, 1104), BuildNamedRecord<kGroupField, true, kName>, RmReadZeroOnly},
    {RmKey(kUsers, 1105), BuildNamedRecord<kUserField, true, kName, kNewName>, RmReadZeroOnly},
    {RmKey(kUsers, 1106), BuildNamedRecord<kGroupField, true, kName, kNewName>, RmReadZeroOnly},
    {RmKey(kUsers, 1107), BuildSetPassword, RmReadZeroOnly},
    {RmKey(kUsers, 1108), BuildCreateUser, RmReadZeroOnly},
    {RmKey(kUsers, 1109), BuildCreateGroup, RmReadZeroOnly},
    {RmKey(kUsers, 1110), BuildPropertiesRequest<kUserField>, ReadUserProperties},
    {RmKey(kUsers, 1111), BuildPropertiesRequest<kGroupField>, ReadGroupProperties},
    {RmKey(kUsers, 1112), BuildSetUser, RmReadZeroOnly},
    {RmKey(kUsers, 1113), BuildSetGroup, RmReadZeroOnly},
};

}  // namespace

std::span<const RmOpEntry> RmUserAndGroupOps() { return kOps; }
