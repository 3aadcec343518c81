// A program with a manifest the build wrote beside it (pgr_activation_manifest): it
// creates the class the manifest names, which is not registered. Exit code 0 when that
// works; otherwise the reason on standard error.

#include <cstdio>

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/class_registry.h"
#include "platform/com/manifest.h"
#include "test_server.h"

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  pgr::com::InprocServerInfo registered;
  if (SUCCEEDED(pgr::com::ReadInprocServer(CLSID_TestFreeCounter, &registered, nullptr))) {
    std::fprintf(stderr, "the class is registered: the manifest would prove nothing\n");
    return 3;
  }
  CLSID clsid = CLSID_NULL;
  if (CLSIDFromProgID(u"Pgr.TestFreeCounter.1", &clsid) != S_OK ||
      !IsEqualGUID(clsid, CLSID_TestFreeCounter)) {
    std::fprintf(stderr, "program id not found: %s\n", pgr::com::ProgramManifestError().c_str());
    return 4;
  }
  ITestCounter* counter = nullptr;
  if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                       reinterpret_cast<void**>(&counter)) != S_OK) {
    std::fprintf(stderr, "%s\n", pgr::com::LastActivationError().c_str());
    return 5;
  }
  LONG total = 0;
  const bool counted = counter->Add(2, &total) == S_OK && total == 2;
  counter->Release();
  CoUninitialize();
  return counted ? 0 : 6;
}
