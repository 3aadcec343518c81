#pragma once
// The control's small COM objects: the event parameter and event data objects that travel
// as arguments of events, and the settings objects the control keeps for its whole life
// and hands out from properties.
//
// Each is a dual interface whose slots follow IDispatch in the order of its member list
// below (a property's get before its put); the Guest program calls them by slot, so the
// order is fixed. IDispatch is served from the same list.
//
// Everything here runs on the control's thread: reference counts are plain counters.
// Event objects are filled, fired and put back into their idle list within one event, so
// a container that keeps one sees later events' values. Settings objects reach their
// control only through an AuxControlLink and answer E_UNEXPECTED once it is detached.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/dispatch_gen.h"
#include "products/control/com/aux_ids.h"
#include "products/control/com/aux_records.h"
#include "products/control/engine/login_records.h"
#include "products/control/engine/transfer_records.h"

struct QfmOptions;

struct CHARFORMAT2W;
struct CHOOSEFONTW;

// DATE for the member lists (the runtime's lists know no dates yet): in slots a double, to
// scripts VT_DATE.
#ifndef PGR_DT_IN_DATE
#define PGR_DT_IN_DATE DATE
#define PGR_DT_VT_DATE VT_DATE
#define PGR_DT_RET_DATE(a, v) \
  do {                        \
    VARIANT date_{};          \
    date_.vt = VT_DATE;       \
    date_.date = (v);         \
    (a).ReturnVariant(date_); \
  } while (0)
#endif

// ---- member lists -------------------------------------------------------------------------

#define SABRIN_EVENT_PARAM_MEMBERS(X) \
  X(GET, 1, 0, Handled, BOOL)         \
  X(PUT, 1, 0, Handled, BOOL)         \
  X(GET, 2, 0, Canceled, BOOL)        \
  X(PUT, 2, 0, Canceled, BOOL)

#define SABRIN_LOGIN_DATA_MEMBERS(X) \
  X(GET, 1, 0, Flags, I4)            \
  X(GET, 2, 0, MessageId, I4)        \
  X(GET, 3, 0, Message, BSTR)        \
  X(GET, 4, 0, HostTime, DATE)       \
  X(GET, 5, 0, CodeLength, I4)

#define SABRIN_LOGIN_NAC_DATA_MEMBERS(X) \
  X(GET, 1, 0, Url, BSTR)                \
  X(GET, 2, 0, Domain, BSTR)             \
  X(GET, 3, 0, HostID, BSTR)             \
  X(GET, 4, 0, HostName, BSTR)           \
  X(GET, 5, 0, EncryptionContext, BSTR)

#define SABRIN_FONT_MEMBERS(X)   \
  X(GET, 1, 0, Height, I4)       \
  X(PUT, 1, 0, Height, I4)       \
  X(GET, 2, 0, Weight, I4)       \
  X(PUT, 2, 0, Weight, I4)       \
  X(GET, 3, 0, CharSet, I4)      \
  X(PUT, 3, 0, CharSet, I4)      \
  X(GET, 4, 0, Effects, I4)      \
  X(PUT, 4, 0, Effects, I4)      \
  X(GET, 5, 0, Underline, BOOL)  \
  X(PUT, 5, 0, Underline, BOOL)  \
  X(GET, 6, 0, FgColor, I4)      \
  X(PUT, 6, 0, FgColor, I4)      \
  X(GET, 7, 0, BgColor, I4)      \
  X(PUT, 7, 0, BgColor, I4)      \
  X(GET, 8, 0, Name, BSTR)       \
  X(PUT, 8, 0, Name, BSTR)

#define SABRIN_FILE_BOX_ACTION_MEMBERS(X) \
  X(GET, 1, 0, Command, I4)               \
  X(GET, 2, 0, Mask, I4)                  \
  X(GET, 3, 0, Instance, I4)              \
  X(GET, 4, 0, FileSizeLow, I4)           \
  X(GET, 5, 0, FileSizeHigh, I4)          \
  X(GET, 6, 0, Filename, BSTR)            \
  X(GET, 7, 0, ToFileName, BSTR)

