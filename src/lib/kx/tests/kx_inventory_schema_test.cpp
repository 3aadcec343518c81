#include "lib/kx/kx_inventory_schema.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/kx/kx_xml_doctypes.h"
#include "lib/kx/kx_xml_names.h"
#include "lib/kx/kx_xml_protected.h"
#include "lib/kx/tests/kx_test_folder.h"
#include "lib/kx/tests/kx_xml_test_support.h"
#include "support/test_env.h"
#include "support/test_process.h"

namespace {

namespace fs = std::filesystem;
using kx_xml_test::Messages;

// ---------------------------------------------------------------------------------------
// Helpers: inventories built and compared by the names of their tags and attributes

bool HasAttribute(const KxXmlTagSyntax* tag, std::int32_t number) {
  return tag->FindNumberAttributeSyntax(number) || tag->FindStringAttributeSyntax(number);
}

std::int32_t TagNumber(const std::string& name) {
  const char* list = KxXmlGetInventorySchema().tagNames;
  const std::int32_t number = KxXmlNameFirstPosition(list, name.data(), name.size());
  EXPECT_GT(number, 0) << name;
  return number;
}

// The attribute of that name that the tag has (a name may stand for more than one number).
std::int32_t AttributeNumber(const KxXmlTagSyntax* tag, const std::string& name) {
  const char* list = KxXmlGetInventorySchema().attributeNames;
  for (std::int32_t k = 1; k <= kKxInventoryAttributeNames; ++k) {
    if (name == KxXmlNameAt(list, k) && HasAttribute(tag, k)) return k;
  }
  ADD_FAILURE() << "tag " << tag->GetId() << " has no attribute " << name;
  return -1;
}

class Inventory : public KxXmlSystemInfo {
 public:
  Inventory() : KxXmlSystemInfo(KxXmlGetInventorySchema()) {}

  // The element at the path of tag names below the root.
  KxXmlTagInstance* At(std::initializer_list<const char*> names) {
    std::vector<std::int32_t> path;
    for (const char* name : names) path.push_back(TagNumber(name));
    return SelectPath(path.data(), static_cast<std::uint32_t>(path.size()));
  }

  // A new element under parent with every attribute of its tag, as a scan makes it.
  KxXmlTagInstance* Add(KxXmlTagInstance* parent, const char* tagName,
                        std::vector<std::pair<const char*, std::string>> texts,
                        std::vector<std::pair<const char*, std::int32_t>> numbers = {}) {
    KxXmlTagSyntax* syntax = parent->GetSyntax()->FindChildSyntax(TagNumber(tagName));
    EXPECT_NE(syntax, nullptr) << tagName;
    if (!syntax) return nullptr;
    KxXmlTagInstance* element = NewElement(syntax);
    parent->AddChild(element);
    for (std::uint32_t i = 0; i < syntax->NumberAttributeCount(); ++i) {
      element->AddNumberAttribute(new KxXmlAttributeNumber(syntax->GetNumberAttributeSyntaxAt(i)));
    }
    for (std::uint32_t i = 0; i < syntax->StringAttributeCount(); ++i) {
      element->AddStringAttribute(new KxXmlAttributeString(syntax->GetStringAttributeSyntaxAt(i)));
    }
    Set(element, std::move(texts), std::move(numbers));
    return element;
  }

  static void Set(KxXmlTagInstance* element,
                  std::vector<std::pair<const char*, std::string>> texts,
                  std::vector<std::pair<const char*, std::int32_t>> numbers = {}) {
    const KxXmlTagSyntax* syntax = element->GetSyntax();
    for (const auto& [name, text] : texts) {
      KxXmlAttributeString* attribute =
          element->FindStringAttribute(AttributeNumber(syntax, name));
      ASSERT_NE(attribute, nullptr) << name;
      attribute->SetText(KxString(text.c_str(), true));
    }
    for (const auto& [name, value] : numbers) {
      KxXmlAttributeNumber* attribute = element->FindNumberAttribute(AttributeNumber(syntax, name));
      ASSERT_NE(attribute, nullptr) << name;
      attribute->SetValue(value);
    }
  }

