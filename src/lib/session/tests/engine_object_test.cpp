// The engine object base, the event record and its ownership, the debug trace, the
// fixed-buffer texts and the local user's identity.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/session/engine_events.h"
#include "lib/session/engine_object.h"
#include "lib/session/session_testing.h"
#include "lib/session/tests/support/test_app.h"
#include "platform/sys/error.h"

namespace {

using pgr::session_test::CountedKx;

class NamedKx : public Kx {
 public:
  explicit NamedKx(const char* name) : name_(name) {}
  const char* GetClassName() const override { return name_; }
  bool ProcessEventI(KxEvent* event) override {
    ++delivered;
    delete event;
    return true;
  }
  int delivered = 0;

 private:
  const char* name_;
};

class ForeignEvent : public KxEvent {
 public:
  ForeignEvent() : KxEvent(nullptr, 1) {}
  const char* GetClassName() const override { return "KxEvenT"; }
};

struct DebugRecorder : KxDebugSink {
  void Text(const char* text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

class DebugSinkScope {
 public:
  explicit DebugSinkScope(KxDebugSink* sink) : before_(KxSetDebugSink(sink)) {}
  ~DebugSinkScope() { KxSetDebugSink(before_); }

 private:
  KxDebugSink* before_;
};

TEST(EngineObjectTest, KindIsToldByTheClassName) {
  struct Case {
    const char* name;
    bool engine;
  } cases[] = {{nullptr, true}, {"Kx", true}, {"KxSession", true}, {"kx", false},
               {"K", false},    {"", false},  {"XKx", false}};
  for (const auto& c : cases) {
    NamedKx object(c.name);
    EXPECT_EQ(object.IsKindOf(), c.engine) << (c.name ? c.name : "(null)");
  }
  Kx plain;
  EXPECT_STREQ(plain.GetClassName(), "Kx");
  EXPECT_TRUE(KxIsClass(&plain, "Kx"));
  EXPECT_FALSE(KxIsClass(nullptr, "Kx"));
}

TEST(EngineObjectTest, OnlyValidEventsReachTheHandler) {
  DebugRecorder debug;
  DebugSinkScope scope(&debug);
  NamedKx target("KxTarget");

  EXPECT_FALSE(target.ProcessEvent(nullptr));
  ForeignEvent foreign;
  EXPECT_FALSE(target.ProcessEvent(&foreign));
  EXPECT_EQ(target.delivered, 0);
  ASSERT_EQ(debug.texts.size(), 1u);
  EXPECT_EQ(debug.texts[0], ">Not a KxEvent!\n");

  EXPECT_TRUE(target.ProcessEvent(KxEvent::NewArgs(&target, 1001)));
  EXPECT_EQ(target.delivered, 1);
  // The base consumes nothing.
  Kx base;
  KxEvent* event = KxEvent::NewArgs(&base, 1001);
  EXPECT_FALSE(base.ProcessEvent(event));
  delete event;
}

TEST(EngineObjectTest, EachPayloadFormSetsItsFieldsAndNothingElse) {
  NamedKx target("KxTarget");
  char block[4] = "abc";
  auto* object = new Kx;

  KxEvent* args = KxEvent::NewArgs(&target, 1014, 7, 8, 9, 0x1234);
  EXPECT_EQ(args->kind, KxEvent::kArgs);
  EXPECT_EQ(args->target, &target);
  EXPECT_EQ(args->code, 1014u);
  EXPECT_EQ(args->param1, 7u);
  EXPECT_EQ(args->param2, 8u);
  EXPECT_EQ(args->param3, 9u);
  EXPECT_EQ(args->param4, 0x1234u);
  EXPECT_EQ(args->data, nullptr);
  EXPECT_FALSE(args->ownsData);
  EXPECT_EQ(args->object, nullptr);

  KxEvent* dataArgs = KxEvent::NewDataArgs(&target, 3, 2, 17, block, false, 0);
  EXPECT_EQ(dataArgs->kind, KxEvent::kData);
  EXPECT_EQ(dataArgs->param1, 2u);
  EXPECT_EQ(dataArgs->param2, 17u);
  EXPECT_EQ(dataArgs->param3, 0u);
  EXPECT_EQ(dataArgs->data, block);
  EXPECT_EQ(dataArgs->object, nullptr);

  KxEvent* owned = KxEvent::NewObject(&target, 1003, object, KxEvent::Ref(object));
  EXPECT_EQ(owned->kind, KxEvent::kObject);
  EXPECT_EQ(owned->object, object);
  EXPECT_EQ(owned->Param4Object(), object);
  EXPECT_EQ(owned->data, nullptr);
  EXPECT_EQ(owned->param1 | owned->param2 | owned->param3, 0u);

  KxEvent* data = KxEvent::NewData(&target, 1101, block, false, 5);
  EXPECT_EQ(data->kind, KxEvent::kData);
  EXPECT_EQ(data->param1 | data->param2 | data->param3, 0u);
  EXPECT_EQ(data->param4, 5u);
  EXPECT_STREQ(data->GetClassName(), "KxEvent");

  for (KxEvent* event : {args, dataArgs, owned, data}) delete event;
  EXPECT_STREQ(block, "abc");
}

TEST(EngineObjectTest, AnEventReleasesOnlyWhatItOwns) {
  std::atomic<int> deaths = 0;
  delete KxEvent::NewObject(nullptr, 1003, new CountedKx(&deaths), 0);
  EXPECT_EQ(deaths.load(), 1);
  delete KxEvent::NewObject(nullptr, 1003, nullptr, 0);  // no object: nothing to delete

  // An owned block goes with the event (the sanitizer build sees a leak otherwise).
  auto* owned = static_cast<char*>(std::malloc(32));
  std::strcpy(owned, "status text");
  delete KxEvent::NewDataArgs(nullptr, 3, 2, 1, owned, true, 0);

  // The shared empty text and blocks not owned stay.
  delete KxEvent::NewData(nullptr, 3, KxSharedEmptyText(), true, 0);
  EXPECT_EQ(KxSharedEmptyText()[0], 0);
  auto* kept = static_cast<char*>(std::malloc(8));
  std::strcpy(kept, "kept");
  delete KxEvent::NewData(nullptr, 3, kept, false, 0);
  EXPECT_STREQ(kept, "kept");
  std::free(kept);
}

TEST(EngineObjectTest, DebugTraceGoesToTheInstalledSinkOnly) {
  KxDebugTrace("nobody hears %d", 1);  // no sink: silent, no crash
  DebugRecorder debug;
  {
    DebugSinkScope scope(&debug);
    KxDebugTrace("value %u of %s", 7u, "queue");
    std::string longText(5000, 'x');
    KxDebugTrace("%s", longText.c_str());
  }
  KxDebugTrace("gone %d", 2);
  ASSERT_EQ(debug.texts.size(), 2u);
  EXPECT_EQ(debug.texts[0], "value 7 of queue");
  EXPECT_EQ(debug.texts[1].size(), 4095u);
}

TEST(EngineObjectTest, TaskDoneDeletesTheTaskByDefault) {
  static int deaths;
  deaths = 0;
  struct Counted : KxTask {
    void Run() override {}
    ~Counted() override { ++deaths; }
  };
  KxTask* task = new Counted;
  task->Run();
  task->Done();
  EXPECT_EQ(deaths, 1);
}

// ---- fixed-buffer texts ----

TEST(EngineTextTest, WideCopyFillZeroesTheRestAndStopsAtTheEnd) {
  struct Case {
    std::u16string source;
    std::size_t bufferUnits;
    std::u16string expected;
  } cases[] = {{u"name", 8, u"name"}, {u"abcdefgh", 4, u"abc"}, {u"", 3, u""}, {u"x", 1, u""}};
  for (const auto& c : cases) {
    std::vector<WCHAR> buffer(c.bufferUnits + 1, 0xAAAA);
    const std::size_t copied =
        KxWideCopyFill(c.source.c_str(), buffer.data(), c.bufferUnits * sizeof(WCHAR));
    EXPECT_EQ(copied, c.expected.size());
    EXPECT_EQ(std::u16string(buffer.data()), c.expected);
    for (std::size_t i = c.expected.size(); i < c.bufferUnits; ++i) EXPECT_EQ(buffer[i], 0);
    EXPECT_EQ(buffer[c.bufferUnits], 0xAAAA) << "wrote past the end";
  }
  WCHAR field[4] = {1, 2, 3, 4};
  EXPECT_EQ(KxWideCopyFill(nullptr, field, sizeof field), 0u);
  EXPECT_EQ(field[3], 0);
}

TEST(EngineTextTest, FieldsTakeAtMostTheirCharactersAndAlwaysEnd) {
  const std::u16string longName(600, u'n');
  struct Field {
    void (*write)(char*, const WCHAR*);
    std::size_t characters;
  } fields[] = {{KxTextToField16, 16}, {KxTextToField33, 33}, {KxTextToField64, 64},
                {KxTextToField511, 511}};
  for (const auto& field : fields) {
    std::vector<char> buffer(field.characters + 2, '#');
    field.write(buffer.data(), longName.c_str());
    EXPECT_EQ(std::strlen(buffer.data()), field.characters);
    EXPECT_EQ(buffer[field.characters + 1], '#') << "wrote past the field";
    field.write(buffer.data(), u"short");
    EXPECT_STREQ(buffer.data(), "short");
    field.write(buffer.data(), nullptr);
    EXPECT_STREQ(buffer.data(), "");
  }
}

TEST(EngineTextTest, CodePageTextSurvivesTheTripThroughWideText) {
  // Every byte that the default code page (1252) maps, in random texts of random length.
  std::vector<char> alphabet;
  for (int c = 0x20; c <= 0xFF; ++c) {
    if (c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) continue;
    alphabet.push_back(static_cast<char>(c));
  }
  std::mt19937 random(21);
  for (int round = 0; round < 500; ++round) {
    std::string text(random() % 80, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    WCHAR wide[128];
    const std::size_t units = KxTextToWide(text.c_str(), wide, sizeof wide);
    ASSERT_EQ(units, text.size());
    char back[128];
    const std::size_t bytes = KxWideToText(wide, back, sizeof back);
    ASSERT_EQ(bytes, text.size());
    ASSERT_EQ(std::string(back), text);
  }
  // Short buffers cut and terminate.
  WCHAR small[4];
  EXPECT_EQ(KxTextToWide("abcdef", small, sizeof small), 3u);
  EXPECT_EQ(std::u16string(small), u"abc");
  char tiny[3];
  EXPECT_EQ(KxWideToText(u"abcdef", tiny, sizeof tiny), 2u);
  EXPECT_STREQ(tiny, "ab");
}

TEST(EngineTextTest, ByteRangeOfAText) {
  EXPECT_EQ(KxByteRangeOf("hello").length, 5u);
  EXPECT_EQ(KxByteRangeOf("").length, 0u);
  EXPECT_EQ(KxByteRangeOf(nullptr).length, 0u);
}

TEST(EngineTextTest, LocalHostNameIsAskedOnceAndKept) {
  const WCHAR* first = KxLocalHostName();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first[0], 0);
  EXPECT_EQ(KxLocalHostName(), first);
}

// ---- local user identity ----

struct IdentityScript {
  static inline const char16_t* account = nullptr;
  static inline const char16_t* user = nullptr;
  static inline const char16_t* computer = nullptr;
  static inline const char16_t* display = nullptr;

  static bool Give(const char16_t* text, WCHAR* buffer, DWORD* size) {
    if (text == nullptr) return false;
    std::u16string value(text);
    if (value.size() + 1 > *size) return false;
    std::copy(value.begin(), value.end(), buffer);
    buffer[value.size()] = 0;
    *size = static_cast<DWORD>(value.size());
    return true;
  }
  static bool Account(WCHAR* b, DWORD* s) { return Give(account, b, s); }
  static bool User(WCHAR* b, DWORD* s) { return Give(user, b, s); }
  static bool Computer(WCHAR* b, DWORD* s) { return Give(computer, b, s); }
  static bool Display(WCHAR* b, DWORD* s) { return Give(display, b, s); }
};

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const KxIdentitySources sources = {IdentityScript::Account, IdentityScript::User,
                                              IdentityScript::Computer,
                                              IdentityScript::Display};
    KxSetIdentitySourcesForTest(&sources);
    IdentityScript::account = nullptr;
    IdentityScript::user = u"plain";
    IdentityScript::computer = u"HOSTA";
    IdentityScript::display = nullptr;
  }
  void TearDown() override { KxSetIdentitySourcesForTest(nullptr); }

