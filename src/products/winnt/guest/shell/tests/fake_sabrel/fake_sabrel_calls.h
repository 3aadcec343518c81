#pragma once
// The fake control's call log: every member of the control's faces, and of the settings
// objects it hands out, records its call as text and answers from values a test set.
// Only the fake's library includes this.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include "platform/com/com_types.h"
#include "products/control/com/aux_ids.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_face.h"

namespace fake_sabrel {

// One value a get answers: a number (I4, BOOL) or a text.
struct StoredValue {
  bool isText = false;
  LONG number = 0;
  std::u16string text;
};

inline std::string Utf8(const char16_t* text) {
  if (text == nullptr) return std::string();
  return QString::fromUtf16(text).toStdString();
}

// Shared by the control and the settings objects it hands out, which may outlive it.
class CallLog {
 public:
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  void Set(const std::string& member, StoredValue value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[member] = std::move(value);
  }
  bool Get(const std::string& member, StoredValue* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(member);
    if (it == values_.end()) return false;
    *value = it->second;
    return true;
  }
  void SetResult(const std::string& member, LONG result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_[member] = result;
  }
  LONG Result(const std::string& member) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = results_.find(member);
    return it == results_.end() ? 0 : it->second;
  }

  // ---- the answers of one get or put of member `name` ----
  HRESULT Get(const std::string& prefix, const std::string& name, LONG* value) {
    Add(Text(prefix, "get_", name));
    StoredValue stored;
    if (Get(Key(prefix, name), &stored) && !stored.isText) *value = stored.number;
    return S_OK;
  }
  HRESULT Get(const std::string& prefix, const std::string& name, VARIANT_BOOL* value) {
    Add(Text(prefix, "get_", name));
    StoredValue stored;
    if (Get(Key(prefix, name), &stored) && !stored.isText) *value = stored.number ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Get(const std::string& prefix, const std::string& name, BSTR* value) {
    Add(Text(prefix, "get_", name));
    StoredValue stored;
    if (Get(Key(prefix, name), &stored) && stored.isText) {
      SysFreeString(*value);
      *value = SysAllocString(stored.text.c_str());
    }
    return S_OK;
  }
  HRESULT Get(const std::string& prefix, const std::string& name, VARIANT*) {
    Add(Text(prefix, "get_", name));
    return S_OK;
  }
  HRESULT Get(const std::string& prefix, const std::string& name, double*) {
    Add(Text(prefix, "get_", name));
    return S_OK;
  }
  HRESULT Put(const std::string& prefix, const std::string& name, LONG value) {
    Add(Text(prefix, "put_", name) + "=" + std::to_string(value));
    Set(Key(prefix, name), StoredValue{false, value, {}});
    return S_OK;
  }
  HRESULT Put(const std::string& prefix, const std::string& name, VARIANT_BOOL value) {
    Add(Text(prefix, "put_", name) + "=" + std::to_string(value ? -1 : 0));
    Set(Key(prefix, name), StoredValue{false, value ? -1 : 0, {}});
    return S_OK;
  }
  HRESULT Put(const std::string& prefix, const std::string& name, BSTR value) {
    Add(Text(prefix, "put_", name) + "=" + Utf8(value));
    Set(Key(prefix, name), StoredValue{true, 0, value != nullptr ? std::u16string(value) : std::u16string()});
    return S_OK;
  }
  HRESULT Put(const std::string& prefix, const std::string& name, VARIANT value) {
    std::string shown = "?";
    if (value.vt == VT_I4) shown = std::to_string(value.lVal);
    if (value.vt == VT_BOOL) shown = std::to_string(value.boolVal ? -1 : 0);
    if (value.vt == VT_BSTR) shown = Utf8(value.bstrVal);
    Add(Text(prefix, "put_", name) + "=" + shown);
    return S_OK;
  }
  HRESULT Put(const std::string& prefix, const std::string& name, IDispatch*) {
    Add(Text(prefix, "put_", name) + "=object");
    return S_OK;
  }
  HRESULT Put(const std::string& prefix, const std::string& name, double value) {
    Add(Text(prefix, "put_", name) + "=" + std::to_string(value));
    return S_OK;
  }

 private:
  static std::string Key(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : prefix + "." + name;
  }
  static std::string Text(const std::string& prefix, const char* access, const std::string& name) {
    return prefix.empty() ? access + name : prefix + "." + access + name;
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, StoredValue> values_;
  std::map<std::string, LONG> results_;
};
using CallLogPtr = std::shared_ptr<CallLog>;

// A method call's text as it is built up, argument by argument.
class CallText {
 public:
  CallText(CallLog& log, const char* name) : log_(log), name_(name), text_(name) { text_ += "("; }
  void Add(const char*, LONG value) { Next(std::to_string(value)); }
  void Add(const char*, VARIANT_BOOL value) { Next(std::to_string(value ? -1 : 0)); }
  void Add(const char*, BSTR value) { Next(Utf8(value)); }
  void Add(const char*, IDispatch* value) { Next(value != nullptr ? "object" : "null"); }
  void Add(const char*, VARIANT value) {
    if (value.vt == VT_I4) return Next(std::to_string(value.lVal));
    if (value.vt == VT_BOOL) return Next(std::to_string(value.boolVal ? -1 : 0));
    if (value.vt == VT_BSTR) return Next(Utf8(value.bstrVal));
    Next("?");
  }
  // An out argument: written from the value set as "Method.arg", when there is one.
  void Add(const char* argName, LONG* out) {
    StoredValue stored;
    if (out != nullptr && log_.Get(name_ + "." + argName, &stored) && !stored.isText) {
      *out = stored.number;
    }
    Next("*");
  }
  HRESULT Finish() {
    log_.Add(text_ + ")");
    return S_OK;
  }
  HRESULT Finish(LONG* result) {
    log_.Add(text_ + ")");
    if (result != nullptr) *result = log_.Result(name_);
    return S_OK;
  }
  HRESULT Finish(BSTR* result) {
    log_.Add(text_ + ")");
    StoredValue stored;
    if (result != nullptr && log_.Get(name_, &stored) && stored.isText) {
      SysFreeString(*result);
      *result = SysAllocString(stored.text.c_str());
    }
    return S_OK;
  }
  const std::string& name() const { return name_; }

 private:
  void Next(const std::string& value) {
    if (!first_) text_ += ", ";
    first_ = false;
    text_ += value;
  }
  CallLog& log_;
  std::string name_;
  std::string text_;
  bool first_ = true;
};

// A settings object of the control, recording its members under a prefix. The Guest calls
// these by slot, so IDispatch's own members are not served.
template <class Interface>
class RecordingSettings : public Interface {
 public:
  RecordingSettings(CallLogPtr log, std::string prefix, const IID& iid)
      : log_(std::move(log)), prefix_(std::move(prefix)), iid_(iid) {}
  virtual ~RecordingSettings() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == iid_ || iid == IID_IDispatch || iid == IID_IUnknown) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  template <class T>
  HRESULT GetMember(const char* name, T* value) {
    return log_->Get(prefix_, name, value);
  }
  template <class T>
  HRESULT PutMember(const char* name, T value) {
    return log_->Put(prefix_, name, value);
  }

 private:
  CallLogPtr log_;
  std::string prefix_;
  IID iid_;
  std::atomic<ULONG> refs_{1};
};

#define FAKE_SETTINGS_MEMBER_(kind, ...) FAKE_SETTINGS_MEMBER_##kind(__VA_ARGS__)
#define FAKE_SETTINGS_MEMBER_GET(id, tag, N, T) \
  HRESULT get_##N(PGR_DT_IN_##T* value) override { return GetMember(#N, value); }
#define FAKE_SETTINGS_MEMBER_PUT(id, tag, N, T) \
  HRESULT put_##N(PGR_DT_IN_##T value) override { return PutMember(#N, value); }
#define FAKE_SETTINGS_CLASS(Name, Interface, LIST)                              \
  class Name final : public RecordingSettings<::Interface> {              \
   public:                                                                      \
    using RecordingSettings::RecordingSettings;                                 \
    LIST(FAKE_SETTINGS_MEMBER_)                                                 \
  };

FAKE_SETTINGS_CLASS(FakeFont, ISabrinFont, SABRIN_FONT_MEMBERS)
FAKE_SETTINGS_CLASS(FakeRcArea, ISabrinRcArea, SABRIN_RC_AREA_MEMBERS)
FAKE_SETTINGS_CLASS(FakeShortcut, ISabrinShortcut, SABRIN_SHORTCUT_MEMBERS)
FAKE_SETTINGS_CLASS(FakeSkinSupport, ISabrinSkinSupport, SABRIN_SKIN_SUPPORT_MEMBERS)
FAKE_SETTINGS_CLASS(FakeQfmOptions, ISabrinQfmOptions, SABRIN_QFM_OPTIONS_MEMBERS)

// The control's side of its faces, every member recorded. The objects a get hands out are
// made on first use and kept, as the control keeps its own.
class RecordingSabrel : public QRavix::SabrelImpl {
 public:
  RecordingSabrel() : log_(std::make_shared<CallLog>()) {}
  ~RecordingSabrel() override {
    for (IDispatch* object : objects_)
      if (object != nullptr) object->Release();
  }
  CallLog& Log() { return *log_; }

#define FAKE_NC_(kind, id, N, L, O, F, ...) FAKE_NC_##kind(N, __VA_ARGS__)
#define FAKE_NC_GET(N, T) \
  HRESULT get_##N##__nocheck(SABREL_IN_##T* value) override { return RecordGet(#N, value); }
#define FAKE_NC_PUT(N, T) \
  HRESULT put_##N##__nocheck(SABREL_IN_##T value) override { return log_->Put(std::string(), #N, value); }
#define FAKE_PASS_VOID
#define FAKE_PASS_I4 , result
#define FAKE_PASS_BSTR , result
#define FAKE_PASS_DISPATCH , result
#define FAKE_NC_METHOD0(N, R)                       \
  HRESULT N##__nocheck(SABREL_RESULT0_##R) override { \
    CallText call(*log_, #N);                       \
    return FinishCall(call FAKE_PASS_##R);         \
  }
#define FAKE_NC_METHOD1(N, R, T1, N1)                                    \
  HRESULT N##__nocheck(SABREL_IN_##T1 N1 SABREL_RESULTN_##R) override {   \
    CallText call(*log_, #N);                                            \
    call.Add(#N1, N1);                                                   \
    return FinishCall(call FAKE_PASS_##R);                              \
  }
#define FAKE_NC_METHOD2(N, R, T1, N1, T2, N2)                                               \
  HRESULT N##__nocheck(SABREL_IN_##T1 N1, SABREL_IN_##T2 N2 SABREL_RESULTN_##R) override {   \
    CallText call(*log_, #N);                                                               \
    call.Add(#N1, N1);                                                                      \
    call.Add(#N2, N2);                                                                      \
    return FinishCall(call FAKE_PASS_##R);                                                 \
  }
#define FAKE_NC_METHOD3(N, R, T1, N1, T2, N2, T3, N3)                                        \
  HRESULT N##__nocheck(SABREL_IN_##T1 N1, SABREL_IN_##T2 N2,                                  \
                       SABREL_IN_##T3 N3 SABREL_RESULTN_##R) override {                       \
    CallText call(*log_, #N);                                                                \
    call.Add(#N1, N1);                                                                       \
    call.Add(#N2, N2);                                                                       \
    call.Add(#N3, N3);                                                                       \
    return FinishCall(call FAKE_PASS_##R);                                                  \
  }
#define FAKE_NC_METHOD4(N, R, T1, N1, T2, N2, T3, N3, T4, N4)                                \
  HRESULT N##__nocheck(SABREL_IN_##T1 N1, SABREL_IN_##T2 N2, SABREL_IN_##T3 N3,               \
                       SABREL_IN_##T4 N4 SABREL_RESULTN_##R) override {                       \
    CallText call(*log_, #N);                                                                \
    call.Add(#N1, N1);                                                                       \
    call.Add(#N2, N2);                                                                       \
    call.Add(#N3, N3);                                                                       \
    call.Add(#N4, N4);                                                                       \
    return FinishCall(call FAKE_PASS_##R);                                                  \
  }

  SABREL_MEMBERS(FAKE_NC_)

 protected:
  CallLogPtr log_;

 private:
  template <class T>
  HRESULT RecordGet(const char* name, T* value) {
    return log_->Get(std::string(), name, value);
  }
  HRESULT RecordGet(const char* name, IDispatch** value) {
    log_->Add(std::string("get_") + name);
    IDispatch* object = SettingsObject(name);
    if (object != nullptr) {
      object->AddRef();
      *value = object;
    }
    return S_OK;
  }
  static HRESULT FinishCall(CallText& call) { return call.Finish(); }
  static HRESULT FinishCall(CallText& call, LONG* result) { return call.Finish(result); }
  static HRESULT FinishCall(CallText& call, BSTR* result) { return call.Finish(result); }
  HRESULT FinishCall(CallText& call, IDispatch** result) {
    // GetKeyboardShortcut(type): the shortcut object of that type.
    HRESULT hr = call.Finish();
    if (result != nullptr && call.name() == "GetKeyboardShortcut") {
      IDispatch* object = SettingsObject(shortcutName_.c_str());
      if (object != nullptr) {
        object->AddRef();
        *result = object;
      }
    }
    return hr;
  }
  IDispatch* SettingsObject(const char* name) {
    const std::string key(name);
    auto it = byName_.find(key);
    if (it != byName_.end()) return it->second;
    IDispatch* object = nullptr;
    if (key == "ChatFont") object = new FakeFont(log_, key, QRavix::IID_ISabrinFont);
    if (key == "RcArea") object = new FakeRcArea(log_, key, QRavix::IID_ISabrinRcArea);
    if (key == "Skins") object = new FakeSkinSupport(log_, key, QRavix::IID_ISabrinSkinSupport);
    if (key == "QfmOptions") object = new FakeQfmOptions(log_, key, QRavix::IID_ISabrinQfmOptions);
    if (key.rfind("Shortcut", 0) == 0) object = new FakeShortcut(log_, key, QRavix::IID_ISabrinShortcut);
    if (object == nullptr) return nullptr;
    objects_.push_back(object);
    byName_[key] = object;
    return object;
  }

 protected:
  // The name of the shortcut object the next GetKeyboardShortcut hands out ("Shortcut<type>").
  std::string shortcutName_ = "Shortcut";

 private:
  std::vector<IDispatch*> objects_;
  std::map<std::string, IDispatch*> byName_;
};

#undef FAKE_NC_
#undef FAKE_NC_GET
#undef FAKE_NC_PUT
#undef FAKE_NC_METHOD0
#undef FAKE_NC_METHOD1
#undef FAKE_NC_METHOD2
#undef FAKE_NC_METHOD3
#undef FAKE_NC_METHOD4

}  // namespace fake_sabrel
