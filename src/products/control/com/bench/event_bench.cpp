// An event through the control's whole UI-event chain beside the calls it ends in, in the
// same run: OnErrorMsg (long, text, event parameter object) entering the root with one
// window in each subscriber set, the COM face tracing it into a ring of lines, filling its
// event parameter object and firing it to two advised sinks and a script handler; beside
// three bare Invoke calls on prebuilt arguments. A face-only event without object (the
// clipboard progress) is measured the same way. Each line prints both figures and their
// ratio.
//
//   pgr_control_com_bench [--seconds S]

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "products/control/com/com_events.h"
#include "support/bench_rounds.h"

namespace {

using pgr::bench::NanosecondsPerRound;

using namespace QRavix::UI;

// {0B7C6D5E-4F3A-4B2C-9D1E-0F1A2B3C4D5E}: the bench's source dispinterface.
constexpr IID kSource{0x0B7C6D5E, 0x4F3A, 0x4B2C, {0x9D, 0x1E, 0x0F, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};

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
    seen += id + static_cast<long>(p->cArgs);
    if (id == 28) seen += p->rgvarg[2].lVal + static_cast<long>(SysStringLen(p->rgvarg[1].bstrVal));
    return S_OK;
  }
  ULONG refs = 1;
  long seen = 0;
};

class Owner final : public IUnknown {
 public:
  Owner() : point(this, nullptr, kSource) {}
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
  pgr::com::ConnectionPoint point;
};

class Host final : public ComEventHost {
 public:
  Owner owner;
  SabrinEvents* scripts = nullptr;
  EventSuppressionFlag flag;
  // The last lines, kept as a trace ring keeps them.
  std::array<std::string, 256> ring;
  std::size_t next = 0;

  pgr::com::ConnectionPoint* EventPoint() override { return &owner.point; }
  SabrinEvents* ScriptEvents() override { return scripts; }
  EventSuppressionFlag& EventSuppression() override { return flag; }
  bool HasFocus() override { return true; }
  bool AllowActiveConnection() override { return true; }
  void Trace(const char* line) override { ring[next++ % ring.size()].assign(line); }
  const void* TraceAddress() override { return this; }
  LONG SessionHostType() override { return 2; }
  void SetUnicodeKeyboardMode() override {}
};

class Window final : public SubscriberBase {
 public:
  void OnErrorMsg(LONG number, const WCHAR*, EventParamRecord* param) override { seen += number + param->Handled; }
  long seen = 0;
};

void Line(const char* what, double real, const char* bareWhat, double bare) {
  std::printf("%-48s %8.1f ns   %-36s %8.1f ns   ratio %5.1f\n", what, real, bareWhat, bare, real / bare);
}

}  // namespace

int EventBenchMain(int argc, char** argv) {
  double seconds = 1.0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  Sink sinks[3];  // outlives the point and the handler object that hold them
  Host host;
  host.scripts = SabrinEvents::Create(nullptr);
  host.scripts->AddRef();
  DWORD cookie = 0;
  host.owner.point.Advise(&sinks[0], &cookie);
  host.owner.point.Advise(&sinks[1], &cookie);
  VARIANT handler{};
  handler.vt = VT_DISPATCH;
  handler.pdispVal = &sinks[2];
  host.scripts->put_OnErrorMsg(handler);
  host.scripts->put_OnClipboardTransfer(handler);

  SubscriberBase builtIn;  // the built-in interface's place: it shows nothing for a handled event
  SubscriberU_Com face(host);
  SubscriberChain chain(&builtIn, &face);
  Window early, late;
  chain.EarlySet().Subscribe(&early);
  chain.LateSet().Subscribe(&late);
  Subscriber* volatile root = &chain.Root();

  const WCHAR* text = u"The connection to the Host could not be established.";
  const double chainFire = NanosecondsPerRound(seconds, [&] {
    EventParamRecord record;
    root->OnErrorMsg(7, text, &record);
  });

  // The bare limit: three Invoke calls on arguments built once.
  IDispatch* param = SabrinEventObjects().NewEventParam();
  VARIANT args[3]{};
  args[2].vt = VT_I4;
  args[2].lVal = 7;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString(text);
  args[0].vt = VT_DISPATCH;
  args[0].pdispVal = param;
  DISPPARAMS params{args, nullptr, 3, 0};
  IDispatch* volatile targets[3] = {&sinks[0], &sinks[1], &sinks[2]};
  const double bare3 = NanosecondsPerRound(seconds, [&] {
    for (IDispatch* target : targets) {
      VARIANT result{};
      target->Invoke(28, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    }
  });
  Line("OnErrorMsg through the chain, 2 sinks + script", chainFire, "3 bare Invokes, shared arguments", bare3);

  SubscriberU_Com* volatile faceRef = &face;
  const double faceOnly = NanosecondsPerRound(seconds, [&] { faceRef->OnClipboardTransfer(1, 4096, 65536); });
  VARIANT progress[3]{};
  for (VARIANT& v : progress) v.vt = VT_I4;
  DISPPARAMS progressParams{progress, nullptr, 3, 0};
  const double bareProgress = NanosecondsPerRound(seconds, [&] {
    for (IDispatch* target : targets) {
      VARIANT result{};
      target->Invoke(128, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &progressParams, &result, nullptr,
                     nullptr);
    }
  });
  Line("OnClipboardTransfer (face only), 2 sinks + script", faceOnly, "3 bare Invokes, shared arguments",
       bareProgress);

  SysFreeString(args[1].bstrVal);
  param->Release();
  host.scripts->Release();
  std::printf("(checks: %ld %ld %ld %ld %ld, %zu trace lines)\n", sinks[0].seen, sinks[1].seen, sinks[2].seen,
              early.seen, late.seen, host.next);
  return 0;
}