  static std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : u"(null)"; }
};

TEST_F(IdentityTest, AccountNameSplitsOnlyAroundAnInnerBackslash) {
  struct Case {
    const char16_t* account;
    std::u16string user;
    std::u16string domain;
  } cases[] = {
      {u"CORP\\alice", u"alice", u"CORP"},
      {u"CORP\\alice\\x", u"alice\\x", u"CORP"},  // split at the first backslash
      {u"\\alice", u"plain", u"HOSTA"},           // begins with it: fallback
      {u"CORP\\", u"plain", u"HOSTA"},            // ends with it: fallback
      {u"alice", u"plain", u"HOSTA"},             // no backslash
      {u"", u"plain", u"HOSTA"},
      {nullptr, u"plain", u"HOSTA"},
  };
  for (const auto& c : cases) {
    IdentityScript::account = c.account;
    KxUserIdentity identity;
    ASSERT_TRUE(identity.Query());
    EXPECT_EQ(Text(identity.GetUserName()), c.user);
    EXPECT_EQ(Text(identity.GetDomain()), c.domain);
    // No display form: the user name stands in.
    EXPECT_EQ(Text(identity.GetDisplayName()), c.user);
  }
}

TEST_F(IdentityTest, DisplayNameAndMissingPieces) {
  IdentityScript::display = u"Alice Liddell";
  IdentityScript::computer = nullptr;
  KxUserIdentity identity;
  ASSERT_TRUE(identity.Query());
  EXPECT_EQ(Text(identity.GetDisplayName()), u"Alice Liddell");
  EXPECT_EQ(identity.GetDomain(), nullptr);  // loaded, but no computer name given

  IdentityScript::user = nullptr;
  KxUserIdentity nobody;
  EXPECT_FALSE(nobody.Query());
}

TEST_F(IdentityTest, RefusalsAndNotLoadedRecordTheirErrors) {
  KxUserIdentity identity;
  SetLastError(0);
  EXPECT_EQ(identity.GetUserName(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(identity.GetDisplayName(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  identity.Block(true);
  SetLastError(0);
  EXPECT_FALSE(identity.Query());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  identity.Block(false);

  ASSERT_TRUE(identity.Query());
  SetLastError(0);
  EXPECT_FALSE(identity.Query());  // already loaded
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Text(identity.GetUserName()), u"plain");
  // A name of 513 characters or more is not taken.
  std::u16string huge(600, u'z');
  IdentityScript::user = huge.c_str();
  KxUserIdentity tooLong;
  EXPECT_FALSE(tooLong.Query());
}

TEST(IdentitySystemTest, TheSystemGivesTheRunningUser) {
  KxUserIdentity identity;
  ASSERT_TRUE(identity.Query());
  ASSERT_NE(identity.GetUserName(), nullptr);
  EXPECT_NE(identity.GetUserName()[0], 0);
  EXPECT_NE(identity.GetDisplayName(), nullptr);
}

}  // namespace
