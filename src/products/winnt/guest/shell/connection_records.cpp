#include "products/winnt/guest/shell/connection_records.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/kx/kx_phonebook_entry.h"

// ---- ConnectRequest ----------------------------------------------------------------------------

ConnectRequest::ConnectRequest(const CString& scriptFile, LONG mode)
    : scriptPath(scriptFile), scriptMode(mode) {}

ConnectRequest::ConnectRequest(const ConnectRequest& other) { *this = other; }

ConnectRequest& ConnectRequest::operator=(const ConnectRequest& other) {
  if (this == &other) return *this;
  kinds = other.kinds;
  messagePath = other.messagePath;
  SetData(other.data, other.data != nullptr ? other.dataSize : 0);
  programPath = other.programPath;
  parameters = other.parameters;
  runMode = other.runMode;
  scriptPath = other.scriptPath;
  scriptMode = other.scriptMode;
  return *this;
}

ConnectRequest::~ConnectRequest() { FreeData(); }

bool ConnectRequest::SetData(const void* bytes, DWORD size) {
  FreeData();
  if (bytes == nullptr || size == 0) return true;
  auto* copy = static_cast<BYTE*>(std::malloc(size));
  if (copy == nullptr) return false;
  std::memcpy(copy, bytes, size);
  data = copy;
  dataSize = size;
  return true;
}

void ConnectRequest::FreeData() {
  std::free(data);
  data = nullptr;
  dataSize = 0;
}

// ---- NimbaraConnectInfo ------------------------------------------------------------------------

NimbaraConnectInfo::NimbaraConnectInfo(const NimbaraConnectInfo& other) { *this = other; }

NimbaraConnectInfo& NimbaraConnectInfo::operator=(const NimbaraConnectInfo& other) {
  if (this == &other) return *this;
  kind = other.kind;
  user = other.user;
  domain = other.domain;
  serviceAddress = other.serviceAddress;
  sessionId = other.sessionId;
  return *this;
}

// ---- TGuestConnectionListItem ------------------------------------------------------------------

TGuestConnectionListItem::TGuestConnectionListItem() = default;

// Out of line: the entry and the hosted-service client are complete types only here.
TGuestConnectionListItem::~TGuestConnectionListItem() = default;

bool TGuestConnectionListItem::LoadEntry() {
  entry.reset(new (std::nothrow) PhonebookEntry());
  if (!entry) return false;
  if (entryFile.IsEmpty()) return false;
  if (entry->Load(&entryFile, nullptr, false) != kKxPbLoaded) return false;
  KxString user;
  KxPasswordString secret;
  KxString logonDomain;
  bool current = false;
  if (!entry->GetLogin(user, secret, logonDomain, current)) return false;
  userName = user;
  password.Assign(secret);
  domain = logonDomain;
  useCurrentUser = current ? 1 : 0;
  return true;
}

const KxPasswordString& TGuestConnectionListItem::LogonPassword() const {
  return oneTimePassword.IsEmpty() ? password : oneTimePassword;
}
