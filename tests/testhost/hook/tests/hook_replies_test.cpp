// The test Host's reader of the Guest's hook replies: a greeting as the renderer queues it
// is read whole, however it is split over '<' messages, and each way it can be wrong is
// named.

#include <gtest/gtest.h>

#include "hook/hook_replies.h"

namespace pgr_testhost::hook {
namespace {

Bytes Greeting(std::uint16_t flags = 0x04BF, std::int32_t colours = 1 << 24, std::uint16_t budget = 8192,
               std::uint8_t inventoryCount = 0x80 | 99) {
  Bytes b{31, 9, 0};
  Put16(&b, flags);
  Put32(&b, static_cast<std::uint32_t>(colours));
  Put16(&b, budget);
  Put16(&b, 100);
  b.insert(b.end(), {7, 10, 0});
  Put16(&b, 0xFE01);
  Put16(&b, 4);
  Put16(&b, 50);
  Put32(&b, 0);
  b.insert(b.end(), {7, 3, 0, 12, 0, inventoryCount, 7, 0, 0});
  return b;
}

TEST(HookReplies, AGreetingIsReadWholeAcrossMessages) {
  const Bytes g = Greeting();
  for (std::size_t cut : {std::size_t{0}, std::size_t{13}, std::size_t{26}}) {
    HookReplies r;
    std::string why;
    ASSERT_TRUE(ReadHookRecords(g.data(), cut, &r, &why)) << why;
    ASSERT_TRUE(ReadHookRecords(g.data() + cut, g.size() - cut, &r, &why)) << why;
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(CheckGreeting(r, 0, 1 << 24, 8192), "");
    EXPECT_EQ(CheckGreeting(r, -1, 1 << 24, 8192), "");
    EXPECT_EQ(r.absent, 99);
  }
}

TEST(HookReplies, EachFaultIsNamed) {
  struct Case {
    const char* name;
    Bytes greeting;
    int alpha;
    const char* says;
  };
  const Case cases[] = {
      {"alpha flag missing", Greeting(), 1, "capability flags"},
      {"flags of a small budget", Greeting(0x043F), -1, "capability flags"},
      {"palette display colours", Greeting(0x04BF, -256), 0, "display colours"},
      {"budget in bytes", Greeting(0x04BF, 1 << 24, 0), 0, "budget"},
      {"too many inventory entries", Greeting(0x04BF, 1 << 24, 8192, 0x80 | 120), 0, "names 120"},
  };
  for (const Case& c : cases) {
    HookReplies r;
    std::string why;
    ASSERT_TRUE(ReadHookRecords(c.greeting.data(), c.greeting.size(), &r, &why)) << c.name << why;
    EXPECT_NE(CheckGreeting(r, c.alpha, 1 << 24, 8192).find(c.says), std::string::npos) << c.name;
  }
  HookReplies r;
  std::string why;
  const Bytes stray{5, 0, 0};
  EXPECT_FALSE(ReadHookRecords(stray.data(), stray.size(), &r, &why));
  const Bytes cut{7, 20, 0, 1};
  EXPECT_FALSE(ReadHookRecords(cut.data(), cut.size(), &r, &why));
  const Bytes open = [] {
    Bytes g = Greeting();
    g.resize(g.size() - 3);
    return g;
  }();
  HookReplies unclosed;
  ASSERT_TRUE(ReadHookRecords(open.data(), open.size(), &unclosed, &why));
  EXPECT_NE(CheckGreeting(unclosed, 0, 1 << 24, 8192).find("not closed"), std::string::npos);
}

}  // namespace
}  // namespace pgr_testhost::hook

#include "hook/hook_host.h"

namespace pgr_testhost::hook {
namespace {

// Each knob's bad buffer draws up to its bad record and no further (the nested unit that
// is too large is only dropped), and the buffer after it draws.
TEST(HookKnobs, ABadRecordStopsItsBufferAndTheNextDraws) {
  HookHost host;
  host.Start();
  HookOptions o;
  o.width = 640;
  o.height = 480;
  std::string detail;
  ASSERT_FALSE(host.Scene("typing", o, 1, true, &detail).empty());
  auto at = [&](int x, int y) { return host.painter().screen()[static_cast<std::size_t>(y * 640 + x)]; };
  std::uint32_t n = 0;
  for (const char* kind : {"unknown", "complement", "version6", "version10", "subop5", "subop6", "vertices17", "font50",
                           "short", "nested8080"}) {
    SCOPED_TRACE(kind);
    ++n;
    const std::vector<Bytes> commands = host.Knob(kind, std::string(kind) == "short", &detail);
    EXPECT_FALSE(commands.empty());
    EXPECT_EQ(at(20, 5), 0xE02020u ^ n) << "the records before the bad one are not drawn";
    EXPECT_EQ(at(60, 5) == (0x20E020u ^ n), std::string(kind) == "nested8080") << detail;
    EXPECT_EQ(at(100, 5), 0x2020E0u ^ n) << "the next buffer does not draw";
  }
  EXPECT_THROW(host.Knob("nonsense", false, &detail), std::invalid_argument);
}

}  // namespace
}  // namespace pgr_testhost::hook
