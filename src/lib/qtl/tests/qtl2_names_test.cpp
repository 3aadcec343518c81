/*
 * Checks the station's name table in three settings: the records alone, the copy that the owner of
 * an engine reads, and the add and delete commands with their packets exchanged with a scripted
 * peer. A name takes a free record, which gets a new index and a use count; a counted delete
 * lowers that count, and the record is freed with its last user. Over the wire a plain new name is
 * first announced several times and entered only if no other station objects. The wire tests
 * declare their command blocks before the peer, so that blocks still pending at the end of a test
 * outlive it.
 */
#include "lib/qtl/qtl2_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_testing.h"
#include "qtl_test_helpers.h"
#include "scripted_peer.h"
#include "support/process_record.h"

namespace {

using qtl_test::StationName;
// Copies the text without its terminator and leaves the rest of the name as QtlName starts out.
// The text may have at most 32 characters, the size of the field, and a name of full length has no
// terminator at all.
QtlName Name(const char* text) {
  QtlName name;
  std::memcpy(name.b, text, std::strlen(text));
  return name;
}

// The name records need only the semaphore slots of the global record.
class QtlNamesTest : public ::testing::Test {
 protected:
  // As a member it is built before SetUp and goes after TearDown, so the semaphore slots exist
  // both when the records are created and when they are destroyed.
  pgr::test::ScopedProcessRecord processRecord_{};

  void SetUp() override {
    // Three records are few enough to fill in a test, and the index numbers expected below are
    // worked out for this size.
    ASSERT_TRUE(QtlNameRecordsCreate(3));
  }
  void TearDown() override {
    QtlNameRecordsDestroy();
    *QtlUpper() = QtlUpperHooks{};
  }