#define SABRIN_FILE_TRANSFER_STATUS_MEMBERS(X) \
  X(GET, 1, 0, Type, I4)                       \
  X(GET, 2, 0, Flags, I4)                      \
  X(GET, 3, 0, Instance, I4)                   \
  X(GET, 4, 0, Filename, BSTR)                 \
  X(GET, 5, 0, FileSizeLow, I4)                \
  X(GET, 6, 0, FileSizeHigh, I4)               \
  X(GET, 7, 0, FileRemainingLow, I4)           \
  X(GET, 8, 0, FileRemainingHigh, I4)          \
  X(GET, 9, 0, FileError, I4)

#define SABRIN_RC_AREA_MEMBERS(X) \
  X(GET, 1, 0, Mode, I4)          \
  X(PUT, 1, 0, Mode, I4)          \
  X(GET, 2, 0, Monitor, I4)       \
  X(PUT, 2, 0, Monitor, I4)       \
  X(GET, 3, 0, Top, I4)           \
  X(PUT, 3, 0, Top, I4)           \
  X(GET, 4, 0, Left, I4)          \
  X(PUT, 4, 0, Left, I4)          \
  X(GET, 5, 0, Width, I4)         \
  X(PUT, 5, 0, Width, I4)         \
  X(GET, 6, 0, Height, I4)        \
  X(PUT, 6, 0, Height, I4)

#define SABRIN_SHORTCUT_MEMBERS(X) \
  X(GET, 1, 0, Alt, BOOL)          \
  X(PUT, 1, 0, Alt, BOOL)          \
  X(GET, 2, 0, Ctrl, BOOL)         \
  X(PUT, 2, 0, Ctrl, BOOL)         \
  X(GET, 3, 0, VkCode, I4)         \
  X(PUT, 3, 0, VkCode, I4)         \
  X(GET, 4, 0, Shift, BOOL)        \
  X(PUT, 4, 0, Shift, BOOL)

#define SABRIN_SKIN_SUPPORT_MEMBERS(X)                  \
  X(GET, 1, 0, Enabled, BOOL)                           \
  X(PUT, 1, 0, Enabled, BOOL)                           \
  X(GET, 2, 0, DeviceID, BSTR)                          \
  X(PUT, 2, 0, DeviceID, BSTR)                          \
  X(GET, 3, 0, DevicePlatform, BSTR)                    \
  X(PUT, 3, 0, DevicePlatform, BSTR)                    \
  X(GET, 4, 0, HostDeviceID, BSTR)                      \
  X(GET, 5, 0, HostDevicePlatform, BSTR)                \
  X(GET, 6, 0, CurrentDeviceID, BSTR)                   \
  X(GET, 7, 0, RepositoryAddress, BSTR)                 \
  X(PUT, 7, 0, RepositoryAddress, BSTR)                 \
  X(GET, 8, 0, RepositoryPort, I4)                      \
  X(PUT, 8, 0, RepositoryPort, I4)                      \
  X(GET, 9, 0, Cache, BSTR)                             \
  X(PUT, 9, 0, Cache, BSTR)                             \
  X(GET, 10, 0, HttpProxyAddress, BSTR)                 \
  X(PUT, 10, 0, HttpProxyAddress, BSTR)                 \
  X(GET, 11, 0, HttpProxyLogin, BSTR)                   \
  X(PUT, 11, 0, HttpProxyLogin, BSTR)                   \
  X(GET, 12, 0, HttpProxyPassword, BSTR)                \
  X(PUT, 12, 0, HttpProxyPassword, BSTR)                \
  X(GET, 13, 0, HttpProxyUseCurrentCredentials, BOOL)   \
  X(PUT, 13, 0, HttpProxyUseCurrentCredentials, BOOL)   \
  X(GET, 14, 0, UseTransparency, BOOL)                  \
  X(PUT, 14, 0, UseTransparency, BOOL)

