#pragma once
// The records the inventory pie chart draws from: the label of a slice and the slice itself
// with its outline, and the chart's map of slices, which owns them.

#include <map>
#include <memory>

#include "platform/ui/afx_string.h"
#include "platform/sys/types.h"

class QPainterPath;

// ARGB colour as the painter takes it (0xAARRGGBB).
using PieArgb = DWORD;
inline constexpr PieArgb kPieOpaqueBlack = 0xFF000000u;

struct CPieSliceLabel {
  PieArgb fillColor = kPieOpaqueBlack;
  PieArgb textColor = kPieOpaqueBlack;
  PieArgb lineColor = kPieOpaqueBlack;
  CString title;
  CString detail;
};

class CPieSlice {
 public:
  CPieSlice();
  ~CPieSlice();
  CPieSlice(const CPieSlice&) = delete;
  CPieSlice& operator=(const CPieSlice&) = delete;

  PieArgb fillColor = kPieOpaqueBlack;
  PieArgb textColor = kPieOpaqueBlack;
  PieArgb lineColor = kPieOpaqueBlack;
  CString title;
  CString detail;
  int count = 0;
  int total = 0;

  // The slice's outline; filled with the alternate (odd-even) rule, as the chart's hit
  // tests expect.
  QPainterPath& Outline() { return *m_outline; }
  const QPainterPath& Outline() const { return *m_outline; }

 private:
  std::unique_ptr<QPainterPath> m_outline;
};

// The chart's slices by key; clearing (or destroying) the map deletes every slice.
class CPieSliceMap {
 public:
  CPieSlice& operator[](UINT key);
  CPieSlice* Find(UINT key);
  size_t GetCount() const { return m_slices.size(); }
  void RemoveAll() { m_slices.clear(); }
  const std::map<UINT, std::unique_ptr<CPieSlice>>& Slices() const { return m_slices; }

 private:
  std::map<UINT, std::unique_ptr<CPieSlice>> m_slices;
};
