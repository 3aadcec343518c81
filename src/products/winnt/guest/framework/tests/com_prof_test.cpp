#include "products/winnt/guest/framework/com_prof.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_string.h"
#include "lib/kx/kx_xml_model.h"

namespace {

struct ComProfCase {
  const char* what;
  std::int32_t tag;
  const char16_t* name;
  std::initializer_list<std::pair<std::int32_t, std::int32_t>> numbers;
  std::optional<const char16_t*> domain;  // written as "wc_dom" when given
  int kind;
  int enabled;
  int port;
  const char16_t* display;
};

TEST(ComProf, ReadsEachProfileKindFromItsElement) {
  const ComProfCase cases[] = {
      {"new TCP profile", kKxGuestTagTcp, u"Office TCP", {}, {}, 0x400, 0, 1970, u"Office TCP"},
      {"standard ports win over the send port",
       kKxGuestTagTcp,
       u"T",
       {{kKxGuestUseDefaultPorts, 1}, {kKxGuestSendPort, 5000}},
       {},
       0x400,
       0,
       1970,
       u"T"},
      {"own send port",
       kKxGuestTagTcp,
       u"T",
       {{kKxGuestUseDefaultPorts, 0}, {kKxGuestSendPort, 5000}, {kKxGuestProfileEnable, 1}},
       {},
       0x400,
       1,
       5000,
       u"T"},
      {"UDP with its own port",
       kKxGuestTagUdp,
       u"U",
       {{kKxGuestUseDefaultPorts, 0}, {kKxGuestSendPort, 4000}, {kKxGuestProfileEnable, 1}},
       {},
       0x100,
       1,
       4000,
       u"U"},
      {"hosted service with a domain",
       kKxGuestTagWebConnect,
       u"Office",
       {{kKxGuestProfileEnable, 1}},
       u"acme",
       0x2000,
       1,
       -1,
       u"Office (acme)"},
      {"hosted service without a domain",
       kKxGuestTagWebConnect,
       u"Office",
       {},
       u"",
       0x2000,
       0,
       -1,
       u"Office"},
      {"names keep blanks and parentheses",
       kKxGuestTagWebConnect,
       u"A (b)",
       {},
       u"c d",
       0x2000,
       0,
       -1,
       u"A (b) (c d)"},
  };
  for (const ComProfCase& c : cases) {
    SCOPED_TRACE(c.what);
    KxXmlConfigKovraGuest document;
    ASSERT_EQ(document.CreateDefault(), 0u);
    KxXmlTagInstance* element = KxGuestAddProfile(&document, KxString(c.name), c.tag);
    ASSERT_NE(element, nullptr);
    for (const auto& [id, value] : c.numbers) {
      ASSERT_TRUE(KxXmlSetNumberCreate(element, id, value));
    }
    if (c.domain) {
      ASSERT_TRUE(KxXmlSetTextCreate(element, kKxGuestWcDomain, KxString(*c.domain)));
    }

    const CComProf profile(element);
    EXPECT_EQ(profile.kind, c.kind);
    EXPECT_EQ(profile.enabled, c.enabled);
    EXPECT_EQ(profile.name, CString(c.name));
    EXPECT_EQ(profile.port, c.port);
    EXPECT_EQ(profile.GetDisplayName(), CString(c.display));
    if (c.kind != CComProf::kKindHostedService) {
      EXPECT_TRUE(profile.domain.IsEmpty());
    }
  }
}

TEST(ComProf, NullOrForeignElementsGiveNoKind) {
  const CComProf empty;
  EXPECT_EQ(empty.kind, 0);
  EXPECT_EQ(empty.enabled, 0);
  EXPECT_EQ(empty.port, 1970);
  EXPECT_TRUE(empty.GetDisplayName().IsEmpty());

  const CComProf fromNull(nullptr);
  EXPECT_EQ(fromNull.kind, 0);
  EXPECT_EQ(fromNull.port, 1970);

  // An element that is no profile: no kind, and no port attributes to read.
  KxXmlConfigKovraGuest document;
  ASSERT_EQ(document.CreateDefault(), 0u);
  const std::int32_t path[] = {kKxGuestTagConfiguration, kKxGuestTagCommunication};
  const CComProf foreign(document.SelectPath(path, 2));
  EXPECT_EQ(foreign.kind, 0);
  EXPECT_TRUE(foreign.name.IsEmpty());
}

TEST(ComProf, ReadingAgainForgetsThePreviousProfile) {
  KxXmlConfigKovraGuest document;
  ASSERT_EQ(document.CreateDefault(), 0u);
  KxXmlTagInstance* service =
      KxGuestAddProfile(&document, KxString(u"Office"), kKxGuestTagWebConnect);
  KxXmlTagInstance* tcp = KxGuestAddProfile(&document, KxString(u"Plain"), kKxGuestTagTcp);
  ASSERT_NE(service, nullptr);
  ASSERT_NE(tcp, nullptr);
  ASSERT_TRUE(KxXmlSetTextCreate(service, kKxGuestWcDomain, KxString(u"acme")));
  ASSERT_TRUE(KxXmlSetNumberCreate(service, kKxGuestProfileEnable, 1));

  CComProf profile(service);
  ASSERT_EQ(profile.GetDisplayName(), CString(u"Office (acme)"));
  profile.ReadFromElement(tcp);
  EXPECT_EQ(profile.kind, CComProf::kKindTcp);
  EXPECT_EQ(profile.enabled, 0);
  EXPECT_TRUE(profile.domain.IsEmpty());
  EXPECT_EQ(profile.port, 1970);
  EXPECT_EQ(profile.GetDisplayName(), CString(u"Plain"));
  profile.ReadFromElement(nullptr);
  EXPECT_EQ(profile.kind, 0);
  EXPECT_TRUE(profile.name.IsEmpty());

  // Only a hosted-service profile shows a domain, whatever the fields hold.
  CComProf tcpWithDomain;
  tcpWithDomain.kind = CComProf::kKindTcp;
  tcpWithDomain.name = u"T";
  tcpWithDomain.domain = u"acme";
  EXPECT_EQ(tcpWithDomain.GetDisplayName(), CString(u"T"));
}

}  // namespace