#define SABRIN_QFM_OPTIONS_MEMBERS(X)      \
  X(GET, 1, 0, StartPathLocal, BSTR)       \
  X(PUT, 1, 0, StartPathLocal, BSTR)       \
  X(GET, 2, 0, StartPathRemote, BSTR)      \
  X(PUT, 2, 0, StartPathRemote, BSTR)      \
  X(GET, 3, 0, SortFlagsLocal, I4)         \
  X(PUT, 3, 0, SortFlagsLocal, I4)         \
  X(GET, 4, 0, SortFlagsRemote, I4)        \
  X(PUT, 4, 0, SortFlagsRemote, I4)        \
  X(GET, 5, 0, ViewMode, I4)               \
  X(PUT, 5, 0, ViewMode, I4)               \
  X(GET, 6, 0, LoggingFlags, I4)           \
  X(PUT, 6, 0, LoggingFlags, I4)           \
  X(GET, 7, 0, LoggingFilename, BSTR)      \
  X(PUT, 7, 0, LoggingFilename, BSTR)      \
  X(GET, 8, 0, TransferFlags, I4)          \
  X(PUT, 8, 0, TransferFlags, I4)          \
  X(GET, 9, 0, ConfirmationFlags, I4)      \
  X(PUT, 9, 0, ConfirmationFlags, I4)      \
  X(GET, 10, 0, LayoutFlags, I4)           \
  X(PUT, 10, 0, LayoutFlags, I4)           \
  X(GET, 11, 0, KeyboardShortcuts, I4)     \
  X(PUT, 11, 0, KeyboardShortcuts, I4)     \
  X(GET, 12, 0, IconsMode, I4)             \
  X(PUT, 12, 0, IconsMode, I4)             \
  X(GET, 13, 0, SaveSessionPaths, BOOL)    \
  X(PUT, 13, 0, SaveSessionPaths, BOOL)

// ---- the interfaces -------------------------------------------------------------------------

#define SABRIN_AUX_INTERFACE(Interface, LIST) \
  class Interface : public IDispatch {        \
   public:                                    \
    PGR_DISP_SLOTS(LIST)                      \
                                              \
   protected:                                 \
    ~Interface() = default;                   \
  };

SABRIN_AUX_INTERFACE(ISabrinEventParam, SABRIN_EVENT_PARAM_MEMBERS)
SABRIN_AUX_INTERFACE(ISabrinLoginData, SABRIN_LOGIN_DATA_MEMBERS)
SABRIN_AUX_INTERFACE(ISabrinLoginNACData, SABRIN_LOGIN_NAC_DATA_MEMBERS)
SABRIN_AUX_INTERFACE(ISabrinFont, SABRIN_FONT_MEMBERS)
SABRIN_AUX_INTERFACE(ISabrinFileBoxAction, SABRIN_FILE_BOX_ACTION_MEMBERS)
SABRIN_AUX_INTERFACE(ISabrinFileTransferStatus, SABRIN_FILE_TRANSFER_STATUS_MEMBERS)
SABRIN_AUX_INTERFACE(ISabrinRcArea, SABRIN_RC_AREA_MEMBERS)
SABRIN_AUX_INTERFACE(ISabrinShortcut, SABRIN_SHORTCUT_MEMBERS)
SABRIN_AUX_INTERFACE(ISabrinSkinSupport, SABRIN_SKIN_SUPPORT_MEMBERS)
SABRIN_AUX_INTERFACE(ISabrinQfmOptions, SABRIN_QFM_OPTIONS_MEMBERS)

