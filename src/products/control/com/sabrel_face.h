#pragma once
// The control's two COM faces over one implementation.
//
// ISabrinCore20 (vtable, the Guest program calls it by slot) and _ISabrel20 (IDispatch, for
// scripts) carry the same members, generated from sabrel_members.h. SabrelFace implements
// both with one set of wrappers, and its dispatch table calls the same wrappers, so a
// member answers alike by slot, by name and by DISPID. Every wrapper runs, in this order:
// the trace, the pointer checks (E_POINTER), the presets of its out values, the site safety
// level (QGA_ERR_NOT_SAFE), the open test (QGA_ERR_NOT_OPENED), and then hands over to the
// member's `__nocheck` function of SabrelImpl.
//
// SabrelImpl is the control's side: one `__nocheck` function per entry, each answering "not
// built yet" (QGA_ERROR in a result, S_OK; the preset stands in a getter) until the control
// overrides it, plus what the wrappers ask of the control.

#include <cstddef>
#include <string_view>

#include "platform/com/com_types.h"
#include "platform/com/dispatch.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_ids.h"
#include "products/control/com/sabrel_members.h"
#include "products/control/com/site_policy.h"

// ---- argument and result types of the list ----
#define SABREL_IN_I4 LONG
#define SABREL_IN_BOOL VARIANT_BOOL
#define SABREL_IN_BSTR BSTR
#define SABREL_IN_VARIANT VARIANT
#define SABREL_IN_DISPATCH IDispatch*
#define SABREL_IN_OUTI4 LONG*
#define SABREL_RESULT0_VOID
#define SABREL_RESULTN_VOID
#define SABREL_RESULT0_I4 LONG* result
#define SABREL_RESULTN_I4 , LONG* result
#define SABREL_RESULT0_BSTR BSTR* result
#define SABREL_RESULTN_BSTR , BSTR* result
#define SABREL_RESULT0_DISPATCH IDispatch** result
#define SABREL_RESULTN_DISPATCH , IDispatch** result

// ---- an entry's function name and signature ----
#define SABREL_NAME_GET(N) get_##N
#define SABREL_NAME_PUT(N) put_##N
#define SABREL_NAME_METHOD0(N) N
#define SABREL_NAME_METHOD1(N) N
#define SABREL_NAME_METHOD2(N) N
#define SABREL_NAME_METHOD3(N) N
#define SABREL_NAME_METHOD4(N) N
#define SABREL_NCNAME_GET(N) get_##N##__nocheck
#define SABREL_NCNAME_PUT(N) put_##N##__nocheck
#define SABREL_NCNAME_METHOD0(N) N##__nocheck
#define SABREL_NCNAME_METHOD1(N) N##__nocheck
#define SABREL_NCNAME_METHOD2(N) N##__nocheck
#define SABREL_NCNAME_METHOD3(N) N##__nocheck
#define SABREL_NCNAME_METHOD4(N) N##__nocheck

