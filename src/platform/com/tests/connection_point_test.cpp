/*
 * Exercises ConnectionPoint's slot handling, event firing and enumeration against sinks that log
 * what they receive. Source holds one point and forwards the container calls to the shared
 * helpers; AdviseNew hands a heap-allocated Sink to that point, Fire reaches Sink::Invoke, and the
 * tests compare the text left in a shared log. A Sink's handler runs inside Invoke, which lets a
 * test change arguments or subscriptions, or fire again, in the middle of a walk. Reference counts
 * are checked alongside, since sinks delete themselves at zero while Source does not.
 */
#include "platform/com/connection_point.h"
#include "platform/com/tests/test_objects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using pgr::com::BstrView;
using pgr::com::ConnectionPoint;
using pgr::com::testing::FakeDispatch;

inline constexpr IID IID_ITestEvents{0x5A1D0002, 0x36, 0x26, {1, 2, 3, 4, 5, 6, 7, 9}};

// A heap sink that frees itself at its last release, so a call into a released sink is a
// use after free that ASan reports.
class Sink final : public IDispatch {
 public:
  using Handler = std::function<void(Sink&, DISPID, DISPPARAMS*)>;
  // The new sink starts with one reference, which belongs to whoever created it. The log is
  // borrowed and must outlive every call into the sink.
  Sink(std::string name, std::vector<std::string>* log, Handler handler = nullptr)
      : name_(std::move(name)), log_(log), handler_(std::move(handler)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    // Events arrive through Invoke, so the event interface is answered with the IDispatch pointer.
    // With answersEvents off, the sink looks like an object that does not support the source's
    // events.
    if (iid == IID_IUnknown || iid == IID_IDispatch || (answersEvents && iid == IID_ITestEvents)) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied first because refs_ no longer exists after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    // An entry is the name, the DISPID and then the arguments, such as "A:26 5 'text' vt9". An
    // unexpected IID, locale or flag adds "!", which makes the log comparison in the test fail.
    std::string entry = name_ + ":" + std::to_string(id);
    if (iid != IID_NULL || lcid != LOCALE_USER_DEFAULT || flags != DISPATCH_METHOD) entry += "!";
    // rgvarg holds the arguments last to first, so counting down logs them in call order. With
    // cArgs at 0 the body never runs and a null rgvarg is not touched.
    for (UINT i = params->cArgs; i-- > 0;) {
      const VARIANT& a = params->rgvarg[i];
      if (a.vt == VT_BSTR) {
        std::string t;
        for (char16_t c : BstrView(a.bstrVal)) t.push_back(static_cast<char>(c));
        entry += " '" + t + "'";
      } else if (a.vt == VT_I4) {
        entry += " " + std::to_string(a.lVal);
      } else {
        entry += " vt" + std::to_string(a.vt);
      }
    }
    log_->push_back(entry);
    // The entry is already logged, so entries from a nested firing come after it. The handler may
    // unadvise this very sink; failWith is read afterwards, so the caller has to hold a reference
    // for the whole call.
    if (handler_) handler_(*this, id, params);
    return failWith;
  }

  bool answersEvents = true;
  // Returned from each Invoke; despite its name it reports success until a test sets it.
  HRESULT failWith = S_OK;
  ULONG refs() const { return refs_; }

 private:
  // Private, so a Sink can be neither placed on the stack nor deleted from outside; Release is the
  // way to end it.
  ~Sink() = default;
  ULONG refs_ = 1;
  std::string name_;
  std::vector<std::string>* log_;
  Handler handler_;
};

// An object with one event source, counted like a real one.
class Source final : public IConnectionPointContainer {
 public:
  // The source is both the container the point reports and the object whose count the point
  // shares. refs is declared before point, so it is already 1 when the point is constructed.
  Source() : point(this, this, IID_ITestEvents) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Nothing is deleted at zero: the tests keep Source on the stack and use refs as a plain
  // counter.
  ULONG Release() override { return --refs; }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    ConnectionPoint* all[] = {&point};
    return pgr::com::EnumConnectionPointsOf(all, 1, points);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** found) override {
    ConnectionPoint* all[] = {&point};
    return pgr::com::FindConnectionPointIn(all, 1, iid, found);
  }

  ULONG refs = 1;
  ConnectionPoint point;
};

