#pragma once
// What the file box and its owner (the remote-control window) share: the owner's face the
// box calls, and the owner's record of one transfer.

#include "platform/sys/types.h"
#include "platform/ui/afx_string.h"

// How the box talks to its owner.
class CFileBoxTransferHelper {
 public:
  virtual ~CFileBoxTransferHelper() = default;
  // Starts sending a Guest file or folder to the Host's box: the new item id, or -1.
  virtual int AddFile(const CString& path);
  // The operator asked to cancel.
  virtual void CancelTransfer();
  // The display text of a transfer result code.
  virtual CString GetErrorText(int code);
};

// One transfer, as the owner keeps it.
class CFileBoxTransferFile {
 public:
  CFileBoxTransferFile(const CString& from, const CString& to, bool toHost, int id)
      : From(from), To(to), m_toHost(toHost ? 1 : 0), m_id(id) {}
  virtual ~CFileBoxTransferFile() = default;

  CString From;  // the source as given to the control
  CString To;    // the box prefix, the name, "\*.*" for a folder
  BYTE m_toHost;
  int m_id;
  BYTE m_done = 0;  // the Host withdrew the file
  int m_attempts = 0;  // starts the control turned away as busy
};

