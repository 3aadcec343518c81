// What an event object costs per event, in the same run:
//  - a file-box action fired through the control's helper (object from the idle list,
//    filled from the engine's record, the sink reading two properties through Invoke as a
//    script does, object back) beside the same with a new object made and freed per
//    event, and beside the bare limit: the sink's two Invoke calls on a prebuilt object;
//  - a chat font taken from its idle list and filled from the chat record beside a bare
//    memcpy of the record.
// Each line prints the figures and their ratio.
//
//   pgr_control_com_bench [--seconds S]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "products/control/com/aux_objects.h"
#include "support/bench_rounds.h"

namespace {

using pgr::bench::NanosecondsPerRound;

// What a script's handler does with the event object: reads Instance and Filename.
HRESULT ScriptSink(IDispatch* data) {
  static const DISPID ids[2] = {3, 6};
  for (DISPID id : ids) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result{};
    const HRESULT hr = data->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT,
                                    DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result,
                                    nullptr, nullptr);
    VariantClear(&result);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

int AuxObjectsBenchMain(int argc, char** argv) {
  double seconds = 1.0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  using namespace QRavix;

  KxFileBoxAction action;
  const std::uint32_t values[6] = {1, 0xFF, 5, 7, 123456, 0};
  std::memcpy(action.values, values, sizeof values);
  action.fileName = u"report-2026-12-17.pdf";
  action.toFileName = u"";

  FileBoxEventHelper helper([](DISPID, IDispatch* data) { return ScriptSink(data); });
  const double pooled = NanosecondsPerRound(seconds, [&] { helper.FireFileBoxAction(action); });
  const double fresh = NanosecondsPerRound(seconds, [&] {
    SabrinFileBoxAction* object = nullptr;
    if (FAILED(SabrinFileBoxAction::Create(&object))) std::abort();
    object->Fill(action, helper.InstanceOf(action.values[2], action.values[3]));
    ScriptSink(object);
    object->Release();
  });
  SabrinFileBoxAction* prebuilt = nullptr;
  if (FAILED(SabrinFileBoxAction::Create(&prebuilt))) return 1;
  prebuilt->Fill(action, 1);
  const double bare = NanosecondsPerRound(seconds, [&] { ScriptSink(prebuilt); });
  prebuilt->Release();
  std::printf("file-box action event: idle list %.1f ns, new object each %.1f ns (%.2fx), "
              "bare sink calls %.1f ns (idle list / bare %.2fx)\n",
              pooled, fresh, fresh / pooled, bare, pooled / bare);

  ChatFontRecord record;
  record.height = -15;
  record.weight = 700;
  std::strcpy(record.faceName, "Segoe UI");
  IdleObjectList fonts(&IdleObjectList::NewFont);
  const double font = NanosecondsPerRound(seconds, [&] {
    IDispatch* object = fonts.Take();
    static_cast<SabrinFont*>(object)->SetRecord(record);
    fonts.Put(object);
  });
  ChatFontRecord copy;
  volatile std::uint8_t sink = 0;
  const double copied = NanosecondsPerRound(seconds, [&] {
    std::memcpy(&copy, &record, sizeof copy);
    sink = sink + copy.faceName[0];
  });
  std::printf("chat font event object: take/fill/put %.1f ns, bare memcpy %.1f ns (%.2fx)\n",
              font, copied, font / copied);
  return 0;
}