  // Reaches a record by its position and takes no lock. It can be used only while the records
  // exist.
  static QtlNameRecord& Slot(WORD slot) { return QtlNameRecords()[slot]; }
};

TEST(QtlNameCompareTest, NamesCompareWhole) {
  QtlName a = Name("ALPHA");
  QtlName b = Name("ALPHA");
  EXPECT_TRUE(a == b);
  b.b[31] = 1;  // a difference past the text still counts
  EXPECT_FALSE(a == b);
}

TEST_F(QtlNamesTest, AddAndDeleteCodes) {
  EXPECT_EQ(QTL0AddName(Name("A")), kQtlRcOk);
  EXPECT_EQ(QTL0AddName(Name("A")), kQtlRcNameExists);
  EXPECT_EQ(QTL0AddName(Name("B")), kQtlRcOk);
  EXPECT_EQ(QTL0AddName(Name("C")), kQtlRcOk);
  EXPECT_EQ(QTL0AddName(Name("D")), kQtlRcNameTableFull);
  EXPECT_FALSE(QtlNameExists(Name("D")));

  EXPECT_EQ(QTL0DelName(Name("X"), false), kQtlRcNameNotFound);
  EXPECT_EQ(QTL0DelName(Name("B"), false), kQtlRcOk);
  EXPECT_FALSE(QtlNameExists(Name("B")));
  EXPECT_EQ(QTL0AddName(Name("D")), kQtlRcOk);  // the freed record is taken again
  // B was the second name entered and so had record 1. That is the one D must get.
  EXPECT_EQ(Slot(1).name, Name("D"));
  EXPECT_TRUE(QtlNameExists(Name("A")));
  EXPECT_TRUE(QtlNameExists(Name("C")));
}

TEST_F(QtlNamesTest, CountedDeleteKeepsTheNameUntilItsLastUser) {
  ASSERT_EQ(QTL0AddName(Name("SHARED")), kQtlRcOk);
  // The count is set by hand in place of three users. The first two deletes take it to 2 and 1 and
  // report that the name still exists; the third takes it to 0 and frees the record.
  Slot(0).useCount = 3;
  EXPECT_EQ(QTL0DelName(Name("SHARED"), true), kQtlRcNameExists);
  EXPECT_EQ(QTL0DelName(Name("SHARED"), true), kQtlRcNameExists);
  EXPECT_TRUE(QtlNameExists(Name("SHARED")));
  EXPECT_EQ(QTL0DelName(Name("SHARED"), true), kQtlRcOk);
  EXPECT_FALSE(QtlNameExists(Name("SHARED")));

  // Without the counted flag the name goes whatever its count.
  ASSERT_EQ(QTL0AddName(Name("SHARED")), kQtlRcOk);
  Slot(0).useCount = 5;
  EXPECT_EQ(QTL0DelName(Name("SHARED"), false), kQtlRcOk);
  EXPECT_FALSE(QtlNameExists(Name("SHARED")));
}

TEST_F(QtlNamesTest, IndexChangesWithEveryReuseOfARecord) {
  struct Case {
    WORD slot;
    WORD previous;
    WORD expected;
  };
  // Three records: index modulo 3 is the slot.
  const Case cases[] = {
      {0, 0, 3},          // first use
      {1, 0, 4},
      {1, 4, 7},          // the next multiple of 3 above 4, plus the slot
      {0, 65534, 65535},  // still fits in 16 bits
      {0, 65535, 3},      // the multiple wraps below 3: it is taken as 3
      {2, 65534, 5},      // 65535 + 2 does not fit: slot + 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.previous);
    // Each row starts with empty records. The ones below the wanted slot are then filled, because
    // an add takes the first free record.
    for (WORD s = 0; s < 3; ++s) Slot(s) = QtlNameRecord{};
    for (WORD s = 0; s < c.slot; ++s) ASSERT_EQ(QTL0AddName(Name(s == 0 ? "F0" : "F1")), 0);
    // The next index is worked out from the one the record had last. In the second row but one
    // from the end, 65535 + 3 = 65538 is 2 in 16 bits, which is below 3 and so becomes 3.
    Slot(c.slot).index = c.previous;
    ASSERT_EQ(QTL0AddName(Name("NEW")), kQtlRcOk);
    EXPECT_EQ(Slot(c.slot).index, c.expected);
    // Whatever path the calculation took, the index modulo the number of records has to lead back
    // to the record.
    EXPECT_EQ(Slot(c.slot).index % 3, c.slot);
  }
}

TEST_F(QtlNamesTest, ReinsertedNameGetsANewIndex) {
  ASSERT_EQ(QTL0AddName(Name("PORTNAME")), kQtlRcOk);
  const WORD old = Slot(0).index;
  ASSERT_EQ(QTL0DelName(Name("PORTNAME"), false), kQtlRcOk);
  EXPECT_EQ(Slot(0).index, old);  // kept while the record is free
  ASSERT_EQ(QTL0AddName(Name("PORTNAME")), kQtlRcOk);
  // Here 3 becomes 6. If the number stayed the same, an index kept from before the delete would
  // also fit the new entry.
  EXPECT_NE(Slot(0).index, old);
  EXPECT_EQ(Slot(0).index % 3, 0);
}

TEST_F(QtlNamesTest, SearchIgnoresCaseAndFindsOtherRenderings) {
  ASSERT_EQ(QTL0AddName(Name("Office-PC")), kQtlRcOk);
  struct Case {
    QtlName asked;
    bool found;
  };
  QtlName typed;
  // The first byte holds the type and the text moves up by one, so this name differs from the
  // plain one in every position of the text.
  typed.b[0] = 5;
  std::memcpy(typed.b + 1, "Office-PC", 9);
  const Case cases[] = {
      {Name("Office-PC"), true},
      {Name("OFFICE-pc"), true},
      {Name("Office-P"), false},  // no prefix match: the whole name is searched
      {Name("Office-PCs"), false},
      {typed, false},  // the same text under a type is another name
  };
  for (const Case& c : cases) {
    // The length is given explicitly because a name is a field of 32 bytes and need not end in a
    // zero.
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(c.asked.b), 32));
    EXPECT_EQ(QtlNameExists(c.asked), c.found);
  }
  // Already present in another case: not added twice.
  EXPECT_EQ(QTL0AddName(Name("office-pc")), kQtlRcNameExists);
  // Deleting uses the same search as adding, so another case finds the record here too.
  EXPECT_EQ(QTL0DelName(Name("OFFICE-PC"), false), kQtlRcOk);
  EXPECT_FALSE(QtlNameExists(Name("Office-PC")));
}

