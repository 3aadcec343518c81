// The event objects: event parameter, login data, access-control data, file-box action and
// file transfer status; their idle lists and the file-box event helper.

#include <new>

#include <QByteArray>

#include "products/control/com/aux_internal.h"

namespace QRavix {

using AuxDetail::Bool;
using AuxDetail::FromUtf8;
using AuxDetail::HandOut;
using AuxDetail::ReturnText;

namespace {

// Seconds since 1970-01-01 UTC as an automation date (days since 1899-12-30).
DATE DateOfUnixSeconds(std::int64_t seconds) {
  return 25569.0 + static_cast<double>(seconds) / 86400.0;
}

}  // namespace

// ---- SabrinEventParam ---------------------------------------------------------------------

SABRIN_AUX_IMPLEMENT(SabrinEventParam, ISabrinEventParam, AuxIds::kEventParam,
                     SABRIN_EVENT_PARAM_MEMBERS)

SabrinEventParam::SabrinEventParam() { AuxDetail::ObjectMade(); }
SabrinEventParam::~SabrinEventParam() { AuxDetail::ObjectGone(); }

HRESULT SabrinEventParam::Create(SabrinEventParam** out) {
  if (out == nullptr) return E_POINTER;
  return HandOut(new (std::nothrow) SabrinEventParam(), out);
}

void SabrinEventParam::LoadRecord(const std::uint8_t* record) {
  handled_ = Bool(record[0] != 0);
  canceled_ = Bool(record[1] != 0);
}

void SabrinEventParam::StoreRecord(std::uint8_t* record) const {
  record[0] = handled_ != 0 ? 1 : 0;
  record[1] = canceled_ != 0 ? 1 : 0;
}

HRESULT SabrinEventParam::get_Handled(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = handled_;
  return S_OK;
}
HRESULT SabrinEventParam::put_Handled(VARIANT_BOOL value) {
  handled_ = value;
  return S_OK;
}
HRESULT SabrinEventParam::get_Canceled(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = canceled_;
  return S_OK;
}
HRESULT SabrinEventParam::put_Canceled(VARIANT_BOOL value) {
  canceled_ = value;
  return S_OK;
}

// ---- SabrinLoginData ----------------------------------------------------------------------

SABRIN_AUX_IMPLEMENT(SabrinLoginData, ISabrinLoginData, AuxIds::kLoginData,
                     SABRIN_LOGIN_DATA_MEMBERS)

SabrinLoginData::SabrinLoginData() { AuxDetail::ObjectMade(); }
SabrinLoginData::~SabrinLoginData() { AuxDetail::ObjectGone(); }

HRESULT SabrinLoginData::Create(SabrinLoginData** out) {
  if (out == nullptr) return E_POINTER;
  return HandOut(new (std::nothrow) SabrinLoginData(), out);
}

void SabrinLoginData::Fill(const KxConnectionRecord& record) {
  flags_ = static_cast<LONG>(record.flags);
  messageId_ = static_cast<LONG>(record.messageId);
  message_ = record.displayText;
  hostTime_ = static_cast<std::int64_t>((static_cast<std::uint64_t>(record.hostTimeHigh) << 32) |
                                        record.hostTimeLow);
  codeLength_ = static_cast<LONG>(record.codeLength2fa);
  filled_ = true;
}

HRESULT SabrinLoginData::get_Flags(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = flags_;
  return S_OK;
}
HRESULT SabrinLoginData::get_MessageId(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = messageId_;
  return S_OK;
}
HRESULT SabrinLoginData::get_Message(BSTR* value) { return ReturnText(message_, value); }
HRESULT SabrinLoginData::get_HostTime(DATE* value) {
  if (value == nullptr) return E_POINTER;
  *value = filled_ ? DateOfUnixSeconds(hostTime_) : 0.0;
  return S_OK;
}
HRESULT SabrinLoginData::get_CodeLength(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = codeLength_;
  return S_OK;
}

// ---- SabrinLoginNACData -------------------------------------------------------------------

SABRIN_AUX_IMPLEMENT(SabrinLoginNACData, ISabrinLoginNACData, AuxIds::kLoginNacData,
                     SABRIN_LOGIN_NAC_DATA_MEMBERS)

SabrinLoginNACData::SabrinLoginNACData() { AuxDetail::ObjectMade(); }
SabrinLoginNACData::~SabrinLoginNACData() { AuxDetail::ObjectGone(); }

HRESULT SabrinLoginNACData::Create(SabrinLoginNACData** out) {
  if (out == nullptr) return E_POINTER;
  return HandOut(new (std::nothrow) SabrinLoginNACData(), out);
}

void SabrinLoginNACData::Fill(const KxNacLoginRecord& record) {
  url_ = FromUtf8(record.directDomainUrl);
  domain_ = FromUtf8(record.directDomainName);
  const std::uint64_t hostId =
      (static_cast<std::uint64_t>(record.connectionHostIdHigh) << 32) | record.connectionHostIdLow;
  const std::string digits = std::to_string(hostId);
  hostId_.assign(digits.begin(), digits.end());
  hostName_ = FromUtf8(record.directDomainHostName);
  const QByteArray base64 =
      QByteArray(reinterpret_cast<const char*>(record.sessionBlock), sizeof record.sessionBlock)
          .toBase64();
  encryptionContext_.assign(base64.begin(), base64.end());
}

HRESULT SabrinLoginNACData::get_Url(BSTR* value) { return ReturnText(url_, value); }
HRESULT SabrinLoginNACData::get_Domain(BSTR* value) { return ReturnText(domain_, value); }
HRESULT SabrinLoginNACData::get_HostID(BSTR* value) { return ReturnText(hostId_, value); }
HRESULT SabrinLoginNACData::get_HostName(BSTR* value) { return ReturnText(hostName_, value); }
HRESULT SabrinLoginNACData::get_EncryptionContext(BSTR* value) {
  return ReturnText(encryptionContext_, value);
}

// ---- SabrinFileBoxAction ------------------------------------------------------------------

SABRIN_AUX_IMPLEMENT(SabrinFileBoxAction, ISabrinFileBoxAction, AuxIds::kFileBoxAction,
                     SABRIN_FILE_BOX_ACTION_MEMBERS)

SabrinFileBoxAction::SabrinFileBoxAction() { AuxDetail::ObjectMade(); }
SabrinFileBoxAction::~SabrinFileBoxAction() { AuxDetail::ObjectGone(); }

HRESULT SabrinFileBoxAction::Create(SabrinFileBoxAction** out) {
  if (out == nullptr) return E_POINTER;
  return HandOut(new (std::nothrow) SabrinFileBoxAction(), out);
}

void SabrinFileBoxAction::Fill(const KxFileBoxAction& record, LONG instance) {
  command_ = static_cast<LONG>(record.values[0]);
  mask_ = static_cast<LONG>(record.values[1]);
  identity_[0] = record.values[2];
  identity_[1] = record.values[3];
  sizeLow_ = static_cast<LONG>(record.values[4]);
  sizeHigh_ = static_cast<LONG>(record.values[5]);
  instance_ = instance;
  fileName_ = record.fileName;
  toFileName_ = record.toFileName;
}

#define SABRIN_AUX_LONG_GETTER(Class, Name, field) \
  HRESULT Class::get_##Name(LONG* value) {         \
    if (value == nullptr) return E_POINTER;        \
    *value = field;                                \
    return S_OK;                                   \
  }

