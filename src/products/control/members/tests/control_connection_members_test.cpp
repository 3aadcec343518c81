// The next connection's address members as a container calls them through the control's
// face: what each put stores in the next-connection record, what its get reads back, and
// the values a put refuses or leaves.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/tests/control_test_helpers.h"

namespace {

using pgr::control_test::Bstr;

std::u16string Read(BSTR text) { return text == nullptr ? u"<null>" : std::u16string(text, SysStringLen(text)); }

class ConnectionMembers : public ::testing::Test {
 protected:
  CQRavixCtrl control_;
  QRavix::ISabrinCore20* core_ = control_.Face().Core();
};

TEST_F(ConnectionMembers, AProfileOutsideItsRangeLeavesTheStoredOne) {
  struct Case {
    LONG put;
    LONG stored;
  };
  LONG value = -2;
  EXPECT_EQ(core_->get_CommProfile(&value), S_OK);
  EXPECT_EQ(value, QRavix::CommProfile_TCP) << "the control's default";
  for (const Case c : std::vector<Case>{{QRavix::CommProfile_UDP, QRavix::CommProfile_UDP},
                                        {4, QRavix::CommProfile_UDP},
                                        {-1, QRavix::CommProfile_UDP},
                                        {QRavix::CommProfile_Nimbara, QRavix::CommProfile_Nimbara},
                                        {QRavix::CommProfile_TCP, QRavix::CommProfile_TCP}}) {
    SCOPED_TRACE(c.put);
    EXPECT_EQ(core_->put_CommProfile(c.put), S_OK) << "a refused value is no error";
    EXPECT_EQ(core_->get_CommProfile(&value), S_OK);
    EXPECT_EQ(value, c.stored);
    EXPECT_EQ(control_.NextConnection().CommProfile, c.stored);
  }
}

TEST_F(ConnectionMembers, ThePortIsStoredAsGiven) {
  LONG value = 0;
  for (LONG port : {5405, 0, -1, 70000}) {
    EXPECT_EQ(core_->put_PortNumber(port), S_OK);
    EXPECT_EQ(core_->get_PortNumber(&value), S_OK);
    EXPECT_EQ(value, port);
    EXPECT_EQ(control_.NextConnection().PortNumber, port);
  }
}

TEST_F(ConnectionMembers, AddressStringsRoundTripAndNullOnesAreRefused) {
  using Get = HRESULT (QRavix::ISabrinCore20::*)(BSTR*);
  using Put = HRESULT (QRavix::ISabrinCore20::*)(BSTR);
  struct Member {
    const char* name;
    Get get;
    Put put;
    QRavix::OptString QRavix::ConnectionProperties::*field;
  };
  const std::vector<Member> members{
      {"HostAddress", &QRavix::ISabrinCore20::get_HostAddress, &QRavix::ISabrinCore20::put_HostAddress,
       &QRavix::ConnectionProperties::HostAddress},
      {"GatewayAddress", &QRavix::ISabrinCore20::get_GatewayAddress, &QRavix::ISabrinCore20::put_GatewayAddress,
       &QRavix::ConnectionProperties::GatewayAddress},
      {"HostDisplayName", &QRavix::ISabrinCore20::get_HostDisplayName, &QRavix::ISabrinCore20::put_HostDisplayName,
       &QRavix::ConnectionProperties::HostDisplayName},
  };
  // Generated texts: any UTF-16 units, embedded NULs and lone surrogates included, come
  // back exactly as they went.
  std::mt19937 random(28);
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    BSTR read = nullptr;
    EXPECT_EQ((core_->*m.get)(&read), S_OK);
    EXPECT_EQ(Read(read), u"") << "the control's default is an empty string";
    SysFreeString(read);
    for (int round = 0; round < 50; ++round) {
      std::u16string text(random() % 40, u'\0');
      for (char16_t& unit : text) unit = static_cast<char16_t>(random() % 3 == 0 ? random() % 0x10000 : 'a' + random() % 26);
      Bstr put(text);
      ASSERT_EQ((core_->*m.put)(put.value), S_OK);
      ASSERT_EQ((core_->*m.get)(&read), S_OK);
      EXPECT_EQ(Read(read), text);
      SysFreeString(read);
      EXPECT_EQ(control_.NextConnection().*m.field, text);
    }
    EXPECT_EQ((core_->*m.put)(nullptr), E_INVALIDARG);
    EXPECT_TRUE((control_.NextConnection().*m.field).has_value()) << "the refused put left the stored text";
    EXPECT_EQ((core_->*m.get)(nullptr), E_POINTER);
  }
}

}  // namespace