TEST_F(QtlNamesTest, ANameCutByANarrowerConversionStillFindsItsRecord) {
  // A 32-character name as a writer with one byte less room renders it: 31 upper-case
  // characters. The search form differs; the fifth alternative form is that rendering.
  const std::string full(32, 'n');
  ASSERT_EQ(QTL0AddName(Name(full.c_str())), kQtlRcOk);
  EXPECT_TRUE(QtlNameExists(Name(std::string(31, 'N').c_str())));
  // The shortened name is found only in upper case, as that one rendering is an alternative form.
  // Cutting off the last character is not a match in general.
  EXPECT_FALSE(QtlNameExists(Name(std::string(31, 'n').c_str())));
  EXPECT_EQ(QTL0DelName(Name(std::string(31, 'N').c_str()), false), kQtlRcOk);
  EXPECT_FALSE(QtlNameExists(Name(full.c_str())));
}

TEST_F(QtlNamesTest, RegisteredNamesAreKeptAsAddressForms) {
  QtlName registered;
  // A first byte of 4 makes this a registered name; the text follows from the second byte on.
  registered.b[0] = 4;
  std::memcpy(registered.b + 1, "Service", 7);
  BYTE forms[kQtlMaxRegisteredNames][kQtlAddressFormSize];
  EXPECT_EQ(QtlRegisteredNameForms(forms, kQtlMaxRegisteredNames), 0);
  ASSERT_EQ(QTL0AddName(Name("PLAIN")), kQtlRcOk);
  ASSERT_EQ(QTL0AddName(registered), kQtlRcOk);
  // Two names are in the table but only one form comes back, because the plain name is not a
  // registered one.
  ASSERT_EQ(QtlRegisteredNameForms(forms, kQtlMaxRegisteredNames), 1);
  BYTE expected[kQtlAddressFormSize];
  // The expected form comes from the engine's own function, so this checks which form is kept for
  // the name and not how a form is made up.
  QtlNameAddressForm(expected, registered);
  EXPECT_EQ(std::memcmp(forms[0], expected, sizeof expected), 0);
  // A deleted registered name no longer answers for the station.
  ASSERT_EQ(QTL0DelName(registered, false), kQtlRcOk);
  EXPECT_EQ(QtlRegisteredNameForms(forms, kQtlMaxRegisteredNames), 0);
}

TEST_F(QtlNamesTest, WithoutRecordsNothingIsFoundOrAdded) {
  // TearDown destroys the records again, so a destroy with none present has to work too.
  QtlNameRecordsDestroy();
  // With no records an add ends like one into a full table, so callers need no further code for
  // this case.
  EXPECT_EQ(QTL0AddName(Name("A")), kQtlRcNameTableFull);
  EXPECT_EQ(QTL0DelName(Name("A"), false), kQtlRcNameNotFound);
  EXPECT_FALSE(QtlNameExists(Name("A")));
  EXPECT_FALSE(QtlNameRecordsCreate(0));
}

std::vector<QtlName> g_deleted;
int g_refreshes = 0;

// The refresh hook is called for the registered name and not for the plain one. The delete hook is
// called only when a name is really gone: with two users, the first counted delete stays silent
// and the second reports PLAIN once.
TEST_F(QtlNamesTest, NameServiceClientHearsOfDeletionsAndRegisteredNames) {
  g_deleted.clear();
  g_refreshes = 0;
  QtlUpper()->nameClientDelete = [](const QtlName& name) { g_deleted.push_back(name); };
  QtlUpper()->nameClientRefresh = [] { ++g_refreshes; };
  QtlName registered;
  registered.b[0] = 4;
  registered.b[1] = 'R';
  ASSERT_EQ(QTL0AddName(Name("PLAIN")), kQtlRcOk);
  EXPECT_EQ(g_refreshes, 0);
  ASSERT_EQ(QTL0AddName(registered), kQtlRcOk);
  EXPECT_EQ(g_refreshes, 1);
  Slot(0).useCount = 2;
  ASSERT_EQ(QTL0DelName(Name("PLAIN"), true), kQtlRcNameExists);
  EXPECT_TRUE(g_deleted.empty());
  ASSERT_EQ(QTL0DelName(Name("PLAIN"), true), kQtlRcOk);
  ASSERT_EQ(g_deleted.size(), 1u);
  EXPECT_EQ(g_deleted[0], Name("PLAIN"));
}