  std::string Written(std::int32_t valueType) {
    std::vector<char> buffer(1 << 20);
    std::size_t length = 0;
    const DWORD result = WriteText(buffer.data(), buffer.size(), &length, valueType);
    if (result) return "error " + std::to_string(result);
    return std::string(buffer.data(), length);
  }
};

// The first difference between two element trees: tags and children in order, attributes
// by number (a reader appends the attributes a file leaves out after those it holds), with
// their set state and values. Empty when they are the same.
std::string Difference(const KxXmlTagInstance* a, const KxXmlTagInstance* b,
                       const std::string& where = "") {
  if (!a || !b) return a == b ? "" : where + ": one side missing";
  const std::string here = where + "/" + std::to_string(a->GetTagId());
  if (a->GetTagId() != b->GetTagId()) return here + ": other tag " + std::to_string(b->GetTagId());
  if (a->NumberAttributeCount() != b->NumberAttributeCount() ||
      a->StringAttributeCount() != b->StringAttributeCount()) {
    return here + ": attribute counts differ";
  }
  for (std::uint32_t i = 0; i < a->NumberAttributeCount(); ++i) {
    const KxXmlAttributeNumber* x = a->GetNumberAttributeAt(i);
    const KxXmlAttributeNumber* y = b->FindNumberAttribute(x->GetAttributeId());
    const std::string at = here + " @" + std::to_string(x->GetAttributeId());
    if (!y) return at + ": missing";
    // A required value is always written, so an unset one reads back set to its value.
    if (x->IsSet() != y->IsSet() && !x->GetSyntax()->IsRequired()) return at + ": set state";
    if (x->GetValue() != y->GetValue()) {
      return at + ": " + std::to_string(x->GetValue()) + " vs " + std::to_string(y->GetValue());
    }
  }
  for (std::uint32_t i = 0; i < a->StringAttributeCount(); ++i) {
    const KxXmlAttributeString* x = a->GetStringAttributeAt(i);
    const KxXmlAttributeString* y = b->FindStringAttribute(x->GetAttributeId());
    const std::string at = here + " @" + std::to_string(x->GetAttributeId());
    if (!y) return at + ": missing";
    if (x->IsSet() != y->IsSet()) return at + ": set state";
    if (std::strcmp(x->GetText()->GetUtf8(), y->GetText()->GetUtf8()) != 0) {
      return at + ": [" + x->GetText()->GetUtf8() + "] vs [" + y->GetText()->GetUtf8() + "]";
    }
  }
  if (a->ChildCount() != b->ChildCount()) return here + ": child counts differ";
  for (std::uint32_t i = 0; i < a->ChildCount(); ++i) {
    std::string difference = Difference(a->GetChildAt(i), b->GetChildAt(i), here);
    if (!difference.empty()) return difference;
  }
  return "";
}

// An inventory as a scan of a workstation gives it: every kind of element the panes show,
// texts that need escaping, line ends and non-ASCII, numbers at both ends of their range,
// and the two statistics whose attributes share a name.
void FillWorkstation(Inventory& inv) {
  ASSERT_EQ(inv.CreateDefault(), 0u);
  Inventory::Set(inv.At({"Generation"}),
                 {{"Generation_Date", "2024-03-05 14:22:10"},
                  {"Generation_Phonebook", "Branch offices/Berlin"},
                  {"Generation_Host_ID", "ws-042.example.net"},
                  {"Generation_Communication_Profile", "TCP/IP"}},
                 {{"Generation_Method", 1}, {"SyntaxVersion", 7}});
  Inventory::Set(inv.At({"Summary"}),
                 {{"Summary_Computer_Name", "WS-042"},
                  {"Summary_OS_Name", "Debian GNU/Linux 12 (bookworm)"},
                  {"Summary_OS_Type", "Workstation"},
                  {"Summary_OS_Version", "6.1.0-18-amd64"},
                  {"Summary_Registered_Owner", "J\xC3\xBCrgen M\xC3\xBCller & S\xC3\xB6hne <IT>"},
                  {"Summary_Owner_Notes", "Desk 4, \"blue\" room\nKey at reception\r\n"},
                  {"Summary_IP_Address", "192.168.10.42"},
                  {"Summary_IPv6Address", "fe80::1c2a:3bff:fe4d:5e6f"},
                  {"Summary_MAC_Address", "3C:2A:3B:4D:5E:6F"},
                  {"Summary_Kovra_Install_Directory", "/opt/pelgar"},
                  {"Summary_Kovra_Install_Version", "15.1.0"},
                  {"Summary_Kovra_Suite", "Guest"}},
                 {{"Summary_OS_Build", 76},
                  {"Summary_Processor_Count", 8},
                  {"Summary_Processor_Speed", 3400},
                  {"Summary_Memory_Physical_Total", 32768},
                  {"Summary_Hard_Disk_Space_Total", 2147483647},
                  {"Summary_Battery_Level", -1},
                  {"Summary_Kovra_Language", 1031}});

  KxXmlTagInstance* hardware = inv.At({"Hardware"});
  inv.Add(hardware, "Computer", {{"Name", "WS-042"}, {"Manufacturer", "Acme"}, {"Model", "T 14"}});
  for (const char* cpu : {"CPU 0", "CPU 1"}) {
    inv.Add(hardware, "Processor", {{"Name", cpu}, {"Speed", "3.4 GHz"}, {"Cache", "12 MB"}},
            {{"SubType", 6}});
  }
  inv.Add(hardware, "Floating_Point_Processor", {{"Name", "x87"}});
  KxXmlTagInstance* memory = inv.At({"Hardware", "Memory"});
  inv.Add(memory, "Memory_System", {{"Name", "Physical"}}, {{"Size", 32768}, {"Available", 20480}});
  inv.Add(memory, "Memory_Ram", {{"Name", "DIMM 1"}, {"Speed", "3200 MT/s"}}, {{"Size", 16384}});
  inv.Add(memory, "Memory_Ram", {{"Name", "DIMM 2"}}, {{"Size", 16384}});

  KxXmlTagInstance* drives = inv.At({"Components", "Storage", "Drives"});
  inv.Add(drives, "Drive", {{"Name", "/"}, {"Drive_Media_Type", "ext4"}, {"Drive_Partitions", "1"}},
          {{"Size", 476000}, {"Available", 201000}, {"Available_Pct", 42}});
  inv.Add(drives, "Drive", {{"Name", "/home"}, {"Label", "Daten & Dokumente"}});
  inv.Add(inv.At({"Components", "Storage", "Disks"}), "HardDisk",
          {{"Name", "nvme0n1"}, {"SerialNo", "S5GXNX0R123456"}});
  KxXmlTagInstance* input = inv.At({"Components", "Input"});
  inv.Add(input, "Keyboard", {{"Name", "AT Translated Set 2 keyboard"}});
  inv.Add(input, "Pointing_Device", {{"Name", "Touchpad"}},
          {{"Pointing_Device_Number_Of_Buttons", 3}});  // wheel left unset: required
  KxXmlTagInstance* display = inv.At({"Components", "Display"});
  inv.Add(display, "Display_Adapter",
          {{"Name", "Iris Xe"}, {"Display_Adapter_Bits_Per_Pixels", "32"},
           {"Display_Adapter_BIOS_Information", "Version 1.0\n(c) 2021"}});
  inv.Add(display, "Display_Monitor", {{"Name", "Built-in 14\""}});

  KxXmlTagInstance* network = inv.At({"Components", "Network"});
  inv.Add(network, "Network_Adapter", {{"Name", "wlp0s20f3"}, {"Wireless_BSSID", "aa:bb:cc:dd:ee:ff"}},
          {{"NIC_Bytes_Sent", 2147483647},
           {"NIC_Bytes_Received", -2147483647 - 1},
           {"Wireless_SSID", 12},
           {"Summary_WiFi_Signal_Strength_Pct", 87}});
  inv.Add(network, "Network_Address",
          {{"Name", "wlp0s20f3"}, {"Address", "192.168.10.42"}, {"Domain_Name", "example.net"}},
          {{"DHCP_Enabled", 1}, {"DHCP_Lease_Expires", 1709651000}});
  KxXmlTagInstance* statistics = inv.At({"Components", "Network", "Network_Statistics"});
  inv.Add(statistics, "TCP_Statistics", {{"Max_Number_Connections", "dynamic"}},
          {{"Number_Passive_Opens", 311}});
  inv.Add(statistics, "IP_Statistics", {}, {{"Number_Datagrams_Received", 123456}, {"Number_Routes", 4}});
  inv.Add(statistics, "UDP_Statistics", {}, {{"Number_Datagrams_Received", 98765}});
  inv.Add(statistics, "ICMP_Statistics", {}, {{"Number_Echo_Requests", 17}});
  inv.Add(inv.At({"Components", "Ports"}), "Serial", {{"Name", "ttyS0"}, {"Serial_Baud_Rate", "115200"}});
  KxXmlTagInstance* power = inv.At({"Components", "Power_and_Cooling"});
  inv.Add(power, "Battery", {{"Name", "BAT0"}, {"Status", "Charging"}}, {{"Available_Pct", 81}});
  inv.Add(power, "Power_Capabilities", {}, {{"LidPresent", 1}, {"DefaultLowLatencyWake", 2}});

  Inventory::Set(inv.At({"Software", "Os_Environment"}), {{"Name", "Linux"}}, {{"OS_Build", 18}});
  KxXmlTagInstance* applications = inv.At({"Software", "Installed_Applications"});
  inv.Add(applications, "Installed_Application",
          {{"Application_Name", "Editor \"Pro\""}, {"Application_Version", "2.3"}},
          {{"Total_Size", 52000}});
  inv.Add(applications, "Installed_Application",
          {{"Application_Name", "O'Reilly's <Reader>"}, {"Application_Path", "/usr/bin/reader"}});
  inv.Add(applications, "Installed_Application", {{"Application_Name", "\xE8\xA8\x88\xE7\xAE\x97"}});
  inv.Add(inv.At({"Software", "Installed_Hot_Fixes"}), "Installed_Hot_Fix",
          {{"Hot_Fix_Name", "DSA-5678-1"}, {"Hot_Fix_Date", "2024-02-28"}});
  inv.Add(inv.At({"Custom_Items"}), "Custom_Item",
          {{"Custom_Item_Name", "Asset tag"}, {"Custom_Item_Value", "<tag id='7'>A&B</tag>"}},
          {{"Custom_Item_Type", 2}, {"Custom_Item_FileSize", 0}});
}

fs::path InventoryFolder(const std::string& name) {
  const fs::path folder = pgr::test::TestHome() / "inventory" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------------------
// The schema

void CountSyntax(const KxXmlTagSyntax* tag, std::size_t counts[3]) {
  ++counts[0];
  counts[1] += tag->StringAttributeCount();
  counts[2] += tag->NumberAttributeCount();
  for (std::uint32_t i = 0; i < tag->ChildCount(); ++i) CountSyntax(tag->GetChildSyntaxAt(i), counts);
}

TEST(KxInventorySchemaTest, TheTableBuildsTheWholeSyntax) {
  Inventory inv;
  ASSERT_EQ(inv.GetSyntaxResult(), 0u);
  EXPECT_STREQ(inv.GetClassName(), "KovraSystemInfo");
  EXPECT_EQ(inv.GetValueNames(), nullptr);
  ASSERT_EQ(inv.GetSyntaxRoot()->ChildCount(), 1u);
  const KxXmlTagSyntax* root = inv.GetSyntaxRoot()->GetRootTagSyntax();
  EXPECT_EQ(root->GetId(), kKxInvTagSystemInformation);
  EXPECT_EQ(root->GetFlags(), 0x07u);
  std::size_t counts[3] = {};
  CountSyntax(root, counts);
  EXPECT_EQ(counts[0], kKxInventoryTagCount);
  EXPECT_EQ(counts[1], kKxInventoryTextRows);
  EXPECT_EQ(counts[2], kKxInventoryNumberRows);

  // Places, flags and values that the composition could get wrong.
  const std::int32_t networkAddress[] = {kKxInvTagComponents, kKxInvTagNetwork,
                                         kKxInvTagNetworkAddress};
  EXPECT_EQ(inv.SelectSyntaxPath(networkAddress, 3)->GetFlags(), 0u);
  const std::int32_t tcp[] = {kKxInvTagComponents, kKxInvTagNetwork, kKxInvTagNetworkStatistics,
                              kKxInvTagTCPStatistics};
  EXPECT_NE(inv.SelectSyntaxPath(tcp, 4), nullptr);
  const std::int32_t capabilities[] = {kKxInvTagComponents, kKxInvTagPowerAndCooling,
                                       kKxInvTagPowerCapabilities};
  const KxXmlTagSyntax* power = inv.SelectSyntaxPath(capabilities, 3);
  ASSERT_NE(power, nullptr);
  EXPECT_EQ(power->NumberAttributeCount(), 30u);
  EXPECT_EQ(power->StringAttributeCount(), 0u);
  const std::int32_t os[] = {kKxInvTagSoftware, kKxInvTagOsEnvironment};
  const KxXmlTagSyntax* environment = inv.SelectSyntaxPath(os, 2);
  EXPECT_EQ(environment->GetFlags(), 0x02u);
  EXPECT_EQ(environment->GetNumberAttributeSyntaxAt(0)->GetId(), 67);  // OS_Version first
  EXPECT_TRUE(environment->GetNumberAttributeSyntaxAt(0)->IsRequired());
  EXPECT_EQ(environment->FindStringAttributeSyntax(84)->GetFlags(), kKxXmlAttrRequired);

  const std::int32_t generation[] = {kKxInvTagGeneration};
  const KxXmlAttributeSyntax* method =
      inv.SelectSyntaxPath(generation, 1)->FindNumberAttributeSyntax(kKxInvGenerationMethod);
  EXPECT_EQ(method->GetReferenceNumber(), 0);
  EXPECT_EQ(method->GetExtraNumber(), 3);
  const std::int32_t summary[] = {kKxInvTagSummary};
  const KxXmlTagSyntax* summarySyntax = inv.SelectSyntaxPath(summary, 1);
  EXPECT_EQ(summarySyntax->FindNumberAttributeSyntax(293)->GetDefaultNumber(), 65535);
  EXPECT_EQ(summarySyntax->FindNumberAttributeSyntax(294), nullptr);  // a text
  EXPECT_EQ(summarySyntax->StringAttributeCount() + summarySyntax->NumberAttributeCount(), 67u);
  const std::int32_t pointing[] = {kKxInvTagComponents, kKxInvTagInput, kKxInvTagPointingDevice};
  for (std::int32_t number : {57, 58}) {
    const KxXmlAttributeSyntax* attribute =
        inv.SelectSyntaxPath(pointing, 3)->FindNumberAttributeSyntax(number);
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->GetFlags(), kKxXmlAttrRequired);
  }
}

TEST(KxInventorySchemaTest, EveryNameReadsBackAsItsNumberInItsTag) {
  const KxXmlInventorySchema& schema = KxXmlGetInventorySchema();
  EXPECT_STREQ(KxXmlNameAt(schema.tagNames, 1), "System_Information");
  EXPECT_STREQ(KxXmlNameAt(schema.tagNames, 92), "Power_Capabilities");
  EXPECT_EQ(KxXmlNameAt(schema.tagNames, 93), nullptr);
  EXPECT_STREQ(KxXmlNameAt(schema.attributeNames, 1), "Generation_Date");
  EXPECT_STREQ(KxXmlNameAt(schema.attributeNames, 119), "Location");
  EXPECT_STREQ(KxXmlNameAt(schema.attributeNames, 198), "Prefix");
  EXPECT_STREQ(KxXmlNameAt(schema.attributeNames, 199), "Friendly_Name");
  EXPECT_STREQ(KxXmlNameAt(schema.attributeNames, 343), "DefaultLowLatencyWake");
  EXPECT_EQ(KxXmlNameAt(schema.attributeNames, 344), nullptr);
  for (std::int32_t unused = 49; unused <= 52; ++unused) {
    EXPECT_NE(KxXmlNameAt(schema.attributeNames, unused), nullptr) << unused;
  }

  // Walk the whole syntax: each tag's and attribute's name takes a reader back to it.
  Inventory inv;
  std::vector<const KxXmlTagSyntax*> pending = {inv.GetSyntaxRoot()->GetRootTagSyntax()};
  std::size_t checked = 0;
  while (!pending.empty()) {
    const KxXmlTagSyntax* tag = pending.back();
    pending.pop_back();
    const char* tagName = inv.GetTagName(tag->GetId());
    ASSERT_NE(tagName, nullptr) << tag->GetId();
    EXPECT_EQ(inv.GetTagNameTable().Lookup(tagName, std::strlen(tagName)), tag->GetId());
    for (bool numeric : {true, false}) {
      const std::uint32_t count = numeric ? tag->NumberAttributeCount() : tag->StringAttributeCount();
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t number = numeric ? tag->GetNumberAttributeSyntaxAt(i)->GetId()
                                            : tag->GetStringAttributeSyntaxAt(i)->GetId();
        const char* name = inv.GetAttributeName(number);
        ASSERT_NE(name, nullptr) << number;
        EXPECT_EQ(inv.GetAttributeNameTable().LookupAttribute(name, std::strlen(name), tag), number)
            << name << " in tag " << tagName;
        ++checked;
      }
    }
    for (std::uint32_t i = 0; i < tag->ChildCount(); ++i) pending.push_back(tag->GetChildSyntaxAt(i));
  }
  EXPECT_EQ(checked, kKxInventoryTextRows + kKxInventoryNumberRows);
}

