#include "products/winnt/guest/framework/pie_records.h"

#include <QPainterPath>

CPieSlice::CPieSlice() : m_outline(std::make_unique<QPainterPath>()) {
  m_outline->setFillRule(Qt::OddEvenFill);
}

CPieSlice::~CPieSlice() = default;

CPieSlice& CPieSliceMap::operator[](UINT key) {
  auto& slot = m_slices[key];
  if (!slot) slot = std::make_unique<CPieSlice>();
  return *slot;
}

CPieSlice* CPieSliceMap::Find(UINT key) {
  const auto found = m_slices.find(key);
  return found == m_slices.end() ? nullptr : found->second.get();
}