// The members' overrides in an implementing class.
#define SABRIN_AUX_OVERRIDE_(kind, ...) SABRIN_AUX_OVERRIDE_##kind(__VA_ARGS__)
#define SABRIN_AUX_OVERRIDE_GET(id, tag, N, T) HRESULT get_##N(PGR_DT_IN_##T* value) override;
#define SABRIN_AUX_OVERRIDE_PUT(id, tag, N, T) HRESULT put_##N(PGR_DT_IN_##T value) override;
#define SABRIN_AUX_OBJECT_MEMBERS(LIST)                                                      \
 public:                                                                                     \
  HRESULT QueryInterface(REFIID iid, void** object) override;                                \
  ULONG AddRef() override;                                                                   \
  ULONG Release() override;                                                                  \
  HRESULT GetTypeInfoCount(UINT* count) override;                                            \
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;                     \
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids)     \
      override;                                                                              \
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,           \
                 VARIANT* result, EXCEPINFO* exception, UINT* argError) override;            \
  LIST(SABRIN_AUX_OVERRIDE_)                                                                 \
  /* The member table's own soundness (empty when sound). */                                 \
  static std::string TableProblem();                                                         \
                                                                                             \
 private:                                                                                    \
  ULONG refs_ = 0;

namespace QRavix {

// Live auxiliary objects of the process; each also holds the module while it lives.
std::size_t LiveAuxObjects();
// What holding and letting go of the module means (the module's lock count); null: nothing.
void SetAuxModuleLockHooks(void (*lock)(), void (*unlock)());

// ---- event objects --------------------------------------------------------------------------

// Create: a new object with one reference for the caller; E_POINTER for a null out,
// E_OUTOFMEMORY when it cannot be made.

class SabrinEventParam final : public ISabrinEventParam {
  SABRIN_AUX_OBJECT_MEMBERS(SABRIN_EVENT_PARAM_MEMBERS)

 public:
  static HRESULT Create(SabrinEventParam** out);
  // The event parameter record's two bytes: Handled, Canceled.
  void LoadRecord(const std::uint8_t* record);
  void StoreRecord(std::uint8_t* record) const;

 private:
  SabrinEventParam();
  virtual ~SabrinEventParam();
  VARIANT_BOOL handled_ = VARIANT_FALSE;
  VARIANT_BOOL canceled_ = VARIANT_FALSE;
};

class SabrinLoginData final : public ISabrinLoginData {
  SABRIN_AUX_OBJECT_MEMBERS(SABRIN_LOGIN_DATA_MEMBERS)

 public:
  static HRESULT Create(SabrinLoginData** out);
  // Every field from the record; the message is its formatted text. No secret is kept.
  void Fill(const KxConnectionRecord& record);

 private:
  SabrinLoginData();
  virtual ~SabrinLoginData();
  LONG flags_ = 0;
  LONG messageId_ = 0;
  std::u16string message_;
  std::int64_t hostTime_ = 0;
  bool filled_ = false;  // a new object's Host time reads 0.0, not 1970
  LONG codeLength_ = 0;
};

class SabrinLoginNACData final : public ISabrinLoginNACData {
  SABRIN_AUX_OBJECT_MEMBERS(SABRIN_LOGIN_NAC_DATA_MEMBERS)

 public:
  static HRESULT Create(SabrinLoginNACData** out);
  void Fill(const KxNacLoginRecord& record);

 private:
  SabrinLoginNACData();
  virtual ~SabrinLoginNACData();
  std::u16string url_;
  std::u16string domain_;
  std::u16string hostId_;
  std::u16string hostName_;
  std::u16string encryptionContext_;
};

class SabrinFont final : public ISabrinFont {
  SABRIN_AUX_OBJECT_MEMBERS(SABRIN_FONT_MEMBERS)

 public:
  static HRESULT Create(SabrinFont** out);
  // As Create, with a display resolution of the caller's (pixels per logical inch; below
  // 1 counts as 96) in place of the display's.
  static HRESULT CreateWithResolution(int pixelsPerInch, SabrinFont** out);

  // The record's fields; a negative (pixel) height becomes points.
  void SetRecord(const ChatFontRecord& record);
  // The object's fields; the height as negative pixels.
  ChatFontRecord GetRecord() const;
  // The chat view's character format.
  void FillCharFormat(CHARFORMAT2W* format) const;
  // Prepares the font dialog; the dialog's other fields stay the caller's.
  void FillChooseFont(CHOOSEFONTW* choose) const;
  // Takes the font dialog's choice.
  void ReadChooseFont(const CHOOSEFONTW& choose);
  int resolution() const { return resolution_; }