TEST(KxInventorySchemaTest, TheIndexComesFromTheRealTable) {
  Inventory inv;
  inv.BuildInventoryIndex();
  const KxXmlInventoryIndexEntry root = KxXmlSystemInfo::GetInventoryIndexEntry(1);
  EXPECT_EQ(root.firstAttribute, 7);  // the summary's
  EXPECT_EQ(root.attributeCount, 67);
  EXPECT_EQ(root.displayNumber, 2);
  EXPECT_EQ(root.rowPosition, 0);
  const struct {
    std::int32_t tag;
    std::int32_t first;
    std::int32_t count;
    std::int32_t display;
    std::int32_t row;
  } cases[] = {
      {kKxInvTagGeneration, 1, 7, 37, 1},
      {kKxInvTagSummary, 7, 67, 38, 9},
      {kKxInvTagHardware, 0, 0, 13, 77},
      {kKxInvTagNetworkAddress, 84, 23, 54, 1816},
      {kKxInvTagPowerCapabilities, 314, 30, 39, 2581},
      {kKxInvTagOsEnvironment, 67, 73, 50, 3291},
      {kKxInvTagCustomItem, 143, 20, 53, 3391},
  };
  for (const auto& c : cases) {
    const KxXmlInventoryIndexEntry entry = KxXmlSystemInfo::GetInventoryIndexEntry(c.tag);
    EXPECT_EQ(entry.firstAttribute, c.first) << c.tag;
    EXPECT_EQ(entry.attributeCount, c.count) << c.tag;
    EXPECT_EQ(entry.displayNumber, c.display) << c.tag;
    EXPECT_EQ(entry.rowPosition, c.row) << c.tag;
  }
  EXPECT_TRUE(KxXmlSystemInfo::HasInventoryAttributes(kKxInvTagComputer));
  EXPECT_FALSE(KxXmlSystemInfo::HasInventoryAttributes(kKxInvTagHardware));
  EXPECT_FALSE(KxXmlSystemInfo::HasInventoryAttributes(kKxInvTagInstalledApplications));
  EXPECT_TRUE(KxXmlSystemInfo::HasInventoryAttributes(kKxInvTagPowerCapabilities));
  EXPECT_EQ(KxXmlSystemInfo::GetFirstInventoryAttribute(kKxInvTagInstalledHotFix), 80);
}