TEST_F(QtlNamesTest, LinesWithTheSameNodeShareOneStationName) {
  const BYTE node[6] = {0x52, 1, 2, 3, 4, 5};
  Q0Cb first;
  first.protocol = 11;  // TCP: type 2
  std::memcpy(first.ownNode, node, 6);
  // With own and session node alike a line has just one station name. The second line finds it
  // present and raises its count, so record 0 has two users and record 1 stays free.
  std::memcpy(first.sessionNode, node, 6);
  Q0Cb second = first;
  QtlAddStationNames(&first);
  QtlAddStationNames(&second);
  const QtlName station = StationName(2, node);
  ASSERT_TRUE(QtlNameExists(station));
  EXPECT_EQ(Slot(0).useCount, 2);
  EXPECT_EQ(Slot(1).useCount, 0);

  // Each line gives up its own use, so the name has to last until the second line has gone as
  // well.
  QTL0DelStationAsName(&first);
  EXPECT_TRUE(QtlNameExists(station));
  QTL0DelStationAsName(&second);
  EXPECT_FALSE(QtlNameExists(station));
}

TEST_F(QtlNamesTest, ASessionNodeOfItsOwnAddsASecondName) {
  const BYTE own[6] = {0x52, 1, 1, 1, 1, 1};
  const BYTE session[6] = {0x52, 2, 2, 2, 2, 2};
  Q0Cb cb;
  // The protocol decides the type in the station name: 1 gives type 1 here, while 11 gave type 2
  // above. Looking the name up under the wrong type would not find it.
  cb.protocol = 1;  // type 1
  std::memcpy(cb.ownNode, own, 6);
  std::memcpy(cb.sessionNode, session, 6);
  QtlAddStationNames(&cb);
  EXPECT_TRUE(QtlNameExists(StationName(1, own)));
  EXPECT_TRUE(QtlNameExists(StationName(1, session)));
  // One call has to remove both names that the add entered for this line.
  QTL0DelStationAsName(&cb);
  EXPECT_FALSE(QtlNameExists(StationName(1, own)));
  EXPECT_FALSE(QtlNameExists(StationName(1, session)));
}

TEST_F(QtlNamesTest, DatagramLinesGetARandomNodeFirst) {
  Q0Cb cb;
  cb.protocol = 4;
  QtlAddStationNames(&cb);
  const BYTE zero[6] = {};
  // The node is random, so the test cannot know it in advance. It reads the value that the add
  // wrote into the block and builds the name to look for from that.
  EXPECT_NE(std::memcmp(cb.ownNode, zero, 6), 0);
  EXPECT_EQ(std::memcmp(cb.ownNode, cb.sessionNode, 6), 0);
  EXPECT_TRUE(QtlNameExists(StationName(1, cb.ownNode)));
  EXPECT_EQ(Slot(1).useCount, 0);  // one name: the session node is the own node
}

// The owner reads its copy of the table without the engine's lock.
TEST(QtlNamesOwnerTest, OwnerTableMirrorsTheRecords) {
  // No fixture is used, because the open creates the name records itself. Thread mode and close
  // are therefore handled within the test.
  QtlSetManualThreadsForTest(true);
  QtlTransportOwner owner;
  owner.nameCount = 3;
  // The layers above stay installed after the close (the next open installs them again),
  // and their servers would then sit on the ports of later tests in this process.
  owner.upperLayers = false;
  QtlTransportParams* p = QtlTransportOpen(owner);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(QTL0AddName(Name("ONE")), kQtlRcOk);
  EXPECT_EQ(QTL0AddName(Name("TWO")), kQtlRcOk);
  EXPECT_EQ(p->names[1].useCount, 1);
  EXPECT_EQ(p->names[1].name, Name("TWO"));
  // Two users are set in the record directly. After one counted delete the owner's copy must show
  // 1, and after the second it must show an empty name with a count of 0.
  QtlNameRecords()[1].useCount = 2;
  EXPECT_EQ(QTL0DelName(Name("TWO"), true), kQtlRcNameExists);
  EXPECT_EQ(p->names[1].useCount, 1);
  EXPECT_EQ(QTL0DelName(Name("TWO"), true), kQtlRcOk);
  EXPECT_EQ(p->names[1].useCount, 0);
  EXPECT_EQ(p->names[1].name, QtlName{});
  QtlTransportClose();
  QtlSetManualThreadsForTest(false);
}

}  // namespace