 private:
  explicit SabrinFont(int resolution);
  virtual ~SabrinFont();
  std::uint16_t height_ = 11;
  std::uint16_t weight_ = 400;
  std::uint8_t charset_ = 0;
  std::uint8_t effects_ = 0;
  std::uint8_t underline_ = 0;
  std::uint32_t fgColor_ = 0;
  std::uint32_t bgColor_ = 0xFFFFFF;
  std::string name_ = "Arial";  // local code page form, at most 31 bytes
  int resolution_ = 96;
};

class SabrinFileBoxAction final : public ISabrinFileBoxAction {
  SABRIN_AUX_OBJECT_MEMBERS(SABRIN_FILE_BOX_ACTION_MEMBERS)

 public:
  static HRESULT Create(SabrinFileBoxAction** out);
  // The record's values are: command, mask, the two identity words, file size low, high.
  void Fill(const KxFileBoxAction& record, LONG instance);
  std::uint32_t identity(int i) const { return identity_[i]; }

 private:
  SabrinFileBoxAction();
  virtual ~SabrinFileBoxAction();
  LONG command_ = 0;
  LONG mask_ = 0;
  LONG instance_ = 0;
  std::uint32_t identity_[2] = {};
  LONG sizeLow_ = 0;
  LONG sizeHigh_ = 0;
  std::u16string fileName_;
  std::u16string toFileName_;
};

class SabrinFileTransferStatus final : public ISabrinFileTransferStatus {
  SABRIN_AUX_OBJECT_MEMBERS(SABRIN_FILE_TRANSFER_STATUS_MEMBERS)

 public:
  static HRESULT Create(SabrinFileTransferStatus** out);
  // The record's type, flags and instance (its job value); its five values are a word
  // read by nobody, file size low and high, remaining low and high; its 16-bit value is
  // the error code; its text (UTF-8) the file name.
  void Fill(const KxTransferStatus& record);

 private:
  SabrinFileTransferStatus();
  virtual ~SabrinFileTransferStatus();
  LONG type_ = 0;
  LONG flags_ = 0;
  LONG instance_ = 0;
  std::u16string fileName_;
  LONG sizeLow_ = 0;
  LONG sizeHigh_ = 0;
  LONG remainingLow_ = 0;
  LONG remainingHigh_ = 0;
  LONG error_ = 0;
};

// ---- settings objects -----------------------------------------------------------------------

class SabrinRcArea final : public ISabrinRcArea {
  SABRIN_AUX_OBJECT_MEMBERS(SABRIN_RC_AREA_MEMBERS)

 public:
  static HRESULT Create(SabrinRcArea** out);

 private:
  SabrinRcArea();
  virtual ~SabrinRcArea();
  LONG mode_ = 0;
  LONG monitor_ = 0;
  LONG top_ = 0;
  LONG left_ = 0;
  LONG width_ = 0;
  LONG height_ = 0;
};

// One shortcut entry of the built-in user interface: every access reads the entry afresh
// from the link's table, every change writes the whole entry back.
class SabrinShortcut final : public ISabrinShortcut {
  SABRIN_AUX_OBJECT_MEMBERS(SABRIN_SHORTCUT_MEMBERS)

 public:
  static HRESULT Create(AuxControlLinkPtr link, int entry, SabrinShortcut** out);
  int entry() const { return entry_; }

 private:
  SabrinShortcut(AuxControlLinkPtr link, int entry);
  virtual ~SabrinShortcut();
  ShortcutTableLink* Table() const;
  AuxControlLinkPtr link_;
  int entry_;
  ShortcutRecord work_;
};
// The table entry a ShortcutType_t value is bound to (0..4 → 2, 3, 4, 1, 5); -1 for others.
int ShortcutEntryOfType(LONG shortcutType);

class SabrinSkinSupport final : public ISabrinSkinSupport {
  SABRIN_AUX_OBJECT_MEMBERS(SABRIN_SKIN_SUPPORT_MEMBERS)

