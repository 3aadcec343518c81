// Generated parameters through the face's request building and the test Host's own reader
// of request tokens come back equal: texts in base64 of UTF-16 (any code point, markup
// characters, surrogate pairs), plain texts of the Host's code page, numbers at their
// limits, arrays of records.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/rm/json/tests/rm_face_test_support.h"
#include "testhost/rm/rm_management.h"

namespace {

using namespace rmtest;

class RmRoundTrip : public ::testing::Test {
 protected:
  std::mt19937 random_{6401};

  // Any text: markup characters, Latin-1, CJK and characters beyond the BMP.
  std::u16string AnyText() {
    static const char32_t kPool[] = {u'a', u'Z', u'0', u' ', u'&', u'<', u'>', u'"', u'\'', u'\\', u'/',
                                     0xE4, 0xDF, 0x20AC, 0x4E2D, 0x6587, 0x1F600, 0x1D11E, u'\t'};
    std::u16string out;
    for (int n = static_cast<int>(random_() % 12); n > 0; --n) {
      const char32_t c = kPool[random_() % std::size(kPool)];
      if (c >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        out += static_cast<char16_t>(c);
      }
    }
    return out;
  }
  // A text the Host's ANSI code page holds unchanged (printable ASCII and Latin-1).
  std::u16string PlainText() {
    std::u16string out;
    for (int n = static_cast<int>(random_() % 10); n > 0; --n) {
      const unsigned c = random_() % 2 ? 0x20 + random_() % 0x5F : 0xA0 + random_() % 0x60;
      out += static_cast<char16_t>(c);
    }
    return out;
  }
  std::int32_t AnyInt() {
    static const std::int32_t kEdges[] = {0, -1, 1, INT32_MIN, INT32_MAX};
    return random_() % 3 == 0 ? kEdges[random_() % 5] : static_cast<std::int32_t>(random_());
  }
  std::uint32_t AnyUInt() { return random_() % 3 == 0 ? 4294967295u : static_cast<std::uint32_t>(random_()); }

