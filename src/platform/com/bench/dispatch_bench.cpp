// The dispatch face beside the vtable face it stands for, in the same run: a script's call
// of a two-argument method through Invoke (arguments as scripts send them: numbers as
// VT_I4, or as text that must be converted) beside the same method called through its
// slot; and an event fired to two advised sinks with the control's commonest argument
// shape (long, text, object, object) beside two bare Invoke calls on prebuilt arguments.
// Each line prints both figures and their ratio.
//
//   pgr_com_bench [--seconds S]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com/connection_point.h"
#include "platform/com/dispatch_gen.h"
#include "support/bench_rounds.h"

namespace {

using pgr::bench::NanosecondsPerRound;

#define BENCH_MEMBERS(X)                                           \
  X(GET, 1, 0, Count, I4)                                          \
  X(PUT, 1, 0, Count, I4)                                          \
  X(METHOD2, 2, 0, SendChatMessage, I4, BSTR, Message, I4, SubCmd)  \
  X(METHOD2, 3, 0, Add, I4, I4, Left, I4, Right)

class IBenchCore : public IUnknown {
 public:
  PGR_DISP_SLOTS(BENCH_MEMBERS)

 protected:
  ~IBenchCore() = default;
};
class IBench : public IDispatch {
 public:
  PGR_DISP_SLOTS(BENCH_MEMBERS)

 protected:
  ~IBench() = default;
};
PGR_DISP_TABLE(BenchTable, IBench, BENCH_MEMBERS)

class Object final : public IBench, public IBenchCore {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = static_cast<IBench*>(this);
    (void)iid;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  PGR_DISP_IDISPATCH_MEMBERS(BenchTable)
  HRESULT get_Count(LONG* v) override {
    *v = count;
    return S_OK;
  }
  HRESULT put_Count(LONG v) override {
    count = v;
    return S_OK;
  }
  HRESULT SendChatMessage(BSTR message, LONG subCmd, LONG* result) override {
    *result = static_cast<LONG>(SysStringLen(message)) + subCmd;
    return S_OK;
  }
  HRESULT Add(LONG a, LONG b, LONG* result) override {
    *result = a + b;
    count += *result;
    return S_OK;
  }
  ULONG refs = 1;
  LONG count = 0;
};

// A sink that reads its arguments, as a container's would.
class Sink final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* c) override {
    *c = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    seen += id + p->rgvarg[3].lVal + static_cast<long>(SysStringLen(p->rgvarg[2].bstrVal));
    return S_OK;
  }
  ULONG refs = 1;
  long seen = 0;
};

class Container final : public IConnectionPointContainer {
 public:
  Container() : point(this, this, IID_IDispatch) {}
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID, IConnectionPoint**) override { return E_NOTIMPL; }
  ULONG refs = 1;
  pgr::com::ConnectionPoint point;
};

void Line(const char* what, double real, const char* bareWhat, double bare) {
  std::printf("%-44s %8.1f ns   %-34s %8.1f ns   ratio %5.1f\n", what, real, bareWhat, bare, real / bare);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  Object object;
  // Read through volatile pointers, so the compiler cannot see the object's type and the
  // slot calls stay virtual calls, as the program's are.
  IBench* volatile disp = &object;
  IBenchCore* volatile core = &object;

  VARIANT numbers[2]{};
  numbers[0].vt = VT_I4;
  numbers[0].lVal = 2;
  numbers[1].vt = VT_I4;
  numbers[1].lVal = 3;
  DISPPARAMS numberParams{numbers, nullptr, 2, 0};
  const double invokeNumbers = NanosecondsPerRound(seconds, [&] {
    VARIANT result{};
    disp->Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &numberParams, &result, nullptr, nullptr);
  });
  const double slot = NanosecondsPerRound(seconds, [&] {
    LONG result;
    core->Add(2, 3, &result);
  });
  Line("Invoke Add(VT_I4, VT_I4)", invokeNumbers, "slot Add(2, 3)", slot);

  VARIANT texts[2]{};
  texts[0].vt = VT_BSTR;
  texts[0].bstrVal = SysAllocString(u"3");
  texts[1].vt = VT_BSTR;
  texts[1].bstrVal = SysAllocString(u"2");
  DISPPARAMS textParams{texts, nullptr, 2, 0};
  const double invokeTexts = NanosecondsPerRound(seconds, [&] {
    VARIANT result{};
    disp->Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &textParams, &result, nullptr, nullptr);
  });
  Line("Invoke Add(\"2\", \"3\") with conversion", invokeTexts, "slot Add(2, 3)", slot);

  VARIANT chat[2]{};
  chat[1].vt = VT_BSTR;
  chat[1].bstrVal = SysAllocString(u"a chat message of ordinary length, some forty characters");
  chat[0].vt = VT_I4;
  chat[0].lVal = 1;
  DISPPARAMS chatParams{chat, nullptr, 2, 0};
  const double invokeChat = NanosecondsPerRound(seconds, [&] {
    VARIANT result{};
    disp->Invoke(2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &chatParams, &result, nullptr, nullptr);
  });
  const double slotChat = NanosecondsPerRound(seconds, [&] {
    LONG result;
    core->SendChatMessage(chat[1].bstrVal, 1, &result);
  });
  Line("Invoke SendChatMessage(BSTR, VT_I4)", invokeChat, "slot SendChatMessage", slotChat);

  Container container;
  Sink sinks[2];
  DWORD cookie;
  container.point.Advise(&sinks[0], &cookie);
  container.point.Advise(&sinks[1], &cookie);
  VARIANT event[4]{};
  event[3].vt = VT_I4;
  event[3].lVal = 7;
  event[2].vt = VT_BSTR;
  event[2].bstrVal = SysAllocString(u"Host name or error text");
  event[1].vt = VT_DISPATCH;
  event[1].pdispVal = &object;
  event[0].vt = VT_DISPATCH;
  event[0].pdispVal = &object;
  const double fire = NanosecondsPerRound(seconds, [&] { container.point.Fire(26, event, 4); });
  DISPPARAMS eventParams{event, nullptr, 4, 0};
  IDispatch* volatile targets[2] = {&sinks[0], &sinks[1]};
  const double bareInvokes = NanosecondsPerRound(seconds, [&] {
    for (IDispatch* target : targets) {
      VARIANT result{};
      target->Invoke(26, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &eventParams, &result, nullptr, nullptr);
    }
  });
  Line("Fire(long, BSTR, object, object) to 2 sinks", fire, "2 bare Invokes, shared arguments", bareInvokes);

  SysFreeString(texts[0].bstrVal);
  SysFreeString(texts[1].bstrVal);
  SysFreeString(chat[1].bstrVal);
  SysFreeString(event[2].bstrVal);
  std::printf("(checks: %ld %ld %d)\n", sinks[0].seen, sinks[1].seen, static_cast<int>(object.count != 0));
  return 0;
}