// ---------------------------------------------------------------------------------------
// Documents

void CollectElements(const KxXmlTagInstance* element, std::vector<const KxXmlTagInstance*>& all) {
  all.push_back(element);
  for (std::uint32_t i = 0; i < element->ChildCount(); ++i) CollectElements(element->GetChildAt(i), all);
}

TEST(KxInventoryDocumentTest, TheDefaultHoldsTheSingletonsAndEmptyContainers) {
  Inventory inv;
  ASSERT_EQ(inv.Load(nullptr), 0u);
  const KxXmlTagInstance* root = inv.GetRootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetTagId(), kKxInvTagSystemInformation);
  std::vector<std::int32_t> top;
  for (std::uint32_t i = 0; i < root->ChildCount(); ++i) top.push_back(root->GetChildAt(i)->GetTagId());
  EXPECT_EQ(top, (std::vector<std::int32_t>{kKxInvTagGeneration, kKxInvTagSummary, kKxInvTagHardware,
                                            kKxInvTagComponents, kKxInvTagSoftware,
                                            kKxInvTagCustomItems}));

  std::vector<const KxXmlTagInstance*> all;
  CollectElements(root, all);
  EXPECT_EQ(all.size(), 37u);  // every container and singleton, no device entries
  for (const KxXmlTagInstance* element : all) {
    EXPECT_NE(element->GetSyntax()->GetFlags() & (kKxXmlTagContainer | kKxXmlTagSingleton), 0u)
        << element->GetTagId();
  }
  EXPECT_EQ(inv.At({"Hardware"})->ChildCount(), 1u);  // Memory
  EXPECT_EQ(inv.At({"Components", "Network", "Network_Statistics"})->ChildCount(), 0u);

  // Singletons carry every attribute of their set: texts set empty, numbers on defaults.
  const KxXmlTagInstance* summary = inv.At({"Summary"});
  EXPECT_EQ(summary->StringAttributeCount() + summary->NumberAttributeCount(), 67u);
  EXPECT_EQ(summary->GetNumberOr(293, 0, false), 65535);
  EXPECT_FALSE(summary->FindNumberAttribute(293)->IsSet());
  EXPECT_TRUE(summary->FindStringAttribute(7)->IsSet());
  EXPECT_STREQ(summary->FindStringAttribute(7)->GetText()->GetUtf8(), "");
  EXPECT_NE(inv.At({"Software", "Os_Environment"}), nullptr);

  // Written and read back without a message.
  Messages messages;
  Inventory back;
  back.SetMessageHandler(&messages);
  const std::string text = inv.Written(kKxXmlValuePlain);
  ASSERT_EQ(back.LoadText(text.c_str()), 0u) << messages.All();
  EXPECT_TRUE(messages.texts.empty()) << messages.All();
  EXPECT_EQ(Difference(inv.GetRootElement(), back.GetRootElement()), "");
}

