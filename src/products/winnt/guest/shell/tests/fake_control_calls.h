#pragma once
// What a test reads of the stand-in control behind a wrapper: its call log, and the values
// and results it answers with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/shell/sabrel_helper.h"
#include "products/winnt/guest/shell/tests/fake_sabrel/fake_sabrel.h"

namespace guest_test {

// The stand-in behind `wrapper`, held while the object lives.
class FakeOf {
 public:
  explicit FakeOf(const CISabrel* wrapper) {
    if (wrapper != nullptr && wrapper->Control() != nullptr) {
      wrapper->Control()->QueryInterface(IID_IFakeSabrelControl, reinterpret_cast<void**>(&fake_));
    }
    EXPECT_NE(fake_, nullptr) << "no stand-in control behind the wrapper";
  }
  ~FakeOf() {
    if (fake_ != nullptr) fake_->Release();
  }
  FakeOf(const FakeOf&) = delete;
  FakeOf& operator=(const FakeOf&) = delete;

  IFakeSabrelControl* operator->() const { return fake_; }
  explicit operator bool() const { return fake_ != nullptr; }

  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    if (fake_ != nullptr) fake_->Calls(&calls);
    return calls;
  }
  // The calls whose text begins with `prefix`, in order ("put_", "Send", "RcArea.").
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> picked;
    for (const std::string& call : Calls())
      if (call.rfind(prefix, 0) == 0) picked.push_back(call);
    return picked;
  }
  bool Called(const std::string& call) const {
    for (const std::string& each : Calls())
      if (each == call) return true;
    return false;
  }
  void SetNumber(const char* member, LONG value) const {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    fake_->SetValue(member, v);
  }
  void SetText(const char* member, const char16_t* text) const {
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    fake_->SetValue(member, v);
    SysFreeString(v.bstrVal);
  }

 private:
  IFakeSabrelControl* fake_ = nullptr;
};

}  // namespace guest_test