  // The request as the test Host reads it.
  testhost::RmHostRequest Send(int snapin, int op, const Json::Value& params) {
    RmOperationImpl context(nullptr);
    const std::u16string text = RmUtf8ToWide(RmJsonWriteCompact(params));
    EXPECT_TRUE(context.BuildRequestToken(snapin, op, &text, false)) << Utf8(context.ErrorMessage());
    testhost::RmHostRequest request;
    EXPECT_TRUE(testhost::RmHostReadRequest(RmWideToLocal(context.TokenText()), &request));
    EXPECT_EQ(request.snapin, snapin);
    EXPECT_EQ(request.operation, op);
    EXPECT_EQ(request.responseRequired, 1);
    return request;
  }
  static std::u16string AttrWide(const KxMarkupElement& e, const char16_t* name) {
    const std::u16string* value = e.GetAttributeValue(name);
    return value != nullptr ? testhost::RmHostWideOf(testhost::RmHostUnbase64(*value)) : u"(absent)";
  }
  static std::u16string AttrPlain(const KxMarkupElement& e, const char16_t* name) {
    const std::u16string* value = e.GetAttributeValue(name);
    return value != nullptr ? *value : u"(absent)";
  }
};

TEST_F(RmRoundTrip, SessionActionsAndTheirMessage) {
  for (int round = 0; round < 200; ++round) {
    Json::Value p(Json::objectValue);
    const std::int32_t numbers[] = {AnyInt(), AnyInt(), AnyInt(), AnyInt()};
    const std::u16string message = AnyText();
    p["SessionID"] = numbers[0];
    p["Action"] = numbers[1];
    p["Options"] = numbers[2];
    p["Timeout"] = numbers[3];
    p["Message"] = RmWideToUtf8(message);
    const testhost::RmHostRequest r = Send(15009, 903, p);
    EXPECT_EQ(r.order, (std::vector<std::string>{"SessionID", "Action", "Option", "Timeout", "Message"}));
    EXPECT_EQ(r.Number("SessionID"), numbers[0]);
    EXPECT_EQ(r.Number("Action"), numbers[1]);
    EXPECT_EQ(r.Number("Option"), numbers[2]);
    EXPECT_EQ(r.Number("Timeout"), numbers[3]);
    EXPECT_EQ(r.Wide("Message"), message);
  }
}

TEST_F(RmRoundTrip, NewUsersWithTheirTexts) {
  for (int round = 0; round < 200; ++round) {
    Json::Value p(Json::objectValue);
    const std::u16string texts[] = {AnyText(), AnyText(), AnyText(), AnyText()};
    const char* names[] = {"Name", "FullName", "Description", "Password"};
    for (int i = 0; i < 4; ++i) p[names[i]] = RmWideToUtf8(texts[i]);
    const std::uint32_t expired = AnyUInt(), flags = AnyUInt();
    p["PasswordExpired"] = expired;
    p["Flags"] = flags;
    const auto user = Send(15010, 1108, p).Record("User");
    ASSERT_NE(user, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(AttrWide(*user, RmUtf8ToWide(names[i]).c_str()), texts[i]) << names[i];
    EXPECT_EQ(AttrPlain(*user, u"PasswordExpired"), expired != 0 ? u"1" : u"0");
    EXPECT_EQ(testhost::RmHostNumber(AttrPlain(*user, u"Flags")), flags);
  }
}

TEST_F(RmRoundTrip, ShareAccessListsInPlainText) {
  for (int round = 0; round < 100; ++round) {
    Json::Value p(Json::objectValue);
    const std::u16string name = PlainText(), description = PlainText(), ro = AnyText(), rw = AnyText();
    p["Name"] = RmWideToUtf8(name);
    p["Description"] = RmWideToUtf8(description);
    p["MaxUsers"] = AnyInt();
    p["Access"] = AnyInt();
    p["RoPass"] = RmWideToUtf8(ro);
    p["RwPass"] = RmWideToUtf8(rw);
    p["Users"] = Json::Value(Json::arrayValue);
    p["Groups"] = Json::Value(Json::arrayValue);
    std::vector<std::u16string> users, groups;
    for (int n = static_cast<int>(random_() % 4); n > 0; --n) {
      Json::Value u(Json::objectValue);
      users.push_back(PlainText());
      u["UserName"] = RmWideToUtf8(users.back());
      u["DomainName"] = "D";
      u["UserRights"] = AnyInt();
      u["AceType"] = AnyInt();
      p["Users"].append(u);
    }
    for (int n = static_cast<int>(random_() % 3); n > 0; --n) {
      Json::Value g(Json::objectValue);
      groups.push_back(PlainText());
      g["GroupName"] = RmWideToUtf8(groups.back());
      g["DomainName"] = "D";
      g["GroupRights"] = AnyInt();
      g["AceType"] = AnyInt();
      p["Groups"].append(g);
    }
    const auto share = Send(15006, 704, p).Record("Share");
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(AttrPlain(*share, u"Name"), name);
    EXPECT_EQ(AttrPlain(*share, u"Description"), description);
    EXPECT_EQ(testhost::RmHostNumber(AttrPlain(*share, u"MaxUsers")), p["MaxUsers"].asInt());
    EXPECT_EQ(AttrWide(*share, u"RoPass"), ro);
    EXPECT_EQ(AttrWide(*share, u"RwPass"), rw);
    const KxMarkupElement* container = share->FindChild(u"Users");
    ASSERT_EQ(container != nullptr, !users.empty() || !groups.empty());
    std::size_t u = 0, g = 0;
    if (container != nullptr) {
      for (const KxMarkupElement* child : container->GetChildren()) {
        if (child->Name() == u"User") {
          ASSERT_LT(u, users.size());
          EXPECT_EQ(AttrPlain(*child, u"UserName"), users[u]);
          EXPECT_EQ(testhost::RmHostNumber(AttrPlain(*child, u"UserRights")), p["Users"][static_cast<int>(u)]["UserRights"].asInt());
          ++u;
        } else {
          ASSERT_LT(g, groups.size());
          EXPECT_EQ(AttrPlain(*child, u"GroupName"), groups[g]);
          ++g;
        }
      }
    }
    EXPECT_EQ(u, users.size());
    EXPECT_EQ(g, groups.size());
  }
}

TEST_F(RmRoundTrip, RegistryValuesOfEveryType) {
  for (int round = 0; round < 200; ++round) {
    Json::Value p(Json::objectValue);
    p["Key"] = 2147483650u;
    const std::u16string subkey = AnyText(), name = AnyText();
    p["Subkey"] = RmWideToUtf8(subkey);
    p["Name"] = RmWideToUtf8(name);
    static const int kTypes[] = {1, 2, 3, 4, 7, 0, 11};
    const int type = kTypes[random_() % std::size(kTypes)];
    p["Type"] = type;
    std::vector<std::uint8_t> bytes;
    auto units = [&bytes](const std::u16string& t) {
      for (char16_t c : t) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
    };
    if (type == 1 || type == 2) {
      const std::u16string value = AnyText();
      p["Value"] = RmWideToUtf8(value);
      units(value);
    } else if (type == 4) {
      const std::uint32_t value = AnyUInt();
      p["Value"] = value;
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    } else if (type == 7) {
      p["Value"] = Json::Value(Json::arrayValue);
      for (int n = static_cast<int>(random_() % 4); n > 0; --n) {
        std::u16string s = AnyText();
        if (s.empty()) s = u"x";
        p["Value"].append(RmWideToUtf8(s));
        units(s);
        units(std::u16string(1, u'\0'));
      }
      units(std::u16string(1, u'\0'));
    } else {
      p["Value"] = Json::Value(Json::arrayValue);
      for (int n = static_cast<int>(random_() % 70); n > 0; --n) {
        const std::uint32_t b = random_() % 256;
        p["Value"].append(b);
        bytes.push_back(static_cast<std::uint8_t>(b));
      }
    }
    const testhost::RmHostRequest r = Send(15004, 506, p);
    EXPECT_EQ(r.Number("Key"), -2147483646);
    EXPECT_EQ(r.Wide("Subkey"), subkey);
    EXPECT_EQ(r.Wide("Name"), name);
    EXPECT_EQ(r.Number("ValType"), type);
    EXPECT_EQ(testhost::RmHostUnbase64(r.Text("Value")), bytes);
    const long long size = type == 7 ? 0 : static_cast<long long>(bytes.size());
    EXPECT_EQ(r.Number("ValSize"), size);
  }
}

TEST_F(RmRoundTrip, KeyEventsAndRecordNumbers) {
  for (int round = 0; round < 100; ++round) {
    Json::Value p(Json::objectValue);
    p["KeyEvents"] = Json::Value(Json::arrayValue);
    for (int n = static_cast<int>(random_() % 6); n > 0; --n) {
      Json::Value e(Json::objectValue);
      e["EventType"] = static_cast<std::uint32_t>(random_() % 2);
      e["KeyCode"] = static_cast<std::uint32_t>(0x30 + random_() % 42);
      e["CharCode"] = static_cast<std::uint32_t>(random_() % 0x10000);
      e["SpecialKeys"] = static_cast<std::uint32_t>(random_() % 0x10000);
      p["KeyEvents"].append(e);
    }
    const auto keys = Send(15008, 803, p).Record("KeyEvents");
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->ChildCount(), p["KeyEvents"].size());
    for (unsigned i = 0; i < p["KeyEvents"].size(); ++i) {
      const Json::Value& e = p["KeyEvents"][i];
      const KxMarkupElement* key = keys->GetChildAt(static_cast<INT>(i));
      EXPECT_EQ(testhost::RmHostNumber(AttrPlain(*key, u"Msg")), e["EventType"].asUInt() != 0 ? 256 : 257);
      const auto w = static_cast<std::uint32_t>(testhost::RmHostNumber(AttrPlain(*key, u"WPARAM")));
      EXPECT_EQ(w & 0xFFFF, e["KeyCode"].asUInt());
      EXPECT_EQ(w >> 16 & 0xFF, e["SpecialKeys"].asUInt() & 0xFF);
      EXPECT_EQ(w >> 24, e["CharCode"].asUInt() & 0xFF);
      EXPECT_EQ(testhost::RmHostNumber(AttrPlain(*key, u"LPARAM")) & 0xFFFF, 1);
    }
    Json::Value q(Json::objectValue);
    q["EventType"] = 1;
    q["FileName"] = RmWideToUtf8(AnyText());
    q["Indexes"] = Json::Value(Json::arrayValue);
    for (int n = static_cast<int>(random_() % 30); n > 0; --n) q["Indexes"].append(AnyInt());
    const auto ids = Send(15002, 310, q).Record("RecIDs");
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->ChildCount(), q["Indexes"].size());
    for (unsigned i = 0; i < q["Indexes"].size(); ++i)
      EXPECT_EQ(testhost::RmHostNumber(AttrPlain(*ids->GetChildAt(static_cast<INT>(i)), u"RecID")), q["Indexes"][i].asInt());
  }
}

}  // namespace
