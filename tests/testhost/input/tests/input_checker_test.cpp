// The test Host's checks of a Guest's remote-control records, fed hand-built records: the
// good ones leave the keyboard and mouse models where a Host would be, and each fault a
// Guest could make is caught with its own text.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "guest_input_checker.h"

namespace pgr_testhost::rc {
namespace {

// Builds a Guest's records by hand and feeds them to a GuestInputChecker, in one table of
// sequences it must accept and one of faults it must name. The Guest helper scrambles with the
// same mask as the checker, and both keep an index that moves with the scrambled bytes, so records
// have to be fed in the order they were built. Each case starts with a new Guest and a new
// checker, which puts both indexes at their start. The tests after the tables cover what is still
// held at the end, the lock keys, and the values and arrival times the checker keeps for later
// comparison.
Mask TestMask() {
  Mask m;
  // Entry 0 is 0x5B; entry 1 is 0x68, made 0x69 by the low bit. The cast cuts the sum to 8 bits
  // before the OR, so a sum that wraps still ends up odd.
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(0x5B + 13 * i) | 1;  // no zero byte
  return m;
}

// The Guest's side as a test builds it: its own scramble index, records as its input flush
// packs them.
struct Guest {
  // Has to stay above scrambler: members are initialised in the order of declaration, and the
  // scrambler is built from the mask.
  Mask mask = TestMask();
  Scrambler scrambler{mask};

