// The Guest's event sink on whatever the engine control fires: the events carry what a Host
// and the hosted service sent (message texts, file and login names, the access-control data
// with its Host id). Any DISPID, any argument kinds and counts, event objects that offer
// their faces or not and whose calls fail or not, an owner that raises. What must hold:
// - Invoke returns, whatever happens inside (nothing leaves it);
// - every object ends with the references it started with;
// - Handled is set only on an event parameter that accepted the put;
// - the Host id reads as the C library reads a decimal number.
//
// Input: byte 0 the event (an index into the sink's map, or now and then a raw DISPID),
// byte 1 switches (owner raises, object calls fail, argument kinds from the input, raw
// DISPIDs, an exception record),
// then per argument its kind (when taken from the input) and value: 4 bytes for a long, 1
// for a truth value, a length and UTF-16 units for a text, a kind byte for an object. The
// rest is the access-control data's Host id text.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "lib/base/kx_markup.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_ids.h"
#include "products/winnt/guest/shell/sabrel_helper.h"

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool AtEnd() const { return pos_ >= size_; }
  std::u16string Units(std::size_t count) {
    std::u16string text;
    for (std::size_t i = 0; i < count && !AtEnd(); ++i) {
      const char16_t low = Byte();
      text.push_back(static_cast<char16_t>(low | (Byte() << 8)));
    }
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Every face an event object can have; which it offers and whether its calls fail is the
// input's choice.
class FuzzObject final : public ISabrinEventParam,
                         public ISabrinLoginData,
                         public ISabrinLoginNACData {
 public:
  enum Face : unsigned { kParam = 1, kLogin = 2, kNac = 4 };
  // `text` is what every text property answers; it outlives the object.
  FuzzObject(unsigned faces, bool failing, const std::u16string* text)
      : faces_(faces), failing_(failing), text_(text) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *object = static_cast<ISabrinEventParam*>(this);
    } else if (iid == QRavix::IID_ISabrinEventParam && (faces_ & kParam)) {
      *object = static_cast<ISabrinEventParam*>(this);
    } else if (iid == QRavix::IID_ISabrinLoginData && (faces_ & kLogin)) {
      *object = static_cast<ISabrinLoginData*>(this);
    } else if (iid == QRavix::IID_ISabrinLoginNACData && (faces_ & kNac)) {
      *object = static_cast<ISabrinLoginNACData*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT get_Handled(VARIANT_BOOL* v) override { return Long(v, handled); }
  HRESULT put_Handled(VARIANT_BOOL v) override {
    if (failing_) return E_ACCESSDENIED;
    handled = v;
    return S_OK;
  }
  HRESULT get_Canceled(VARIANT_BOOL* v) override { return Long(v, VARIANT_FALSE); }
  HRESULT put_Canceled(VARIANT_BOOL) override { return failing_ ? E_FAIL : S_OK; }
  HRESULT get_Flags(LONG* v) override { return Long(v, 7); }
  HRESULT get_MessageId(LONG* v) override { return Long(v, 8); }
  HRESULT get_Message(BSTR* v) override { return Text(v); }
  HRESULT get_HostTime(DATE* v) override {
    *v = 0;
    return failing_ ? E_FAIL : S_OK;
  }
  HRESULT get_CodeLength(LONG* v) override { return Long(v, 9); }
  HRESULT get_Url(BSTR* v) override { return Text(v); }
  HRESULT get_Domain(BSTR* v) override { return Text(v); }
  HRESULT get_HostID(BSTR* v) override { return Text(v); }
  HRESULT get_HostName(BSTR* v) override { return Text(v); }
  HRESULT get_EncryptionContext(BSTR* v) override { return Text(v); }

  ULONG refs = 1;
  VARIANT_BOOL handled = VARIANT_FALSE;
  bool Failing() const { return failing_; }

 private:
  template <typename T>
  HRESULT Long(T* v, T value) {
    *v = value;
    return failing_ ? E_FAIL : S_OK;
  }
  HRESULT Text(BSTR* v) {
    if (failing_) return E_FAIL;
    *v = SysAllocStringLen(text_->data(), static_cast<UINT>(text_->size()));
    return S_OK;
  }
  unsigned faces_;
  bool failing_;
  const std::u16string* text_;
};

// An owner that may raise from anywhere, as a later handler's failed COM call would.
class FuzzOwner final : public CISabrelHelper {
 public:
  bool raise = false;
  void OnConnectPost(CISabrel*, BOOL) override { Maybe(); }
  bool OnLoginPassword(CISabrel*, LONG, LONG, LONG, LONG, CString) override { return Maybe(); }
  bool OnLoginNimbaraAccessControl(CISabrel*, LONG, CString, CString, CString, LONGLONG,
                                   const WCHAR*) override {
    return Maybe();
  }
  void OnInfoMsg(CISabrel*, LONG, CString) override { Maybe(); }
  void OnErrorMsg(CISabrel*, LONG, CString) override { Maybe(); }
  bool OnCommunicationError(LONG, CISabrel*, CString) override { return !Maybe(); }
  bool OnEncryptionError(LONG, CISabrel*, CString) override { return !Maybe(); }
  void OnHostUserStateChanged(CISabrel*, LONG, CString, CString) override { Maybe(); }

 private:
  bool Maybe() {
    if (raise) throw KxComError(E_UNEXPECTED);
    return false;
  }
};

// The C library's reading of the same text (units outside ASCII read as no digit).
LONGLONG ReferenceHostId(const std::u16string& text) {
  std::string ascii;
  for (char16_t c : text) {
    if (c == 0) break;
    ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  errno = 0;
  return std::strtoll(ascii.c_str(), nullptr, 10);
}

const LONG kMessageNumbers[] = {1225, 2017, 2018, 2022, 2025, 2026, 2027, 2035,
                                2043, 2045, 2063, 2091, 2107, 2108, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t pick = in.Byte();
  const std::uint8_t switches = in.Byte();
  const bool rawDispid = (pick & 0x80) != 0 && (switches & 0x10) != 0;
  const CISabrinSink::EventEntry& entry =
      CISabrinSink::Events()[pick % CISabrinSink::EventCount()];
  const DISPID id = rawDispid ? static_cast<DISPID>(pick) : entry.id;
  const bool kindsFromInput = (switches & 0x08) != 0;

  std::u16string text;  // the data objects' answers, read after the arguments
  std::vector<FuzzObject*> objects;
  std::vector<VARIANT> args;  // declaration order
  const std::size_t count = kindsFromInput ? in.Byte() % 9 : entry.argCount;
  for (std::size_t i = 0; i < count; ++i) {
    VARTYPE type = i < entry.argCount ? entry.args[i] : static_cast<VARTYPE>(VT_I4);
    if (kindsFromInput) {
      const VARTYPE kinds[] = {VT_I4, VT_BOOL, VT_BSTR, VT_DISPATCH, VT_EMPTY, VT_I2};
      type = kinds[in.Byte() % 6];
    }
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    switch (type) {
      case VT_I4: {
        LONG value = 0;
        for (int b = 0; b < 4; ++b) value = static_cast<LONG>((value << 8) | in.Byte());
        // Message events: mostly a number the sink knows.
        if (i == 0 && (entry.id == 28 || entry.id == 29) && (value & 1)) {
          value = kMessageNumbers[static_cast<unsigned>(value >> 1) % std::size(kMessageNumbers)];
        }
        v.lVal = value;
        break;
      }
      case VT_I2: v.iVal = static_cast<SHORT>(in.Byte()); break;
      case VT_BOOL: v.boolVal = (in.Byte() & 1) ? VARIANT_TRUE : VARIANT_FALSE; break;
      case VT_BSTR: {
        const std::uint8_t length = in.Byte();
        if (length == 255) {
          v.bstrVal = nullptr;
        } else {
          const std::u16string value = in.Units(length % 64);
          v.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
        }
        break;
      }
      case VT_DISPATCH: {
        const std::uint8_t kind = in.Byte();
        if ((kind & 7) == 0) {
          v.pdispVal = nullptr;
        } else {
          auto* object =
              new FuzzObject(kind & 7, (switches & 0x02) != 0 && (kind & 0x80) != 0, &text);
          objects.push_back(object);
          v.pdispVal = static_cast<ISabrinEventParam*>(object);
          object->AddRef();  // the variant's
        }
        break;
      }
      default: break;
    }
    args.push_back(v);
  }
  // Whatever is left is the text every data object answers (the Host id among them).
  text = in.Units(64);

  FuzzOwner owner;
  owner.raise = (switches & 0x01) != 0;
  auto* wrapper = new CISabrel(&owner);
  auto* sink = new CISabrinSink(wrapper);
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO exception{};
  UINT argError = 0;
  const HRESULT hr = sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                                  (switches & 0x20) ? &exception : nullptr, &argError);
  (void)hr;
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  sink->Detach();
  delete wrapper;

  for (VARIANT& v : args) VariantClear(&v);
  for (FuzzObject* object : objects) {
    FUZZ_CHECK(object->refs == 1);
    FUZZ_CHECK(object->handled == VARIANT_FALSE || !object->Failing());
    delete object;
  }

  FUZZ_CHECK(SabrelParseHostId(text.c_str()) == ReferenceHostId(text));
  return 0;
}