 public:
  static HRESULT Create(AuxControlLinkPtr link, SabrinSkinSupport** out);

 private:
  explicit SabrinSkinSupport(AuxControlLinkPtr link);
  virtual ~SabrinSkinSupport();
  SkinSettingsRecord* Record() const;
  AuxControlLinkPtr link_;
};

class SabrinQfmOptions final : public ISabrinQfmOptions {
  SABRIN_AUX_OBJECT_MEMBERS(SABRIN_QFM_OPTIONS_MEMBERS)

 public:
  static HRESULT Create(AuxControlLinkPtr link, SabrinQfmOptions** out);

 private:
  explicit SabrinQfmOptions(AuxControlLinkPtr link);
  virtual ~SabrinQfmOptions();
  // The process's options record while the control is open; null otherwise.
  QfmOptions* OpenRecord() const;
  AuxControlLinkPtr link_;
};

// ---- idle lists -----------------------------------------------------------------------------

// The reused objects of one kind of event object, first in first out. The list owns one
// reference to each listed object.
class IdleObjectList {
 public:
  using Factory = HRESULT (*)(IDispatch** out);
  explicit IdleObjectList(Factory factory) : factory_(factory) {}
  IdleObjectList(const IdleObjectList&) = delete;
  IdleObjectList& operator=(const IdleObjectList&) = delete;
  ~IdleObjectList() { ReleaseAll(); }

  // The object idle longest, or a new one (null when none can be made); the caller gets
  // the list's reference and gives it back with Put.
  IDispatch* Take();
  // Back into the list; null is ignored.
  void Put(IDispatch* object);
  void ReleaseAll();
  std::size_t size() const { return idle_.size(); }

  // The factories of the six kinds.
  static HRESULT NewEventParam(IDispatch** out);
  static HRESULT NewLoginData(IDispatch** out);
  static HRESULT NewLoginNacData(IDispatch** out);
  static HRESULT NewFont(IDispatch** out);
  static HRESULT NewFileBoxAction(IDispatch** out);
  static HRESULT NewFileTransferStatus(IDispatch** out);

 private:
  Factory factory_;
  std::deque<IDispatch*> idle_;
};

// Fires the file-box events of one control: it numbers the file-box actions by their
// identity pairs and fills the event objects from the engine's records. `fire` is the
// control's fire routine for a face-only event (every advised sink, then the event's
// script handler) with the event object as the one argument.
class FileBoxEventHelper {
 public:
  static constexpr DISPID kOnFileBoxAction = 142;
  static constexpr DISPID kOnFileTransferStatus = 143;
  using Fire = std::function<HRESULT(DISPID id, IDispatch* data)>;

  explicit FileBoxEventHelper(Fire fire);
  FileBoxEventHelper(const FileBoxEventHelper&) = delete;
  FileBoxEventHelper& operator=(const FileBoxEventHelper&) = delete;
  ~FileBoxEventHelper();

  HRESULT FireFileBoxAction(const KxFileBoxAction& record);
  HRESULT FireFileTransferStatus(const KxTransferStatus& record);
  // The instance number of an identity pair (appended when new), counted from 1.
  LONG InstanceOf(std::uint32_t first, std::uint32_t second);

 private:
  Fire fire_;
  IdleObjectList actions_;
  IdleObjectList statuses_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> instances_;
};

// ---- the creation functions the control uses ------------------------------------------------

// The settings objects a control keeps, each with one reference for the control.
struct AuxSettingsObjects {
  SabrinFont* chatFont = nullptr;
  SabrinRcArea* rcArea = nullptr;
  SabrinShortcut* shortcuts[5] = {};  // by ShortcutType_t
  SabrinSkinSupport* skins = nullptr;
  SabrinQfmOptions* qfmOptions = nullptr;
  // Gives up the control's references (the objects live on while containers hold them).
  void ReleaseAll();
};
// Makes them all over the link; on failure none is kept and the failure is returned.
HRESULT CreateAuxSettingsObjects(const AuxControlLinkPtr& link, AuxSettingsObjects* out);

}  // namespace QRavix