using kx_xml_test::WriteMode;

class KxInventoryRoundTripTest : public ::testing::TestWithParam<WriteMode> {};

TEST_P(KxInventoryRoundTripTest, ReadingBackGivesTheSameInventory) {
  const WriteMode mode = GetParam();
  Inventory inv;
  FillWorkstation(inv);
  inv.SetNameMode(mode.nameMode);
  inv.SetWriteEncodingMode(mode.encodingMode);
  const std::string text = inv.Written(mode.valueType);
  ASSERT_EQ(text.rfind("error", 0), std::string::npos) << text;

  Inventory back;
  Messages messages;
  back.SetMessageHandler(&messages);
  ASSERT_EQ(back.LoadText(text.c_str()), 0u) << messages.All();
  EXPECT_TRUE(messages.texts.empty()) << messages.All();
  EXPECT_EQ(Difference(inv.GetRootElement(), back.GetRootElement()), "") << text;
  // The two statistics whose counters share a name keep theirs.
  EXPECT_EQ(back.At({"Components", "Network", "Network_Statistics", "IP_Statistics"})
                ->GetNumberOr(217, 0, true),
            123456);
  EXPECT_EQ(back.At({"Components", "Network", "Network_Statistics", "UDP_Statistics"})
                ->GetNumberOr(242, 0, true),
            98765);

  if (mode.valueType == kKxXmlValuePlain) {
    back.SetNameMode(mode.nameMode);
    EXPECT_EQ(back.Written(mode.valueType), text);
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, KxInventoryRoundTripTest,
                         ::testing::ValuesIn(kx_xml_test::AllWriteModes()),
                         kx_xml_test::WriteModeName);

std::string Xmllint(const fs::path& path) {
  const std::string command = "xmllint --noout '" + path.string() + "' 2>&1; echo rc=$?";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "no pipe";
  std::string output;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe)) output += chunk;
  pclose(pipe);
  return output;
}

