#include "lib/qtl/qtl2_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_q0.h"

namespace {

QtlName Name(const char* text) {
  QtlName name;
  std::memcpy(name.b, text, std::strlen(text));
  return name;
}

// The name records need only the semaphore slots of the global record.
class QtlNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Q3HlpGlobalsOpen();
    ASSERT_TRUE(QtlNameRecordsCreate(3));
  }
  void TearDown() override {
    QtlNameRecordsDestroy();
    *QtlUpper() = QtlUpperHooks{};
    Q3HlpGlobalsClose();
  }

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
  EXPECT_EQ(Slot(1).name, Name("D"));
  EXPECT_TRUE(QtlNameExists(Name("A")));
  EXPECT_TRUE(QtlNameExists(Name("C")));
}

TEST_F(QtlNamesTest, CountedDeleteKeepsTheNameUntilItsLastUser) {
  ASSERT_EQ(QTL0AddName(Name("SHARED")), kQtlRcOk);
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
    for (WORD s = 0; s < 3; ++s) Slot(s) = QtlNameRecord{};
    for (WORD s = 0; s < c.slot; ++s) ASSERT_EQ(QTL0AddName(Name(s == 0 ? "F0" : "F1")), 0);
    Slot(c.slot).index = c.previous;
    ASSERT_EQ(QTL0AddName(Name("NEW")), kQtlRcOk);
    EXPECT_EQ(Slot(c.slot).index, c.expected);
    EXPECT_EQ(Slot(c.slot).index % 3, c.slot);
  }
}

TEST_F(QtlNamesTest, ReinsertedNameGetsANewIndex) {
  ASSERT_EQ(QTL0AddName(Name("PORTNAME")), kQtlRcOk);
  const WORD old = Slot(0).index;
  ASSERT_EQ(QTL0DelName(Name("PORTNAME"), false), kQtlRcOk);
  EXPECT_EQ(Slot(0).index, old);  // kept while the record is free
  ASSERT_EQ(QTL0AddName(Name("PORTNAME")), kQtlRcOk);
  EXPECT_NE(Slot(0).index, old);
  EXPECT_EQ(Slot(0).index % 3, 0);
}

TEST_F(QtlNamesTest, WithoutRecordsNothingIsFoundOrAdded) {
  QtlNameRecordsDestroy();
  EXPECT_EQ(QTL0AddName(Name("A")), kQtlRcNameTableFull);
  EXPECT_EQ(QTL0DelName(Name("A"), false), kQtlRcNameNotFound);
  EXPECT_FALSE(QtlNameExists(Name("A")));
  EXPECT_FALSE(QtlNameRecordsCreate(0));
}

std::vector<QtlName> g_deleted;
int g_refreshes = 0;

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

QtlName StationName(BYTE type, const BYTE* node) {
  QtlName name;
  name.b[0] = type;
  std::memcpy(name.b + 1, node, 6);
  return name;
}

TEST_F(QtlNamesTest, LinesWithTheSameNodeShareOneStationName) {
  const BYTE node[6] = {0x52, 1, 2, 3, 4, 5};
  Q0Cb first;
  first.protocol = 11;  // TCP: type 2
  std::memcpy(first.ownNode, node, 6);
  std::memcpy(first.sessionNode, node, 6);
  Q0Cb second = first;
  QtlAddStationNames(&first);
  QtlAddStationNames(&second);
  const QtlName station = StationName(2, node);
  ASSERT_TRUE(QtlNameExists(station));
  EXPECT_EQ(Slot(0).useCount, 2);
  EXPECT_EQ(Slot(1).useCount, 0);

  QTL0DelStationAsName(&first);
  EXPECT_TRUE(QtlNameExists(station));
  QTL0DelStationAsName(&second);
  EXPECT_FALSE(QtlNameExists(station));
}

TEST_F(QtlNamesTest, ASessionNodeOfItsOwnAddsASecondName) {
  const BYTE own[6] = {0x52, 1, 1, 1, 1, 1};
  const BYTE session[6] = {0x52, 2, 2, 2, 2, 2};
  Q0Cb cb;
  cb.protocol = 1;  // type 1
  std::memcpy(cb.ownNode, own, 6);
  std::memcpy(cb.sessionNode, session, 6);
  QtlAddStationNames(&cb);
  EXPECT_TRUE(QtlNameExists(StationName(1, own)));
  EXPECT_TRUE(QtlNameExists(StationName(1, session)));
  QTL0DelStationAsName(&cb);
  EXPECT_FALSE(QtlNameExists(StationName(1, own)));
  EXPECT_FALSE(QtlNameExists(StationName(1, session)));
}

TEST_F(QtlNamesTest, DatagramLinesGetARandomNodeFirst) {
  Q0Cb cb;
  cb.protocol = 4;
  QtlAddStationNames(&cb);
  const BYTE zero[6] = {};
  EXPECT_NE(std::memcmp(cb.ownNode, zero, 6), 0);
  EXPECT_EQ(std::memcmp(cb.ownNode, cb.sessionNode, 6), 0);
  EXPECT_TRUE(QtlNameExists(StationName(1, cb.ownNode)));
  EXPECT_EQ(Slot(1).useCount, 0);  // one name: the session node is the own node
}

// The owner reads its copy of the table without the engine's lock.
TEST(QtlNamesOwnerTest, OwnerTableMirrorsTheRecords) {
  QtlSetManualThreadsForTest(true);
  QtlTransportOwner owner;
  owner.nameCount = 3;
  QtlTransportParams* p = QtlTransportOpen(owner);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(QTL0AddName(Name("ONE")), kQtlRcOk);
  EXPECT_EQ(QTL0AddName(Name("TWO")), kQtlRcOk);
  EXPECT_EQ(p->names[1].useCount, 1);
  EXPECT_EQ(p->names[1].name, Name("TWO"));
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