  // Key bytes in groups of at most 20, one record.
  Bytes Keys(const std::vector<std::uint8_t>& keys) {
    // The groups are written in the order of the keys, since each WriteKeyGroup moves the shared
    // scrambler on. 21 keys give a group of 20 and one of 1.
    std::vector<Bytes> groups;
    for (std::size_t at = 0; at < keys.size(); at += kKeyGroupMax) {
      const std::size_t n = std::min(kKeyGroupMax, keys.size() - at);
      groups.push_back(WriteKeyGroup({keys.begin() + static_cast<std::ptrdiff_t>(at),
                                      keys.begin() + static_cast<std::ptrdiff_t>(at + n)},
                                     &scrambler));
    }
    return EndRecord(groups);
  }
  // One key group without the record's end, for records that put a position before it. It moves
  // the scrambler when it is called, so calls must come in sending order; the braced lists in the
  // tables ensure this, as C++ evaluates them from left to right.
  Bytes Group(const std::vector<std::uint8_t>& keys) { return WriteKeyGroup(keys, &scrambler); }
  // Gets the mask and not the scrambler, so extended records leave the index of the key groups
  // where it was.
  Bytes Ext(std::uint8_t kind, std::uint32_t a, std::uint32_t b) { return WriteExtended({kind, a, b}, mask); }
  // Runs on the scrambler of the key groups: a login between two groups shifts the index of the
  // second.
  Bytes Elevate(const ElevationLogin& login) { return EndRecord({WriteElevationLogin(login, &scrambler)}); }
};

Bytes Move(std::uint16_t x, std::uint16_t y) { return WriteMousePosition({x, y}); }
Bytes One(const Bytes& command) { return EndRecord({command}); }
// Added to the second value of an extended character, dead key or virtual key to make it the
// release; without it the record is the press.
constexpr std::uint32_t kUp = 0x80000000u;
using Recs = std::vector<Bytes>;

// A full control record as a refresh sends it to a Host with the size field.
ControlRecord Refresh() {
  ControlRecord r;
  // These fields depend on each other. A compress level needs initCompress, or the checker says
  // that they disagree, and the JPEG level 80 set below needs colour code 4.
  r.colors = 4, r.initCompress = 1, r.compressLevel = 8, r.graphicsMode = 1;
  r.refreshView = r.enableView = r.returnPalette = r.returnCursorShape = r.setViewport = 1;
  // The edges are allowed only while setViewport is 1, so the fault table can break the record by
  // clearing that one field.
  r.viewportRight = r.viewportBottom = 65535;
  r.validOpt = 1;
  // The animation mask has to be there as a whole; the checker refuses a part of it.
  r.opt = kOptAnimations | 0x2 | 0x8000;
  r.returnMouse = 1;
  r.dibChangeEx = 1;
  r.areaKind = 3;
  r.jpegRequested = 1;
  r.jpegLevel = 80;
  return r;
}
// A record for format 3, where exactly one of the two values may be set; the fault table covers
// both and neither.
ControlRecord Take(std::uint8_t take, std::uint8_t guard) {
  ControlRecord r;
  r.ext[1] = take;
  r.ext[2] = guard;
  return r;
}
// The format picks the record's layout and command code: 0 goes out with code 0x08 and 1 with code
// 0x15, while 2 is the short format and 3 carries take control or guard.
Bytes Control(const ControlRecord& r, int format) { return One(WriteControl(r, format)); }

// What the checker must hold after a case's last record. The defaults describe a case that changes
// no lock, sends no scan codes and leaves nothing pressed.
struct Outcome {
  std::uint8_t locks = 0;
  std::size_t keyEvents = 0;  // key events of the scan-code stream, fake shifts and idle releases included
  bool released = true;
};

struct GoodCase {
  const char* name;
  // A function and not finished bytes, because the bytes depend on where the scrambler of that
  // case's Guest stands.
  std::function<std::vector<Bytes>(Guest&)> records;
  Outcome outcome;
  // A row that gives no mouse options gets a screen of 1000 by 700 with the local mouse mode off.
  MouseOptions mouse = {1000, 700, false};
};

TEST(InputChecker, GoodRecordsLeaveTheModelsWhereTheHostWouldBe) {
  const GoodCase cases[] = {
      {"a typed letter", [](Guest& g) { return Recs{g.Keys({0x1E, 0x9E})}; }, {0, 2}},
      {"Shift and a letter", [](Guest& g) { return Recs{g.Keys({0x2A, 0x1E, 0x9E, 0xAA})}; }, {0, 4}},
      {"21 key bytes leave as groups of 20 and 1",
       [](Guest& g) {
         // Ten presses and releases fill the first group with 20 bytes, and 0x30 becomes a group
         // of its own. Its release 0xB0 comes in the next record: 20 + 1 + 1 = 22 events.
         std::vector<std::uint8_t> keys;
         for (int i = 0; i < 10; ++i) keys.insert(keys.end(), {0x1E, 0x9E});
         keys.push_back(0x30);
         return Recs{g.Keys(keys), g.Keys({0xB0})};
       },
       {0, 22}},
      {"a sequence split across records",
       [](Guest& g) { return Recs{g.Keys({0xE0}), g.Keys({0x52, 0xE0, 0xD2})}; }, {0, 2}},
      {"Pause on press, nothing on release",
       [](Guest& g) { return Recs{g.Keys({0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5})}; }, {0, 2}},
      {"Ctrl and Pause as Break",
       [](Guest& g) { return Recs{g.Keys({0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D})}; }, {0, 4}},
      {"gray Insert under the right Shift",
       [](Guest& g) {
         // The left Shift was never pressed, yet its fake release E0 AA and fake press E0 2A are
         // accepted around the Insert key. With the real right Shift that makes 3 events in each
         // record.
         return Recs{g.Keys({0x36, 0xE0, 0xAA, 0xE0, 0x52}), g.Keys({0xE0, 0xD2, 0xE0, 0x2A, 0xB6})};
       },
       {0, 6}},
      {"gray Insert with Num Lock on",
       [](Guest& g) { return Recs{g.Keys({0xE0, 0x2A, 0xE0, 0x52, 0xE0, 0xD2, 0xE0, 0xAA})}; },
       {0, 4}},
      {"Num Lock and Scroll Lock on release",
       [](Guest& g) { return Recs{g.Keys({0x45, 0xC5}), g.Keys({0x46, 0xC6})}; },
       {kLockNum | kLockScroll, 4}},
      {"Caps Lock twice", [](Guest& g) { return Recs{g.Keys({0x3A, 0xBA, 0x3A, 0xBA})}; }, {0, 4}},
      {"Print Screen alone, with Alt, with Ctrl",
       [](Guest& g) {
         // Three ways to send the key, at 4 events each: between fake shifts, as the plain code
         // 0x54 under Alt, and behind E0 without fake shifts under Ctrl.
         return Recs{g.Keys({0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA}),
                            g.Keys({0x38, 0x54, 0xD4, 0xB8}), g.Keys({0x1D, 0xE0, 0x37, 0xE0, 0xB7, 0x9D})};
       },
       {0, 12}},
      {"keypad slash under both Shifts",
       [](Guest& g) {
         // Both Shifts get a fake release before the slash and a fake press after it, in reverse
         // order. That is 5 events a record, 10 in all.
         return Recs{g.Keys({0x2A, 0x36, 0xE0, 0xAA, 0xE0, 0xB6, 0xE0, 0x35}),
                            g.Keys({0xE0, 0xB5, 0xE0, 0x36, 0xE0, 0x2A, 0xB6, 0xAA})};
       },
       {0, 10}},
      {"Alt held across Alt+Tab",
       [](Guest& g) { return Recs{g.Keys({0x38, 0x0F, 0x8F}), g.Keys({0x0F, 0x8F}), g.Keys({0xB8})}; },
       {0, 6}},
      // Alt+Tab as the Guest sends it: a Ctrl release first, Alt held until Alt up. With Ctrl
      // up the release changes nothing; with the user's Ctrl down it lets it go.
      {"Alt+Tab twice with Ctrl up, then Alt up",
       [](Guest& g) {
         // Alt is pressed a second time while still held, which counts as a repeat and not as a
         // fault. Both releases 0x9D count as events too: 4 + 4 + 1 = 9.
         return Recs{g.Keys({0x9D, 0x38, 0x0F, 0x8F}), g.Keys({0x9D, 0x38, 0x0F, 0x8F}), g.Keys({0xB8})};
       },
       {0, 9}},
      {"Alt+Tab's Ctrl release and its Alt press in two records",
       [](Guest& g) { return Recs{g.Keys({0x9D}), g.Keys({0x38, 0x0F, 0x8F, 0xB8})}; }, {0, 5}},
      {"Alt+Tab while the user holds Ctrl",
       [](Guest& g) { return Recs{g.Keys({0x1D}), g.Keys({0x9D, 0x38, 0x0F, 0x8F, 0xB8})}; }, {0, 6}},
      {"the Japanese keys behind E2",
       [](Guest& g) { return Recs{g.Keys({0xE2, 0x73, 0xE2, 0xF3, 0xE2, 0x70, 0xE2, 0xF0, 0xE2, 0xF1, 0xE2, 0xF2})}; },
       {0, 6}},
      {"a repeated key", [](Guest& g) { return Recs{g.Keys({0x1E, 0x1E, 0x1E, 0x9E})}; }, {0, 4}},
      {"a click: the position, then the button byte",
       [](Guest& g) { return Recs{EndRecord({Move(10, 20), g.Group({0xF1})}), g.Keys({0xF0})}; }, {0, 0}},
      {"a drag: positions in a row while a button is held",
       [](Guest& g) {
         // Two positions in a row may share the second record only because button byte 0xF1 came
         // before; with no button held the same record is a fault. Button bytes are no key events,
         // so the count stays 0.
         return Recs{EndRecord({Move(10, 20), g.Group({0xF1})}), EndRecord({Move(11, 20), Move(12, 21)}),
                            EndRecord({Move(13, 22), g.Group({0xF0})})};
       },
       {0, 0}},
      {"wheels and an extra button",
       [](Guest& g) {
         // The amount sits in the upper 16 bits: 120 for the wheel, and 0xFF88, which is -120 as a
         // signed number, for the horizontal one. The extra button is released in the record that
         // presses it.
         return Recs{One(g.Ext(2, kWheel, 120u << 16)), One(g.Ext(2, kHWheel, 0xFF88u << 16)),
                            EndRecord({g.Ext(2, kXDown, 0x10000), g.Ext(2, kXUp, 0x10000)})};
       },
       {0, 0}},
      {"characters, a surrogate pair as one code point, a dead key and a virtual key",
       [](Guest& g) {
         // Each release repeats the value of its press. The code point 0x1F600 goes as one value,
         // while half of its pair would be refused. These records bypass the scan-code stream,
         // hence no key events.
         return Recs{EndRecord({g.Ext(0, 0xE9, 0), g.Ext(0, 0xE9, kUp)}),
                            EndRecord({g.Ext(0, 0x1F600, 0), g.Ext(0, 0x1F600, kUp)}),
                            EndRecord({g.Ext(3, 0x5E, 0), g.Ext(3, 0x5E, kUp)}),
                            EndRecord({g.Ext(1, 13, 0), g.Ext(1, 13, kUp)})};
       },
       {0, 0}},
      {"control records of every format the size field allows",
       [](Guest&) {
         // Format 0 is missing because this checker is told that the Host has the size field, and
         // the older code 0x08 is then a fault. An empty record is valid in format 2.
         return Recs{Control(Refresh(), 1), Control(ControlRecord{}, 2), Control(Take(1, 0), 3),
                            Control(Take(0, 2), 3)};
       },
       {0, 0}},
      {"an enable-view record whose options lose their high half on the short format",
       [](Guest&) {
         // What arrives holds only the low half of the animation mask, and the checker must take
         // that half as complete on the short format.
         ControlRecord r;
         r.enableView = r.refreshView = r.resetView = 1;
         r.validOpt = 1;
         r.opt = kOptAnimations | 0x2 | 0x8000 | 0x100000;  // the writer keeps bits 0-15
         return Recs{Control(r, 2)};
       },
       {0, 0}},
      {"key groups and elevation credentials run on one index",
       [](Guest& g) {
         // 0xB0 releases the 0x30 sent before the login. It is read correctly only if the login
         // moved the index by the same amount on both sides.
         return Recs{g.Keys({0x1E, 0x9E, 0x30}), g.Elevate({"DOM", "user", "secret"}), g.Keys({0xB0})};
       },
       {0, 4}},
      {"other commands of the session pass the walk",
       [](Guest&) {
         // Each command has a record to itself, since input that shares a send with another
         // command is a fault.
         return Recs{EndRecord({Bytes{kCmdKeyboardLock, 1, 0}}), EndRecord({Bytes{kCmdScreenBlank, 1, 0}}),
                            EndRecord({Bytes{kCmdSessionFlag, 1, 4}}), EndRecord({Bytes{kCmdCheckScreen}}),
                            EndRecord({Bytes{kCmdClipboard, 4, 0, 0}}), EndRecord({WriteElevationRequest()}),
                            EndRecord({Bytes{kCmdDisconnect}})};
       },
       {0, 0}},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    Guest guest;
    GuestInputChecker checker({guest.mask, true, c.mouse});
    std::string why;
    // Stops at the first refusal, because the checker would answer each later record with that
    // same fault.
    for (const Bytes& record : c.records(guest)) ASSERT_TRUE(checker.Feed(record, &why)) << why;
    EXPECT_EQ(checker.keyboard().locks(), c.outcome.locks);
    EXPECT_EQ(checker.keyboard().events().size(), c.outcome.keyEvents);
    EXPECT_EQ(checker.AllReleased(&why), c.outcome.released) << why;
    // Catches a wrong step at the very end as well, after which no further key would show the
    // difference.
    EXPECT_EQ(checker.scrambleIndex(), guest.scrambler.index());
  }
}

struct FaultCase {
  const char* name;
  // Records before the faulty one may be good; the test only asks that one of the list is refused.
  std::function<std::vector<Bytes>(Guest&)> records;
  const char* fault;  // a part of the text the checker gives
  // False for a Host without the size field, to which code 0x15 must not be sent.
  bool sizeField = true;
  bool localMouse = false;
  // At a wrong index the bytes still unscramble, only to other values, so the checker needs to
  // know the typed ones to tell.
  std::vector<std::uint8_t> typed = {};  // the key bytes the test typed, when it says
};

TEST(InputChecker, EachFaultIsCaughtWithItsOwnText) {
  auto control = [](std::function<void(ControlRecord&)> change, int format = 1) {
    // Captures by value, as change and format are parameters that are gone by the time the table's
    // functions run.
    return [=](Guest&) {
      // Format 1 starts from the full refresh record, which passes as it stands, so the fault
      // comes from the change alone. The other formats start from an empty record.
      ControlRecord r = format == 1 ? Refresh() : ControlRecord{};
      change(r);
      return Recs{Control(r, format)};
    };
  };
  const FaultCase cases[] = {
      // The walk.
      {"a code no Guest sends", [](Guest&) { return Recs{Bytes{0x17, 1, 2, 0}}; }, "none a Guest sends"},
      {"a command past the record",
       [](Guest& g) {
         // A group is the code, the count and its keys, so three keys take 5 bytes and the closing
         // zero makes 6. Cutting 2 leaves 4, one short of the command.
         Bytes r = g.Keys({0x1E, 0x9E, 0x1E});
         r.resize(r.size() - 2);
         return Recs{r};
       },
       "needs 5 bytes"},
      // Packing of input.
      {"an empty key group", [](Guest&) { return Recs{Bytes{kCmdKeys, 0, 0}}; }, "1 to 20"},
      {"a key group after a short one",
       [](Guest& g) { return Recs{EndRecord({g.Group({0x1E}), g.Group({0x9E})})}; },
       "follows one of 1 bytes"},
      {"input beside another command",
       [](Guest& g) { return Recs{EndRecord({g.Group({0x1E}), Bytes{kCmdCheckScreen}})}; },
       "shares a send"},
      {"input written on past 256 bytes",
       [](Guest& g) {
         // 260 key bytes make 13 groups of 22 bytes. Twelve of them reach 264, so the thirteenth
         // is written on after the limit of 256 was passed.
         std::vector<std::uint8_t> keys;
         for (int i = 0; i < 130; ++i) keys.insert(keys.end(), {0x1E, 0x9E});
         return Recs{g.Keys(keys)};
       },
       "written on after"},
      {"two positions in a row without a button",
       [](Guest&) { return Recs{EndRecord({Move(1, 1), Move(2, 2)})}; }, "two positions in a row"},
      {"a position with value 2", [](Guest&) { return Recs{Bytes{kCmdMouse, 1, 0, 1, 0, 2, 0, 0}}; },
       "value 2"},
      {"a position beyond the screen", [](Guest&) { return Recs{One(Move(1000, 5))}; }, "beyond the screen"},
      {"a move in local mouse mode without a button",
       [](Guest& g) { return Recs{One(Move(5, 5)), g.Keys({0x1E, 0x9E})}; }, "local mouse mode", true, true},
      // The scramble.
      {"a key group scrambled at the wrong index",
       [](Guest& g) {
         // Moves the Guest's index one step without sending a byte, so the group that follows is
         // scrambled one place ahead of the checker.
         g.scrambler.Next(0);
         return Recs{g.Keys({0x1E, 0x9E})};
       },
       "was typed", true, false, {0x1E, 0x9E}},
      // Keys.
      {"a release of a key not held", [](Guest& g) { return Recs{g.Keys({0x9E})}; }, "not held"},
      {"a Ctrl release while Ctrl is up, not before Alt",
       [](Guest& g) { return Recs{g.Keys({0x9D, 0x1E, 0x9E})}; }, "1D that is not held"},
      {"a Ctrl release while Ctrl is up, before a right Alt",
       [](Guest& g) { return Recs{g.Keys({0x9D, 0xE0, 0x38})}; }, "1D that is not held"},
      {"a code behind E0 that is no key", [](Guest& g) { return Recs{g.Keys({0xE0, 0x10})}; }, "E0 10"},
      {"a Pause sequence gone wrong", [](Guest& g) { return Recs{g.Keys({0xE1, 0x1D, 0x46})}; }, "E1 1D 46"},
      {"a code behind E2 that is no key", [](Guest& g) { return Recs{g.Keys({0xE2, 0x71})}; }, "E2 71"},
      {"a plain code that is no key", [](Guest& g) { return Recs{g.Keys({0x55})}; }, "is no key"},
      {"half a surrogate pair", [](Guest& g) { return Recs{One(g.Ext(0, 0xD83D, 0))}; }, "surrogate"},
      {"a character released without its press", [](Guest& g) { return Recs{One(g.Ext(0, 0x61, kUp))}; },
       "without its press"},
      {"an extended record of kind 7",
       [](Guest& g) { return Recs{One(WriteExtended({7, 0x61, 0}, g.mask))}; }, "kind 7"},
      {"a mouse record with a message of no wheel or button",
       [](Guest& g) { return Recs{One(g.Ext(2, 512, 0))}; }, "message 512"},
      // Control records.
      {"0x08 to a Host with the size field", control([](ControlRecord&) {}, 0), "code 0x08 although"},
      {"0x15 to a Host without the size field",
       [](Guest&) { return Recs{Control(Refresh(), 1)}; }, "code 0x15 although", false},
      {"colour code 5", control([](ControlRecord& r) { r.colors = 5; }), "colour code 5"},
      {"compress code 4", control([](ControlRecord& r) { r.compressLevel = 4; }), "compress code 4"},
      {"compress code without init-compress", control([](ControlRecord& r) { r.initCompress = 0; }), "disagree"},
      {"graphics mode 5", control([](ControlRecord& r) { r.graphicsMode = 5; }), "graphics mode 5"},
      {"part of the animation mask", control([](ControlRecord& r) { r.opt = 0x8 | 0x2; }), "animation mask"},
      {"part of the animation mask's low half on the short format",
       control([](ControlRecord& r) { r.validOpt = 1, r.opt = 0x7DE0; }, 2), "animation mask"},
      {"an option bit of no option", control([](ControlRecord& r) { r.opt = 0x40000000; }), "unknown option"},
      {"a viewport without set viewport", control([](ControlRecord& r) { r.setViewport = 0; }), "viewport"},
      {"stretch fields", control([](ControlRecord& r) { r.stretchWidth = 640; }), "stretch"},
      {"extension byte 1", control([](ControlRecord& r) { r.ext[0] = 1; }), "extension byte 1"},
      {"take control 3", control([](ControlRecord& r) { r.ext[1] = 3; }, 3), "take control 3"},
      {"take control and guard at once", control([](ControlRecord& r) { r.ext[1] = r.ext[2] = 1; }, 3),
       "not exactly one"},
      {"neither take control nor guard", control([](ControlRecord&) {}, 3), "not exactly one"},
      {"area kind 4", control([](ControlRecord& r) { r.areaKind = 4; }), "area kind 4"},
      {"area edges in the wrong order",
       control([](ControlRecord& r) {
         // The order is left, top, right, bottom. 10 and 800 are fine, but the top of 500 lies
         // below the bottom of 20.
         r.areaKind = 1;
         r.area = {10, 500, 800, 20};
       }),
       "out of order"},
      {"a monitor area with more values",
       control([](ControlRecord& r) {
         // The first value is the monitor, 2; the other three have to be 0, and the 1 breaks that.
         r.areaKind = 2;
         r.area = {2, 1, 0, 0};
       }),
       "more than the monitor"},
      {"JPEG level 95", control([](ControlRecord& r) { r.jpegLevel = 95; }), "JPEG level 95"},
      {"a JPEG level with 256 colours", control([](ControlRecord& r) { r.colors = 3; }), "fewer than true colours"},
      // Elevation.
      {"elevation credentials with an empty password",
       [](Guest& g) { return Recs{g.Elevate({"DOM", "user", ""})}; }, "empty user or password"},
      {"elevation credentials at the wrong index",
       [](Guest& g) {
         // No typed bytes are given in this row: the checker has to notice from the login itself
         // that it does not unscramble properly.
         g.scrambler.Next(0);
         return Recs{g.Elevate({"", "u", "p"})};
       },
       "elevation credentials"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Guest guest;
    // The row that moves to x = 1000 relies on this width: columns count from 0, so 1000 is
    // already outside.
    MouseOptions mouse{1000, 700, c.localMouse};
    GuestInputChecker checker({guest.mask, c.sizeField, mouse});
    // Comes before the first Feed, so that the keys can be compared as they arrive. Most rows pass
    // an empty list and are still checked in all other ways.
    checker.ExpectKeyBytes(c.typed);
    std::string why;
    bool refused = false;
    for (const Bytes& record : c.records(guest)) {
      if (!checker.Feed(record, &why)) {
        refused = true;
        break;
      }
    }
    // Ends the test here, as the text comparisons below mean nothing without a fault.
    ASSERT_TRUE(refused) << "no fault found";
    EXPECT_NE(why.find(c.fault), std::string::npos) << why;
    EXPECT_EQ(checker.fault(), why);
    // Once failed, the checker refuses everything after with the first fault.
    std::string again;
    // A lone kCmdCheckScreen record passes in the table of good records, so only the earlier fault
    // can be the reason for refusing it.
    EXPECT_FALSE(checker.Feed(EndRecord({Bytes{kCmdCheckScreen}}), &again));
    EXPECT_EQ(again, why);
  }
}

TEST(InputChecker, AtTheEndNothingMayBeLeftHeld) {
  // Each record is valid by itself and leaves something open: a key, a button, a character or a
  // sequence that has only begun.
  const std::pair<const char*, std::function<Bytes(Guest&)>> cases[] = {
      {"a Shift held", [](Guest& g) { return g.Keys({0x2A}); }},
      {"a Pause half sent", [](Guest& g) { return g.Keys({0xE1, 0x1D}); }},
      {"a prefix without its code", [](Guest& g) { return g.Keys({0xE0}); }},
      {"a Ctrl release while Ctrl is up, nothing after it", [](Guest& g) { return g.Keys({0x9D}); }},
      {"a mouse button held", [](Guest& g) { return EndRecord({Move(1, 1), g.Group({0xF1})}); }},
      {"an extra button held", [](Guest& g) { return One(g.Ext(2, kXDown, 0x10000)); }},
      {"a virtual key held", [](Guest& g) { return One(g.Ext(1, 16, 0)); }},
      {"a character held", [](Guest& g) { return One(g.Ext(0, 0x61, 0)); }},
  };
  for (const auto& [name, record] : cases) {
    SCOPED_TRACE(name);
    Guest guest;
    GuestInputChecker checker({guest.mask, true, {}});
    std::string why;
    // Has to succeed, because the rest may still come in another record. Only AllReleased, asked
    // at the end, treats the open state as an error and says why.
    ASSERT_TRUE(checker.Feed(record(guest), &why)) << why;
    EXPECT_FALSE(checker.AllReleased(&why));
    EXPECT_FALSE(why.empty());
  }
}

TEST(InputChecker, LockKeysFollowTheHostsFlagsAndEachFreshPress) {
  Guest guest;
  GuestInputChecker checker({guest.mask, true, {}});
  std::string why;
  // The Host says Caps Lock is on; the Guest's next Caps press turns it off.
  checker.HostLocks(kLockCaps);
  ASSERT_TRUE(checker.Feed(guest.Keys({0x3A, 0x3A, 0xBA}), &why)) << why;  // a repeat toggles nothing
  EXPECT_EQ(checker.keyboard().locks(), 0);
  // Two 0x3A bytes arrived, but the second came while the key was held and is no fresh press.
  EXPECT_EQ(checker.keyboard().Presses(kKeyCapsLock), 1u);
  // A press after a release toggles again: Caps Lock was off and comes on, and Num Lock joins it.
  ASSERT_TRUE(checker.Feed(guest.Keys({0x45, 0xC5, 0x3A, 0xBA}), &why)) << why;
  EXPECT_EQ(checker.keyboard().locks(), kLockNum | kLockCaps);
  // Pause carries 0x45 behind E1: Num Lock stays as it is.
  ASSERT_TRUE(checker.Feed(guest.Keys({0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}), &why)) << why;
  EXPECT_EQ(checker.keyboard().locks(), kLockNum | kLockCaps);
  EXPECT_TRUE(checker.AllReleased(&why)) << why;
}

TEST(InputChecker, KeepsWhatTheGuestSentForTheTestsToCompare) {
  Guest guest;
  GuestInputChecker checker({guest.mask, true, {1920, 1080, false}});
  std::string why;
  // 0xF2 sets the button state to 2, and 0xF0 in the next record clears it, so no button stays
  // down.
  ASSERT_TRUE(checker.Feed(EndRecord({Move(100, 200), guest.Group({0xF2})}), &why)) << why;
  ASSERT_TRUE(checker.Feed(EndRecord({Move(300, 400), guest.Group({0xF0})}), &why)) << why;
  ASSERT_TRUE(checker.Feed(guest.Elevate({"", "admin", "pw"}), &why)) << why;
  ASSERT_TRUE(checker.Feed(Control(Take(2, 0), 3), &why)) << why;
  EXPECT_EQ(checker.mouse().x(), 300);
  EXPECT_EQ(checker.mouse().y(), 400);
  // Two positions and two button bytes, in the order they came; the event at index 1 is therefore
  // 0xF2.
  ASSERT_EQ(checker.mouse().events().size(), 4u);
  EXPECT_EQ(checker.mouse().events()[1].buttons, 2);
  ASSERT_EQ(checker.elevationLogins().size(), 1u);
  EXPECT_EQ(checker.elevationLogins()[0].user, "admin");
  ASSERT_EQ(checker.controls().size(), 1u);
  EXPECT_EQ(checker.controls()[0].format, 3);
  EXPECT_EQ(checker.controls()[0].record.ext[1], 2);
  // Counts commands of this code, which are the two positions. The button bytes travel in key
  // groups and are not among them.
  EXPECT_EQ(checker.Count(kCmdMouse), 2u);
  EXPECT_EQ(checker.records(), 4u);
  // The 2 button bytes take a step each, and each login text takes its length plus 1: 6 for the
  // user, 3 for the password and 1 for the empty domain, 12 in total. Positions and the control
  // record take none.
  EXPECT_EQ(checker.scrambleIndex(), 2u + std::string("admin").size() + 1 + 2 + 1 + 1);
}

// Each key byte keeps the arrival its record was fed with, beside it; bytes of other
// records and non-key commands add none.
TEST(InputChecker, EachKeyByteKeepsItsRecordsArrival) {
  Guest guest;
  GuestInputChecker checker({guest.mask, true, {1920, 1080, false}});
  std::string why;
  // Fixed times passed to Feed, so the test does not depend on the real clock and can compare the
  // stamps exactly.
  const std::chrono::steady_clock::time_point first{std::chrono::seconds(5)};
  const std::chrono::steady_clock::time_point second{std::chrono::seconds(9)};
  ASSERT_TRUE(checker.Feed(guest.Keys({0x1E, 0x9E}), &why, first)) << why;
  ASSERT_TRUE(checker.Feed(EndRecord({Move(10, 20)}), &why, second)) << why;
  // The group stands behind a position, yet its key gets the arrival of the whole record.
  ASSERT_TRUE(checker.Feed(EndRecord({Move(30, 40), guest.Group({0x30})}), &why, second)) << why;
  ASSERT_EQ(checker.keyBytes(), (std::vector<std::uint8_t>{0x1E, 0x9E, 0x30}));
  // Three stamps for three bytes: the record with only a position, also fed at 9 seconds, left
  // nothing behind.
  EXPECT_EQ(checker.keyStamps(), (std::vector<std::chrono::steady_clock::time_point>{first, first, second}));
}

// The flag commands keep their last value each, which the Host's requests checks read:
// a later command replaces the flag, one of another code leaves it.
TEST(InputChecker, KeepsTheLastFlagOfEachFlagCommand) {
  Guest guest;
  GuestInputChecker checker({guest.mask, true, {1920, 1080, false}});
  std::string why;
  // Neither 0 nor 1, so a later reading of 0 shows that LastFlag wrote the value.
  std::uint32_t value = 7;
  EXPECT_FALSE(checker.LastFlag(kCmdKeyboardLock, &value));
  ASSERT_TRUE(checker.Feed(One(Bytes{kCmdKeyboardLock, 1, 0}), &why)) << why;
  // Two flag commands in one record, each kept under its own code. The marker flag is 4 bytes
  // long, the others here are 2.
  ASSERT_TRUE(checker.Feed(EndRecord({Bytes{kCmdScreenBlank, 1, 0}, Bytes{kCmdMarkerMode, 1, 0, 0, 0}}), &why)) << why;
  ASSERT_TRUE(checker.Feed(One(Bytes{kCmdKeyboardLock, 0, 0}), &why)) << why;
  // Lowest byte first: 0x01 in the second place is 0x100 and 0x80 in the fourth is 0x80000000,
  // together 0x80000100. A reader that took only 16 bits would lose the upper part.
  ASSERT_TRUE(checker.Feed(One(Bytes{kCmdMarkerMode, 0x00, 0x01, 0x00, 0x80}), &why)) << why;
  ASSERT_TRUE(checker.LastFlag(kCmdKeyboardLock, &value));
  EXPECT_EQ(value, 0u);
  ASSERT_TRUE(checker.LastFlag(kCmdScreenBlank, &value));
  // Still 1, although the keyboard lock went back to 0 after it.
  EXPECT_EQ(value, 1u);
  ASSERT_TRUE(checker.LastFlag(kCmdMarkerMode, &value));
  EXPECT_EQ(value, 0x80000100u);
  EXPECT_FALSE(checker.LastFlag(kCmdMouse, &value));
}

}  // namespace
}  // namespace pgr_testhost::rc