TEST(KxInventoryFileTest, NamedInventoryFilesAreXmlAndReadBack) {
  Inventory inv;
  FillWorkstation(inv);
  inv.UseNames();
  const fs::path folder = InventoryFolder("named");
  for (std::int32_t valueType : {kKxXmlValuePlain, kKxXmlValueRecord}) {
    const fs::path path = folder / ("Inventory" + std::to_string(valueType) + ".xml");
    ASSERT_EQ(inv.WriteFile(path.c_str(), valueType), 0u);
    const std::string disk = kx_test::Read(path);
    EXPECT_EQ(disk.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<System_Information>\r\n", 0),
              0u)
        << disk.substr(0, 200);
    if (valueType == kKxXmlValuePlain) {
      EXPECT_NE(disk.find("\t<Generation Generation_Method=\"1\" SyntaxVersion=\"7\" "
                          "Generation_Date=\"2024-03-05 14:22:10\""),
                std::string::npos);
      EXPECT_NE(disk.find("<IP_Statistics Number_Datagrams_Received=\"123456\""), std::string::npos);
      EXPECT_NE(disk.find("<UDP_Statistics Number_Datagrams_Received=\"98765\""), std::string::npos);
      EXPECT_EQ(Count(disk, "<Installed_Application "), 3u);
    }
    if (pgr::test::ToolInstalled("xmllint")) {
      EXPECT_EQ(Xmllint(path), "rc=0\n") << disk;
    }

    Inventory back;
    Messages messages;
    back.SetMessageHandler(&messages);
    ASSERT_EQ(back.Load(path.c_str()), 0u) << messages.All();
    EXPECT_TRUE(messages.texts.empty()) << messages.All();
    EXPECT_EQ(Difference(inv.GetRootElement(), back.GetRootElement()), "");
  }
  if (!pgr::test::ToolInstalled("xmllint"))
    GTEST_SKIP() << "xmllint is not installed; well-formedness not checked";
}