// Passes ownership to the point: Advise takes a reference of its own, then the creator's is
// dropped, so a later Unadvise can free the sink. EXPECT is used because the fatal ASSERT macros
// cannot appear in a function that returns a value.
DWORD AdviseNew(Source& s, Sink* sink) {
  DWORD cookie = 0;
  EXPECT_EQ(s.point.Advise(sink, &cookie), S_OK);
  sink->Release();  // the point holds it now
  return cookie;
}

TEST(ConnectionPoint, CookiesAreSlotsAndFreedSlotsAreReusedInOrder) {
  std::vector<std::string> log;
  Source source;
  const DWORD a = AdviseNew(source, new Sink("A", &log));
  const DWORD b = AdviseNew(source, new Sink("B", &log));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // A cookie is the slot index plus one, so giving up cookie 1 empties slot 0, and C receives
  // cookie 1 again.
  ASSERT_EQ(source.point.Unadvise(a), S_OK);
  const DWORD c = AdviseNew(source, new Sink("C", &log));
  EXPECT_EQ(c, 1u) << "the lowest empty slot";
  EXPECT_EQ(source.point.Fire(7, nullptr, 0), S_OK);
  EXPECT_EQ(log, (std::vector<std::string>{"C:7", "B:7"})) << "slot order, not advise order";

  // Five sinks need more than the first four slots: the array doubles.
  AdviseNew(source, new Sink("D", &log));
  AdviseNew(source, new Sink("E", &log));
  EXPECT_EQ(source.point.SlotCount(), 4u);
  EXPECT_EQ(AdviseNew(source, new Sink("F", &log)), 5u);
  EXPECT_EQ(source.point.SlotCount(), 8u);

  // 0 names no slot, 6 and 8 lie among the eight slots but are empty, and 9 and 1000 lie past the
  // end.
  for (DWORD bad : {0u, 6u, 8u, 9u, 1000u}) {
    EXPECT_EQ(source.point.Unadvise(bad), CONNECT_E_NOCONNECTION) << bad;
  }
  ASSERT_EQ(source.point.Unadvise(b), S_OK);
  EXPECT_EQ(source.point.Unadvise(b), CONNECT_E_NOCONNECTION) << "twice";
  EXPECT_EQ(source.point.SinkCount(), 4u);
  // The remaining sinks are released with the point (ASan reports a leak otherwise).
}