SABRIN_AUX_LONG_GETTER(SabrinFileBoxAction, Command, command_)
SABRIN_AUX_LONG_GETTER(SabrinFileBoxAction, Mask, mask_)
SABRIN_AUX_LONG_GETTER(SabrinFileBoxAction, Instance, instance_)
SABRIN_AUX_LONG_GETTER(SabrinFileBoxAction, FileSizeLow, sizeLow_)
SABRIN_AUX_LONG_GETTER(SabrinFileBoxAction, FileSizeHigh, sizeHigh_)
HRESULT SabrinFileBoxAction::get_Filename(BSTR* value) { return ReturnText(fileName_, value); }
HRESULT SabrinFileBoxAction::get_ToFileName(BSTR* value) { return ReturnText(toFileName_, value); }

// ---- SabrinFileTransferStatus -------------------------------------------------------------

SABRIN_AUX_IMPLEMENT(SabrinFileTransferStatus, ISabrinFileTransferStatus,
                     AuxIds::kFileTransferStatus, SABRIN_FILE_TRANSFER_STATUS_MEMBERS)

SabrinFileTransferStatus::SabrinFileTransferStatus() { AuxDetail::ObjectMade(); }
SabrinFileTransferStatus::~SabrinFileTransferStatus() { AuxDetail::ObjectGone(); }

HRESULT SabrinFileTransferStatus::Create(SabrinFileTransferStatus** out) {
  if (out == nullptr) return E_POINTER;
  return HandOut(new (std::nothrow) SabrinFileTransferStatus(), out);
}

void SabrinFileTransferStatus::Fill(const KxTransferStatus& record) {
  type_ = static_cast<LONG>(record.subKind);
  flags_ = static_cast<LONG>(record.flag);
  instance_ = static_cast<LONG>(record.jobValue);
  sizeLow_ = static_cast<LONG>(record.values[1]);
  sizeHigh_ = static_cast<LONG>(record.values[2]);
  remainingLow_ = static_cast<LONG>(record.values[3]);
  remainingHigh_ = static_cast<LONG>(record.values[4]);
  error_ = static_cast<LONG>(record.value16);
  fileName_ = FromUtf8(record.text);
}