TEST(KxInventoryFileTest, AttributesATagDoesNotHaveAreReportedAndIgnored) {
  Inventory inv;
  FillWorkstation(inv);
  const fs::path path = InventoryFolder("foreign") / "Inventory.xml";
  for (std::int32_t nameMode : {kKxXmlNamesNumbers, kKxXmlNamesNames}) {
    inv.SetNameMode(nameMode);
    std::string text = inv.Written(kKxXmlValuePlain);
    // The power capabilities' StandbyTimeOut (314) in a Computer element, a counter of the
    // UDP statistics in the IP statistics, and a name no list holds.
    const std::string computer = nameMode ? "<Computer " : "<5 ";
    const std::string ip = nameMode ? "<IP_Statistics " : "<89 ";
    ASSERT_NE(text.find(computer), std::string::npos);
    text.replace(text.find(computer), computer.size(),
                 computer + (nameMode ? "StandbyTimeOut=\"9\" Colour=\"red\" " : "314=\"9\" "));
    text.replace(text.find(ip), ip.size(), ip + (nameMode ? "" : "242=\"1\" "));
    pgr::test::WriteFile(path, text);

    Inventory back;
    Messages messages;
    back.SetMessageHandler(&messages);
    ASSERT_EQ(back.Load(path.c_str()), 0u) << messages.All();
    EXPECT_TRUE(messages.Contains("Attribute 314 is invalid in tag 5")) << messages.All();
    if (nameMode) {
      EXPECT_TRUE(messages.Contains("Attribute 4294967295 is invalid in tag 5")) << messages.All();
    } else {
      EXPECT_TRUE(messages.Contains("Attribute 242 is invalid in tag 89")) << messages.All();
    }
    EXPECT_EQ(back.GetTree()->GetErrorCount(), 0u);
    EXPECT_EQ(Difference(inv.GetRootElement(), back.GetRootElement()), "");
  }
}

}  // namespace