// ---- ADD NAME, DELETE NAME and the name packets over the wire ----

namespace wire {

using pgr_test_peer::MakeBlock;
using pgr_test_peer::PeerOptions;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::WirePacket;

// The name stands at byte 30 of the whole packet, while the payload starts after the long header;
// the difference is its place in the payload. Control writes the name at the same byte 30.
constexpr std::size_t kNameInPayload = 30 - kQtlLongHeaderSize;

// Installs the name layer for the life of a test and takes it out again after.
struct NamesInstalled {
  NamesInstalled() { QtlNamesInstall(); }
  // In the tests this object is declared after the peer and so is destroyed before it: the
  // handlers and hooks are taken out while the peer still exists.
  ~NamesInstalled() {
    QtlSetCommandHandler(kQtlCmdAddName, nullptr);
    QtlSetCommandHandler(kQtlCmdDeleteName, nullptr);
    QtlUpper()->addName = nullptr;
    QtlUpper()->nameFound = nullptr;
    QtlUpper()->addNameTimeout = nullptr;
  }
};

QtlDcb AddNameBlock(const QtlName& name, WORD flags = 0) {
  QtlDcb block = MakeBlock(kQtlCmdAddName);
  std::memcpy(block.name, name.b, sizeof name.b);
  // The add command takes its flags in the length field, as it has no data of its own to measure.
  // Zero asks for a plain name.
  block.length = flags;
  return block;
}

// Picks out the announcements, so that other packets sent in the same ticks do not disturb the
// counts.
std::vector<WirePacket> AddNames(const std::vector<WirePacket>& sent) {
  std::vector<WirePacket> out;
  for (const WirePacket& w : sent)
    if (w.is(kQtlClassAddName)) out.push_back(w);
  return out;
}

QtlName NameIn(const WirePacket& w) {
  QtlName name;
  // A payload too short for a whole name gives an empty name. The comparison in the test then
  // fails, and nothing is read past the end.
  if (w.payload.size() >= kNameInPayload + 32)
    std::memcpy(name.b, w.payload.data() + kNameInPayload, 32);
  return name;
}

// A control packet as the far station (or, with `fromNode`, another node) sends it.
std::vector<BYTE> Control(const ScriptedPeer& peer, BYTE packetClass, BYTE fromPort,
                          BYTE toPort, const QtlName* name = nullptr,
                          const BYTE* fromNode = nullptr, const BYTE* toNode = nullptr) {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended;
  h.payloadLength = kQtlControlPayload;
  h.byte7 = packetClass;
  h.destNet = 1;
  h.destPort = toPort;
  // Without a target node the field stays as the header starts out, as for a packet not meant for
  // one particular station.
  if (toNode) std::memcpy(h.destNode, toNode, 6);
  h.srcNet = 1;
  h.srcPort = fromPort;
  std::memcpy(h.srcNode, fromNode ? fromNode : peer.options().peerNode, 6);
  // The packet has the full control size even without a name, and the bytes not written below are
  // zero.
  std::vector<BYTE> bytes(kQtlLongHeaderSize + kQtlControlPayload);
  QtlWritePacketHeader(h, bytes.data(), bytes.size());
  if (name) std::memcpy(bytes.data() + 30, name->b, 32);
  return bytes;
}

TEST(QtlNamesWireTest, NewNameIsAnnouncedFiveTimesOneIntervalApartThenEntered) {
  const QtlName name = Name("NEWSTATION");
  QtlDcb add = AddNameBlock(name);
  ScriptedPeer peer;
  NamesInstalled installed;
  peer.Submit(&add);
  std::vector<int> announcedAt;
  int doneAt = -1;
  BYTE port = 0;
  // Tick 0 looks at what the submit itself sent, before any time has passed. The limit of 40 ends
  // the loop if the command never completes.
  for (int tick = 0; tick <= 40 && doneAt < 0; ++tick) {
    if (tick) peer.Tick();
    for (const WirePacket& w : AddNames(peer.TakeSent())) {
      announcedAt.push_back(tick);
      EXPECT_EQ(NameIn(w), name);
      EXPECT_EQ(w.header.destPort, kQtlControlPort);
      EXPECT_EQ(w.bytes.size(), kQtlLongHeaderSize + kQtlControlPayload);
      port = w.header.srcPort;
    }
    if (add.retCode != kQtlRcPending) doneAt = tick;
  }
  // The announcements fall on ticks 0, 3, 6, 9 and 12 and the command ends at 15. The last one is
  // thus given a full interval for an objection too, before the name is entered.
  ASSERT_EQ(announcedAt.size(), 5u);
  EXPECT_EQ(announcedAt[0], 0);
  for (std::size_t i = 1; i < announcedAt.size(); ++i)
    EXPECT_EQ(announcedAt[i] - announcedAt[i - 1], 3);
  EXPECT_EQ(doneAt - announcedAt.back(), 3);
  EXPECT_EQ(add.retCode, kQtlRcOk);
  EXPECT_TRUE(QtlNameExists(name));
  // The packets go to the control port but come from a session port taken for this command, which
  // is where an objection would be sent.
  EXPECT_GE(port, kQtlFirstSessionPort);
  EXPECT_EQ(QtlFindPort(port), nullptr);  // the announcing port is free again
}

TEST(QtlNamesWireTest, NameFoundFromAnotherStationEndsAddNameWith22) {
  const QtlName name = Name("TAKEN");
  QtlDcb add = AddNameBlock(name);
  ScriptedPeer peer;
  NamesInstalled installed;
  peer.Submit(&add);
  // Three ticks bring the announcements of ticks 0 and 3, so the answer arrives in the middle of
  // the series.
  peer.Tick(3);
  const std::vector<WirePacket> first = AddNames(peer.TakeSent());
  ASSERT_EQ(first.size(), 2u);
  const BYTE port = first[0].header.srcPort;
  peer.Inject(Control(peer, kQtlClassNameFound, kQtlControlPort, port, nullptr, nullptr,
                      peer.options().localNode));
  EXPECT_EQ(add.retCode, kQtlRcNameInUse);
  EXPECT_FALSE(QtlNameExists(name));
  EXPECT_EQ(QtlFindPort(port), nullptr);
  // The full series would be over after 15 ticks, so 20 are enough to show that neither another
  // packet nor a late entry follows.
  peer.Tick(20);
  EXPECT_TRUE(AddNames(peer.TakeSent()).empty());
  EXPECT_FALSE(QtlNameExists(name));
}

TEST(QtlNamesWireTest, AddNameOfAPresentNameAnnouncesThenEndsWith13) {
  // Only another station may object; the station's own table just reports the name there.
  QtlDcb add = AddNameBlock(ScriptedPeer::DefaultName());
  ScriptedPeer peer;
  NamesInstalled installed;
  peer.Submit(&add);
  peer.Tick(20);
  const std::vector<WirePacket> sent = peer.TakeSent();
  EXPECT_EQ(AddNames(sent).size(), 5u);
  // The station hears of its own announcement without objecting to it, so the duplicate is found
  // only when the name is to be entered.
  for (const WirePacket& w : sent) EXPECT_FALSE(w.is(kQtlClassNameFound));
  EXPECT_EQ(add.retCode, kQtlRcNameExists);
}

TEST(QtlNamesWireTest, GroupNameIsEnteredAtOnceWithoutAnnouncements) {
  const QtlName name = Name("TEAM");
  QtlDcb add = AddNameBlock(name, kQtlAddNameGroup);
  ScriptedPeer peer;
  NamesInstalled installed;
  peer.Submit(&add);
  // Checked directly after the submit, with no tick in between: the group form does not wait for
  // any interval.
  EXPECT_EQ(add.retCode, kQtlRcOk);
  EXPECT_TRUE(QtlNameExists(name));
  EXPECT_TRUE(AddNames(peer.TakeSent()).empty());
  // Entering it again reports it present.
  QtlDcb again = AddNameBlock(name, kQtlAddNameGroup);
  peer.Submit(&again);
  EXPECT_EQ(again.retCode, kQtlRcNameExists);
}

TEST(QtlNamesWireTest, FullTableEndsAddNameWith14AfterTheAnnouncements) {
  QtlDcb add = AddNameBlock(Name("ONEMORE"), kQtlAddNameWait);
  ScriptedPeer peer;
  NamesInstalled installed;
  // Fills whatever room the names already present have left. The limit of 100 only ends the loop
  // should the table never report itself full.
  for (int i = 0; i < 100; ++i) {
    const std::string filler = "FILLER" + std::to_string(i);
    if (QTL0AddName(Name(filler.c_str())) == kQtlRcNameTableFull) break;
  }
  peer.Submit(&add);
  peer.Tick(20);
  EXPECT_EQ(AddNames(peer.TakeSent()).size(), 5u);
  // Even the waiting form gives up: nothing would ever be entered to wait on.
  EXPECT_EQ(add.retCode, kQtlRcNameTableFull);
}

QtlDcb* g_postedBlock = nullptr;
void* g_postedData = nullptr;
void KeepPostedBlock(QtlDcb* block) {
  // The data pointer is copied during the call, which shows that it was already set when the post
  // routine ran.
  g_postedBlock = block;
  g_postedData = block->data;
}

TEST(QtlNamesWireTest, WaitingAddNameEndsWhenANameFindAnswersTheName) {
  const QtlName name = Name("WAITER");
  QtlDcb add = AddNameBlock(name, kQtlAddNameWait);
  add.postRoutine = KeepPostedBlock;
  // A waiting group name is entered without announcements, so the five packets counted below all
  // belong to the first command.
  QtlDcb other = AddNameBlock(Name("OTHERWAITER"), kQtlAddNameWait | kQtlAddNameGroup);
  ScriptedPeer peer;
  NamesInstalled installed;
  g_postedBlock = nullptr;
  peer.Submit(&add);
  peer.Submit(&other);
  peer.Tick(20);
  EXPECT_EQ(AddNames(peer.TakeSent()).size(), 5u);
  // Entered, but the command waits.
  EXPECT_TRUE(QtlNameExists(name));
  EXPECT_EQ(add.retCode, kQtlRcPending);
  EXPECT_EQ(other.retCode, kQtlRcPending);

  // Only the address of this buffer matters: a released command gets it as its data pointer.
  BYTE request[64] = {};
  // The release is called with the service reservation held, and its result is the number of
  // commands it ended: none for a name nobody waits for, one for WAITER.
  ASSERT_EQ(QtlReserve(kQtlReserveService), 1);
  EXPECT_EQ(QtlReleaseWaitingAddNames(Name("NOBODY"), request), 0);
  EXPECT_EQ(add.retCode, kQtlRcPending);
  EXPECT_EQ(QtlReleaseWaitingAddNames(name, request), 1);
  QtlUnreserve(kQtlReserveService);
  EXPECT_EQ(add.retCode, kQtlRcOk);
  EXPECT_EQ(g_postedBlock, &add);
  EXPECT_EQ(g_postedData, request);
  // The command waiting on another name is not touched and is still pending when the test ends.
  EXPECT_EQ(other.retCode, kQtlRcPending);
}

TEST(QtlNamesWireTest, WaitingAddNameOfAPresentNameWaitsWithoutAnnouncing) {
  QtlDcb first = AddNameBlock(pgr_test_peer::ScriptedPeer::DefaultName(), kQtlAddNameWait);
  QtlDcb second = AddNameBlock(pgr_test_peer::ScriptedPeer::DefaultName(), kQtlAddNameWait);
  ScriptedPeer peer;
  NamesInstalled installed;
  peer.Submit(&first);
  peer.Submit(&second);
  // Announcements would have shown at ticks 0, 3, 6 and 9, so ten ticks are enough to prove that
  // there are none.
  peer.Tick(10);
  EXPECT_TRUE(AddNames(peer.TakeSent()).empty());
  EXPECT_EQ(first.retCode, kQtlRcPending);
  int request = 0;
  ASSERT_EQ(QtlReserve(kQtlReserveService), 1);
  // One call ends both commands waiting on the name, and they are handed the same request.
  EXPECT_EQ(QtlReleaseWaitingAddNames(pgr_test_peer::ScriptedPeer::DefaultName(), &request), 2);
  QtlUnreserve(kQtlReserveService);
  EXPECT_EQ(first.retCode, kQtlRcOk);
  EXPECT_EQ(second.retCode, kQtlRcOk);
  EXPECT_EQ(first.data, &request);
}

TEST(QtlNamesWireTest, AnnouncementOfALocalNameIsAnsweredWithNameFound) {
  struct Case {
    const char* what;
    QtlName name;
    bool fromOwnStation;
    bool answered;
  };
  const Case cases[] = {
      {"a name this station has", ScriptedPeer::DefaultName(), false, true},
      {"in another case", Name("peertest                        "), false, true},
      {"a name it lacks", Name("STRANGER"), false, false},
      {"its own announcement", ScriptedPeer::DefaultName(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    NamesInstalled installed;
    // An announcement that carries the station's own node must get no answer, or each new name
    // would meet an objection from the station that is adding it.
    const BYTE* from = c.fromOwnStation ? peer.options().localNode : nullptr;
    peer.Inject(Control(peer, kQtlClassAddName, 9, kQtlControlPort, &c.name, from));
    std::vector<WirePacket> found;
    for (const WirePacket& w : peer.TakeSent())
      if (w.is(kQtlClassNameFound)) found.push_back(w);
    if (!c.answered) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    // The answer goes back to the port and node the announcement came from, so 9 is simply the
    // port chosen for the injected packet.
    EXPECT_EQ(found[0].header.destPort, 9);
    EXPECT_EQ(found[0].header.srcPort, kQtlControlPort);
    EXPECT_EQ(std::memcmp(found[0].header.destNode, peer.options().peerNode, 6), 0);
  }
}

TEST(QtlNamesWireTest, DeleteNameCodes) {
  const QtlName shared = Name("SHARED");
  // One block for each request, so that none is submitted a second time after it has completed.
  QtlDcb blocks[3] = {MakeBlock(kQtlCmdDeleteName), MakeBlock(kQtlCmdDeleteName),
                      MakeBlock(kQtlCmdDeleteName)};
  ScriptedPeer peer;
  NamesInstalled installed;
  ASSERT_EQ(QTL0AddName(shared), kQtlRcOk);
  // The search returns a pointer into the table itself, so the semaphore is held until the record
  // has been changed.
  Q3HlpSemLock(kSemNameTable);
  Q2cSearchName(shared)->useCount = 3;  // three users: the owner's delete ignores them
  Q3HlpSemUnlock(kSemNameTable);
  struct Case {
    QtlName name;
    BYTE code;
  };
  const Case cases[] = {
      {shared, kQtlRcOk},
      {shared, kQtlRcNameNotFound},
      {Name("NEVERTHERE"), kQtlRcNameNotFound},
  };
  // The rows build on each other: the second delete of the shared name fails because the first one
  // removed it in spite of its three users.
  for (std::size_t i = 0; i < 3; ++i) {
    std::memcpy(blocks[i].name, cases[i].name.b, 32);
    peer.Submit(&blocks[i]);
    EXPECT_EQ(blocks[i].retCode, cases[i].code) << i;
  }
  EXPECT_FALSE(QtlNameExists(shared));
  // The station's own name is still there, so the deletes removed nothing but the name they asked
  // for.
  EXPECT_TRUE(QtlNameExists(ScriptedPeer::DefaultName()));
}

}  // namespace wire