SABRIN_AUX_LONG_GETTER(SabrinFileTransferStatus, Type, type_)
SABRIN_AUX_LONG_GETTER(SabrinFileTransferStatus, Flags, flags_)
SABRIN_AUX_LONG_GETTER(SabrinFileTransferStatus, Instance, instance_)
SABRIN_AUX_LONG_GETTER(SabrinFileTransferStatus, FileSizeLow, sizeLow_)
SABRIN_AUX_LONG_GETTER(SabrinFileTransferStatus, FileSizeHigh, sizeHigh_)
SABRIN_AUX_LONG_GETTER(SabrinFileTransferStatus, FileRemainingLow, remainingLow_)
SABRIN_AUX_LONG_GETTER(SabrinFileTransferStatus, FileRemainingHigh, remainingHigh_)
SABRIN_AUX_LONG_GETTER(SabrinFileTransferStatus, FileError, error_)
HRESULT SabrinFileTransferStatus::get_Filename(BSTR* value) { return ReturnText(fileName_, value); }

// ---- idle lists ---------------------------------------------------------------------------

IDispatch* IdleObjectList::Take() {
  if (!idle_.empty()) {
    IDispatch* object = idle_.front();
    idle_.pop_front();
    return object;
  }
  IDispatch* made = nullptr;
  if (factory_ == nullptr || FAILED(factory_(&made))) return nullptr;
  return made;
}

void IdleObjectList::Put(IDispatch* object) {
  if (object != nullptr) idle_.push_back(object);
}

void IdleObjectList::ReleaseAll() {
  std::deque<IDispatch*> listed;
  listed.swap(idle_);
  for (IDispatch* object : listed) object->Release();
}

#define SABRIN_AUX_FACTORY(Name, Class)                 \
  HRESULT IdleObjectList::Name(IDispatch** out) {        \
    if (out == nullptr) return E_POINTER;                \
    Class* made = nullptr;                               \
    const HRESULT hr = Class::Create(&made);             \
    *out = SUCCEEDED(hr) ? made : nullptr;               \
    return hr;                                           \
  }

SABRIN_AUX_FACTORY(NewEventParam, SabrinEventParam)
SABRIN_AUX_FACTORY(NewLoginData, SabrinLoginData)
SABRIN_AUX_FACTORY(NewLoginNacData, SabrinLoginNACData)
SABRIN_AUX_FACTORY(NewFont, SabrinFont)
SABRIN_AUX_FACTORY(NewFileBoxAction, SabrinFileBoxAction)
SABRIN_AUX_FACTORY(NewFileTransferStatus, SabrinFileTransferStatus)

// ---- FileBoxEventHelper -------------------------------------------------------------------

FileBoxEventHelper::FileBoxEventHelper(Fire fire)
    : fire_(std::move(fire)),
      actions_(&IdleObjectList::NewFileBoxAction),
      statuses_(&IdleObjectList::NewFileTransferStatus) {}

FileBoxEventHelper::~FileBoxEventHelper() {
  actions_.ReleaseAll();
  statuses_.ReleaseAll();
}

LONG FileBoxEventHelper::InstanceOf(std::uint32_t first, std::uint32_t second) {
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    if (instances_[i].first == first && instances_[i].second == second) {
      return static_cast<LONG>(i + 1);
    }
  }
  instances_.emplace_back(first, second);
  return static_cast<LONG>(instances_.size());
}

HRESULT FileBoxEventHelper::FireFileBoxAction(const KxFileBoxAction& record) {
  IDispatch* taken = actions_.Take();
  if (taken == nullptr) return E_OUTOFMEMORY;
  auto* action = static_cast<SabrinFileBoxAction*>(taken);
  action->Fill(record, InstanceOf(record.values[2], record.values[3]));
  HRESULT hr = S_OK;
  try {
    hr = fire_ ? fire_(kOnFileBoxAction, taken) : S_OK;
  } catch (...) {
    actions_.Put(taken);
    throw;
  }
  actions_.Put(taken);
  return hr;
}

HRESULT FileBoxEventHelper::FireFileTransferStatus(const KxTransferStatus& record) {
  IDispatch* taken = statuses_.Take();
  if (taken == nullptr) return E_OUTOFMEMORY;
  static_cast<SabrinFileTransferStatus*>(taken)->Fill(record);
  HRESULT hr = S_OK;
  try {
    hr = fire_ ? fire_(kOnFileTransferStatus, taken) : S_OK;
  } catch (...) {
    statuses_.Put(taken);
    throw;
  }
  statuses_.Put(taken);
  return hr;
}

}  // namespace QRavix