TEST(ConnectionPoint, RefusesSinksWithoutTheInterface) {
  std::vector<std::string> log;
  Source source;
  auto* sink = new Sink("X", &log);
  sink->answersEvents = false;
  DWORD cookie = 99;
  EXPECT_EQ(source.point.Advise(sink, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(sink->refs(), 1u);
  EXPECT_EQ(source.point.Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(source.point.Advise(sink, nullptr), E_POINTER);
  sink->Release();
  EXPECT_EQ(source.point.SinkCount(), 0u);
}

TEST(ConnectionPoint, EveryTargetGetsItsOwnArgumentsAndTheScriptHandlerComesLast) {
  std::vector<std::string> log;
  Source source;
  FakeDispatch object;
  // The first sink scribbles over its text and drops its object: the second must not see it.
  AdviseNew(source, new Sink("A", &log, [](Sink&, DISPID, DISPPARAMS* p) {
              p->rgvarg[1].bstrVal[0] = u'X';
              VariantClear(&p->rgvarg[0]);
            }));
  // The object's own reference plus the one in B's copy make 2; the one in A's copy was already
  // given back.
  AdviseNew(source, new Sink("B", &log, [&](Sink&, DISPID, DISPPARAMS* p) {
              EXPECT_EQ(p->rgvarg[0].pdispVal, &object);
              EXPECT_EQ(object.refs(), 2u) << "one reference for this target";
            }));
  // This sink is passed to Fire instead of being advised, and is called with DISPID 0 rather than
  // 26. The test keeps its reference and releases it at the end.
  Sink* script = new Sink("script", &log);
  // The call is (5, "text", object), stored in reverse. The object pointer is put in without
  // AddRef, so args[0] must not be cleared afterwards; only the string is freed.
  VARIANT args[3]{};
  args[2].vt = VT_I4;
  args[2].lVal = 5;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString(u"text");
  args[0].vt = VT_DISPATCH;
  args[0].pdispVal = &object;
  EXPECT_EQ(source.point.Fire(26, args, 3, script), S_OK);
  EXPECT_EQ(log, (std::vector<std::string>{"A:26 5 'text' vt9", "B:26 5 'text' vt9", "script:0 5 'text' vt9"}));
  EXPECT_EQ(BstrView(args[1].bstrVal), u"text");
  EXPECT_EQ(object.refs(), 1u);
  SysFreeString(args[1].bstrVal);
  script->Release();
}

TEST(ConnectionPoint, FailuresDoNotStopTheFiringAndTheLastResultIsReturned) {
  std::vector<std::string> log;
  Source source;
  Sink* failing = new Sink("A", &log);
  failing->failWith = E_FAIL;
  AdviseNew(source, failing);
  AdviseNew(source, new Sink("B", &log));
  EXPECT_EQ(source.point.Fire(1, nullptr, 0), S_OK);
  EXPECT_EQ(log.size(), 2u);
  Sink* lastFails = new Sink("C", &log);
  lastFails->failWith = DISP_E_MEMBERNOTFOUND;
  // C sits in the last slot, so its failure is the result returned; before, B's success hid A's
  // failure. The log grows from 2 entries to 5.
  AdviseNew(source, lastFails);
  EXPECT_EQ(source.point.Fire(1, nullptr, 0), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(log.size(), 5u);
  Source empty;
  EXPECT_EQ(empty.point.Fire(1, nullptr, 0), S_OK) << "no target";
}

TEST(ConnectionPoint, SubscriptionChangesDuringAFiringFollowTheWalk) {
  std::vector<std::string> log;
  Source source;
  // The handler captures both cookies by reference and reads them during Fire, after the
  // assignments below have filled them.
  DWORD cookieB = 0, cookieSelf = 0;
  // A (slot 0) unadvises itself (its last outside reference goes with it) and B, which the
  // walk has not reached, then advises D, which takes A's slot (passed: not called), and
  // "late", which takes B's (below the starting count, not passed yet: called).
  cookieSelf = AdviseNew(source, new Sink("A", &log, [&](Sink& self, DISPID, DISPPARAMS*) {
                           // The running lambda is stored inside this sink, so freeing the sink
                           // here would destroy the lambda's captures in mid-call.
                           EXPECT_EQ(source.point.Unadvise(cookieSelf), S_OK);
                           EXPECT_GE(self.refs(), 1u) << "the walk still holds the sink";
                           EXPECT_EQ(source.point.Unadvise(cookieB), S_OK);
                           EXPECT_EQ(AdviseNew(source, new Sink("D", &log)), 1u);
                           EXPECT_EQ(AdviseNew(source, new Sink("late", &log)), 2u);
                         }));
  cookieB = AdviseNew(source, new Sink("B", &log));
  AdviseNew(source, new Sink("C", &log));
  AdviseNew(source, new Sink("F", &log));
  // Four slots were taken at the start; the fifth advised one grows the array.
  AdviseNew(source, new Sink("G", &log, [&](Sink&, DISPID, DISPPARAMS*) {}));
  log.clear();
  EXPECT_EQ(source.point.Fire(3, nullptr, 0), S_OK);
  EXPECT_EQ(log, (std::vector<std::string>{"A:3", "late:3", "C:3", "F:3", "G:3"}));
  log.clear();
  EXPECT_EQ(source.point.Fire(3, nullptr, 0), S_OK);
  EXPECT_EQ(log, (std::vector<std::string>{"D:3", "late:3", "C:3", "F:3", "G:3"}));
}

TEST(ConnectionPoint, ASinkAdvisedBeyondTheStartingCountWaitsForTheNextFiring) {
  std::vector<std::string> log;
  Source source;
  AdviseNew(source, new Sink("A", &log, [&](Sink&, DISPID id, DISPPARAMS*) {
              // Without the test on id the second firing would add four more sinks. As it is,
              // firing 2 reaches A and new0 to new3: five entries.
              if (id == 1) {
                for (int i = 0; i < 4; ++i) AdviseNew(source, new Sink("new" + std::to_string(i), &log));
              }
            }));
  EXPECT_EQ(source.point.Fire(1, nullptr, 0), S_OK);
  // new0..new2 filled slots 2-4 of the starting four; new3 made the array grow.
  EXPECT_EQ(log, (std::vector<std::string>{"A:1", "new0:1", "new1:1", "new2:1"}));
  log.clear();
  source.point.Fire(2, nullptr, 0);
  EXPECT_EQ(log.size(), 5u);
}

TEST(ConnectionPoint, ANestedFiringRunsCompletely) {
  std::vector<std::string> log;
  Source source;
  AdviseNew(source, new Sink("A", &log, [&](Sink&, DISPID id, DISPPARAMS*) {
              // The id test ends the recursion: firing 2 does not fire again. It reaches A and B
              // before the outer walk moves on to B.
              if (id == 1) source.point.Fire(2, nullptr, 0);
            }));
  AdviseNew(source, new Sink("B", &log));
  source.point.Fire(1, nullptr, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"A:1", "A:2", "B:2", "B:1"}));
}

TEST(ConnectionPoint, EnumeratorsHoldReferencesOfTheirOwn) {
  std::vector<std::string> log;
  Source source;
  Sink* a = new Sink("A", &log);
  Sink* b = new Sink("B", &log);
  AdviseNew(source, a);
  const DWORD cookieB = AdviseNew(source, b);
  IEnumConnections* e = nullptr;
  ASSERT_EQ(source.point.EnumConnections(&e), S_OK);
  EXPECT_EQ(b->refs(), 2u);
  // The snapshot outlives an unadvise.
  ASSERT_EQ(source.point.Unadvise(cookieB), S_OK);
  CONNECTDATA data[3]{};
  ULONG fetched = 0;
  // Three are asked for and two exist, so the call fills two and returns S_FALSE. Each pUnk filled
  // in carries a reference that the caller releases.
  EXPECT_EQ(e->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(data[0].dwCookie, 1u);
  EXPECT_EQ(data[1].dwCookie, 2u);
  EXPECT_EQ(data[1].pUnk, static_cast<IDispatch*>(b));
  data[0].pUnk->Release();
  data[1].pUnk->Release();
  // A null count is refused when more than one entry is asked for, because the caller could not
  // tell how many were filled. For a single entry the return value tells it, as with the clone
  // below.
  EXPECT_EQ(e->Next(2, data, nullptr), E_POINTER);
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  IEnumConnections* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  e->Release();
  ASSERT_EQ(clone->Next(1, data, nullptr), S_OK);
  EXPECT_EQ(data[0].dwCookie, 2u) << "the clone keeps the position";
  data[0].pUnk->Release();
  EXPECT_EQ(clone->Skip(1), S_FALSE);
  clone->Release();  // B's last reference goes here

  // The container face.
  IConnectionPoint* found = nullptr;
  ASSERT_EQ(source.FindConnectionPoint(IID_ITestEvents, &found), S_OK);
  EXPECT_EQ(found, &source.point);
  EXPECT_EQ(source.refs, 2u) << "the point counts with its object";
  IConnectionPointContainer* back = nullptr;
  ASSERT_EQ(found->GetConnectionPointContainer(&back), S_OK);
  EXPECT_EQ(back, &source);
  back->Release();
  IID iid{};
  found->GetConnectionInterface(&iid);
  EXPECT_EQ(iid, IID_ITestEvents);
  found->Release();
  // found still holds the old pointer here, so the null check shows that a failed search clears
  // it.
  EXPECT_EQ(source.FindConnectionPoint(IID_IDispatch, &found), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(found, nullptr);

  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(source.EnumConnectionPoints(&points), S_OK);
  // One for the test and one for the point held by the enumerator; the references from the
  // container calls above have been returned.
  EXPECT_EQ(source.refs, 2u);
  IConnectionPoint* first = nullptr;
  EXPECT_EQ(points->Next(1, &first, nullptr), S_OK);
  EXPECT_EQ(first, &source.point);
  first->Release();
  EXPECT_EQ(points->Next(1, &first, nullptr), S_FALSE);
  points->Release();
  EXPECT_EQ(source.refs, 1u);
}

}  // namespace
