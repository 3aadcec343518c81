#include "lib/session/guest_config_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/kx/kx_guest_config_access.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::string Utf8(const KxString* text) { return text ? text->GetUtf8() : "<null>"; }

KxXmlTagInstance* Communication(KxXmlConfigKovraGuest& doc) {
  return doc.GetRootElement()->FindChild(kKxGuestTagConfiguration)->FindChild(kKxGuestTagCommunication);
}

void DeleteChild(KxXmlTagInstance* parent, std::int32_t tag) {
  if (KxXmlTagInstance* child = parent->FindChild(tag)) parent->DeleteChild(child);
}

TEST(KxGuestConfigEngineTest, DefaultDocumentAnswers) {
  KxGuestConfigEngine engine;
  ASSERT_EQ(engine.Document().CreateDefault(), 0u);
  EXPECT_EQ(engine.GetReconnectAction(), 12);
  EXPECT_EQ(engine.GetConnectAttempts(), 1);
  EXPECT_TRUE(engine.GetGuestIdPublic());
  EXPECT_EQ(Utf8(engine.GetNameServerSpace()), "PUBLIC");
  ASSERT_NE(engine.FindFirstUdpProfile(), nullptr);
  EXPECT_EQ(engine.GetNameServerPort(), 1970);
  EXPECT_EQ(Utf8(engine.GetPrimaryNameServer()), "pns1.nimbara.example");
  EXPECT_EQ(Utf8(engine.GetSecondaryNameServer()), "pns2.nimbara.example");
  EXPECT_FALSE(engine.GetUseNameServer());
  EXPECT_FALSE(engine.GetNameServerPortOverride());
  EXPECT_EQ(engine.Document().GetDefaultSessionType(), 17);
  EXPECT_STREQ(engine.GetClassName(), "KxGuestConfigEngine");
}

TEST(KxGuestConfigEngineTest, NameServerSettingsComeFromTheFirstUdpProfile) {
  KxGuestConfigEngine engine;
  KxXmlConfigKovraGuest& doc = engine.Document();
  ASSERT_EQ(doc.CreateDefault(), 0u);
  // TCP first, then a UDP profile of our own; the default UDP profile goes.
  KxXmlTagInstance* communication = Communication(doc);
  DeleteChild(communication, kKxGuestTagUdp);
  DeleteChild(communication, kKxGuestTagWebConnect);
  KxXmlTagInstance* udp = KxGuestAddProfile(&doc, KxString("UDP 2", true), kKxGuestTagUdp);
  ASSERT_NE(udp, nullptr);
  KxXmlSetNumberCreate(udp, kKxGuestPnsOverridePort, 2020);
  KxXmlSetNumberCreate(udp, kKxGuestUsePns, 1);
  KxXmlSetNumberCreate(udp, kKxGuestPnsUseOverridePort, 1);
  KxXmlSetText(udp, kKxGuestPns1, KxString("ns.example", true));
  KxGuestAddProfile(&doc, KxString("UDP 3", true), kKxGuestTagUdp);
  ASSERT_EQ(communication->GetChildAt(0)->GetTagId(), kKxGuestTagTcp);
  EXPECT_EQ(engine.FindFirstUdpProfile(), udp);
  EXPECT_EQ(engine.GetNameServerPort(), 2020);
  EXPECT_EQ(Utf8(engine.GetPrimaryNameServer()), "ns.example");
  EXPECT_TRUE(engine.GetUseNameServer());
  EXPECT_TRUE(engine.GetNameServerPortOverride());

  // Without a UDP profile: port 0, no texts, switches off.
  while (KxXmlTagInstance* any = communication->FindChild(kKxGuestTagUdp)) communication->DeleteChild(any);
  EXPECT_EQ(engine.FindFirstUdpProfile(), nullptr);
  EXPECT_EQ(engine.GetNameServerPort(), 0);
  EXPECT_EQ(engine.GetPrimaryNameServer(), nullptr);
  EXPECT_EQ(engine.GetSecondaryNameServer(), nullptr);
  EXPECT_FALSE(engine.GetUseNameServer());
  EXPECT_FALSE(engine.GetNameServerPortOverride());
}