#define SABREL_SIG_GET(F, T) HRESULT F(SABREL_IN_##T* value)
#define SABREL_SIG_PUT(F, T) HRESULT F(SABREL_IN_##T value)
#define SABREL_SIG_METHOD0(F, R) HRESULT F(SABREL_RESULT0_##R)
#define SABREL_SIG_METHOD1(F, R, T1, N1) HRESULT F(SABREL_IN_##T1 N1 SABREL_RESULTN_##R)
#define SABREL_SIG_METHOD2(F, R, T1, N1, T2, N2) \
  HRESULT F(SABREL_IN_##T1 N1, SABREL_IN_##T2 N2 SABREL_RESULTN_##R)
#define SABREL_SIG_METHOD3(F, R, T1, N1, T2, N2, T3, N3) \
  HRESULT F(SABREL_IN_##T1 N1, SABREL_IN_##T2 N2, SABREL_IN_##T3 N3 SABREL_RESULTN_##R)
#define SABREL_SIG_METHOD4(F, R, T1, N1, T2, N2, T3, N3, T4, N4)                      \
  HRESULT F(SABREL_IN_##T1 N1, SABREL_IN_##T2 N2, SABREL_IN_##T3 N3, SABREL_IN_##T4 N4 \
                SABREL_RESULTN_##R)

// The slot of an interface, the face's override, the implementation's entry.
#define SABREL_SLOT_(kind, id, N, L, O, F, ...) \
  virtual SABREL_SIG_##kind(SABREL_NAME_##kind(N), __VA_ARGS__) = 0;
#define SABREL_OVERRIDE_(kind, id, N, L, O, F, ...) \
  SABREL_SIG_##kind(SABREL_NAME_##kind(N), __VA_ARGS__) override;
#define SABREL_NOCHECK_(kind, id, N, L, O, F, ...) \
  virtual SABREL_SIG_##kind(SABREL_NCNAME_##kind(N), __VA_ARGS__);
#define SABREL_ENUM_(kind, id, N, L, O, F, ...) SABREL_NAME_##kind(N),

namespace QRavix {

// The entries in slot order: entry n sits at slot 3 + n of ISabrinCore20 and 7 + n of
// _ISabrel20. Named get_X, put_X or X: SabrelEntry::get_HostAddress.
struct SabrelEntry {
  enum : int { SABREL_MEMBERS(SABREL_ENUM_) kCount };
};
inline constexpr int kSabrelEntryCount = SabrelEntry::kCount;

// What the wrapper of an entry does while the control is not open.
enum class OpenTest : unsigned char {
  NoOpenTest,      // the member works without an open control
  NotOpened,       // a method: result QGA_ERR_NOT_OPENED; a getter: its preset; a put: nothing
  OpenError,       // a method: result QGA_ERROR
  OpenZero,        // a getter: 0
  OpenUnexpected,  // E_UNEXPECTED
};

// Flags of an entry (see sabrel_members.h).
enum SabrelFlag : unsigned {
  kTraceI = 1u << 0,
  kTracePlus = 1u << 1,
  kTraceS = 1u << 2,
  kTracePair = 1u << 3,
  kTraceSpaced = 1u << 4,
  kNullStrRefused = 1u << 5,
  kRefusedAccessDenied = 1u << 6,
  kPresetZero = 1u << 7,
  kNullOutInvalidArg = 1u << 8,
  kNullResultOk = 1u << 9,
};

// One entry's attributes, in slot order.
struct SabrelMemberInfo {
  int entry;          // SabrelEntry
  DISPID id;
  const char* name;   // the member's name (no get_/put_)
  WORD kind;          // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
  SafetyLevel level;
  OpenTest open;
  unsigned flags;
};

// The attributes of every entry, indexed by SabrelEntry.
const SabrelMemberInfo& SabrelMember(int entry);
// The dispatch table of _ISabrel20; each row's tag is its SabrelEntry. Invoke's object is
// the face's _ISabrel20.
const pgr::com::DispatchTable& SabrelDispatchTable();

// The vtable face: IUnknown, then the entries in list order.
class ISabrinCore20 : public IUnknown {
 public:
  SABREL_MEMBERS(SABREL_SLOT_)

 protected:
  ~ISabrinCore20() = default;
};

// The dispatch face: IDispatch, then the same entries in the same order.
class _ISabrel20 : public IDispatch {
 public:
  SABREL_MEMBERS(SABREL_SLOT_)

 protected:
  ~_ISabrel20() = default;
};

// The control's side of the faces.
class SabrelImpl {
 public:
  virtual ~SabrelImpl();

  // Whether Open succeeded and Close has not run since (the opened flag).
  virtual bool IsOpenedFlag() = 0;
  // The site policy's verdict for a level (None is never asked).
  virtual bool AllowSafetyLevel(SafetyLevel level) = 0;
  // One line to the trace log, written as it stands.
  virtual void TraceLine(std::string_view text) = 0;
  // The address the trace lines show for the control.
  virtual const void* TraceAddress() { return this; }

  // The current Host's display name for the control's own windows: the running
  // connection's HostDisplayName, else its HostAddress; an empty string when not open.
  // No face exposes it. Default: an empty string.
  virtual HRESULT CurrentHostDisplayName__nocheck(BSTR* name);

  // BeginSession for the control's own connect dialog and pages, which do not come through
  // a face: E_POINTER for a null result; the WithConfirmation level (refused: result
  // QGA_ERR_NOT_SAFE) and the open test (QGA_ERR_NOT_OPENED) as the face's wrapper applies
  // them; then BeginSession__nocheck, which the session driver calls directly for a
  // follow-up session.
  HRESULT BeginSessionChecked(LONG sessionType, LONG* result);

  // The implementations, in slot order.
  SABREL_MEMBERS(SABREL_NOCHECK_)
};

// Both faces over one SabrelImpl. The face has no identity of its own: QueryInterface,
// AddRef and Release go to `owner` (the control), whose QueryInterface hands out the faces
// through QueryFace. Without an owner the face answers for itself and counts references,
// but its life stays its creator's.
class SabrelFace final : public ISabrinCore20, public _ISabrel20 {
 public:
  SabrelFace(SabrelImpl& impl, IUnknown* owner);
  SabrelFace(const SabrelFace&) = delete;
  SabrelFace& operator=(const SabrelFace&) = delete;
  ~SabrelFace() = default;

  ISabrinCore20* Core() { return this; }
  _ISabrel20* Dispatch() { return this; }
  // IID_ISabrinCore20, IID__ISabrel20 and IID_IDispatch: the face, AddRef'd through the
  // owner, true. Anything else: false and *object untouched.
  bool QueryFace(REFIID iid, void** object);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDispatch from the member table; the type information of _ISabrel20 from the same
  // table (sabrel_type_lib.h).
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                        DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  // The wrappers.
  SABREL_MEMBERS(SABREL_OVERRIDE_)

 private:
  class Call;

  SabrelImpl& impl_;
  IUnknown* owner_;
  ULONG refs_ = 0;
};

}  // namespace QRavix