TEST(KxGuestConfigEngineTest, AllowedEncryptionSwitches) {
  KxGuestConfigEngine engine;
  KxXmlConfigKovraGuest& doc = engine.Document();
  ASSERT_EQ(doc.CreateDefault(), 0u);
  BYTE switches[12];
  std::fill(std::begin(switches), std::end(switches), 7);
  EXPECT_EQ(engine.GetAllowedEncryption(switches, 7), 0) << "fewer than 8: nothing";
  EXPECT_EQ(switches[0], 7);

  EXPECT_EQ(engine.GetAllowedEncryption(switches, 12), 8);
  for (BYTE s : switches) EXPECT_EQ(s, 1);

  KxXmlTagInstance* security = doc.GetRootElement()->FindChild(2)->FindChild(kKxGuestTagSecurity);
  KxXmlSetNumber(security, 41, 0);  // enc_none
  EXPECT_EQ(engine.GetAllowedEncryption(switches, 12), 8);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(switches[i], i == 2 ? 0 : 1) << i;

  KxXmlSetNumber(security, 41, 1);
  KxXmlSetNumber(security, kKxGuestEncCompatible, 0);
  KxXmlSetNumber(security, kKxGuestEncVeryHigh, 0);
  EXPECT_EQ(engine.GetAllowedEncryption(switches, 12), 8);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(switches[i], (i == 0 || i == 7) ? 0 : 1) << i;

  DeleteChild(doc.GetRootElement()->FindChild(2), kKxGuestTagSecurity);
  std::fill(std::begin(switches), std::end(switches), 0);
  EXPECT_EQ(engine.GetAllowedEncryption(switches, 12), 0);
  for (BYTE s : switches) EXPECT_EQ(s, 1);
}

TEST(KxGuestConfigEngineTest, MissingElementsGiveTheFallbacks) {
  KxGuestConfigEngine engine;
  KxXmlConfigKovraGuest& doc = engine.Document();
  ASSERT_EQ(doc.CreateDefault(), 0u);
  KxXmlTagInstance* configuration = doc.GetRootElement()->FindChild(2);
  DeleteChild(configuration, kKxGuestTagConnect);
  DeleteChild(configuration, kKxGuestTagNames);
  EXPECT_EQ(engine.GetReconnectAction(), 12);
  EXPECT_EQ(engine.GetConnectAttempts(), 1);
  EXPECT_FALSE(engine.GetGuestIdPublic());
  EXPECT_EQ(engine.GetNameServerSpace(), nullptr);
  EXPECT_EQ(doc.GetDefaultSessionType(), 17);
}

TEST(KxGuestConfigEngineTest, ReadsTheProgramsFileAndNeverWritesBesideIt) {
  const fs::path folder = pgr::test::TestHome() / "engine-guest";
  fs::create_directories(folder);
  const std::string path = (folder / "guest.xml").string();
  KxXmlConfigKovraGuest program;
  ASSERT_EQ(program.CreateDefault(), 0u);
  program.UseNames();
  KxXmlTagInstance* connect = program.GetRootElement()->FindChild(2)->FindChild(kKxGuestTagConnect);
  connect->FindNumberAttribute(kKxGuestReconnect)->SelectEnumValue(15);
  KxXmlSetNumber(connect, kKxGuestConnectAttempts, 0);
  ASSERT_EQ(KxGuestConfigSave(program, path.c_str(), nullptr), 0u);

  KxGuestConfigEngine engine;
  ASSERT_EQ(engine.Load(path.c_str()), 0u);
  EXPECT_EQ(engine.GetReconnectAction(), 15);
  EXPECT_EQ(engine.GetConnectAttempts(), 0);

  { std::ofstream(path, std::ios::trunc) << "<?xml version=\"1.0\"?>\n<zovodudozud>\n"; }
  KxGuestConfigEngine broken;
  std::string error;
  EXPECT_NE(broken.Load(path.c_str(), &error), 0u);
  EXPECT_NE(error.find(path), std::string::npos);
  EXPECT_EQ(broken.GetReconnectAction(), 12) << "the defaults";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1) << "the engine leaves the program's folder as it is";
}

}  // namespace
