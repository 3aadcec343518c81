#include "products/control/com/aux_objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace QRavix {
namespace {

// Owns one reference.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  T* get() const { return p; }
};

TEST(AuxObjectTables, EveryMemberTableIsSound) {
  EXPECT_EQ(SabrinEventParam::TableProblem(), "");
  EXPECT_EQ(SabrinLoginData::TableProblem(), "");
  EXPECT_EQ(SabrinLoginNACData::TableProblem(), "");
  EXPECT_EQ(SabrinFont::TableProblem(), "");
  EXPECT_EQ(SabrinFileBoxAction::TableProblem(), "");
  EXPECT_EQ(SabrinFileTransferStatus::TableProblem(), "");
  EXPECT_EQ(SabrinRcArea::TableProblem(), "");
  EXPECT_EQ(SabrinShortcut::TableProblem(), "");
  EXPECT_EQ(SabrinSkinSupport::TableProblem(), "");
  EXPECT_EQ(SabrinQfmOptions::TableProblem(), "");
}

TEST(SabrinEventParamRecord, LoadAndStoreRoundTripEveryByteState) {
  Ref<SabrinEventParam> param;
  ASSERT_EQ(SabrinEventParam::Create(&param), S_OK);
  for (int handled = 0; handled < 256; handled += 17) {
    for (int canceled = 0; canceled < 256; canceled += 51) {
      const std::uint8_t in[2] = {static_cast<std::uint8_t>(handled),
                                  static_cast<std::uint8_t>(canceled)};
      param->LoadRecord(in);
      VARIANT_BOOL h = 7, c = 7;
      ASSERT_EQ(param->get_Handled(&h), S_OK);
      ASSERT_EQ(param->get_Canceled(&c), S_OK);
      EXPECT_EQ(h, handled != 0 ? VARIANT_TRUE : VARIANT_FALSE);
      EXPECT_EQ(c, canceled != 0 ? VARIANT_TRUE : VARIANT_FALSE);
      std::uint8_t out[2] = {0x55, 0x55};
      param->StoreRecord(out);
      EXPECT_EQ(out[0], handled != 0 ? 1 : 0);
      EXPECT_EQ(out[1], canceled != 0 ? 1 : 0);
    }
  }
}

TEST(SabrinEventParamRecord, ContainerAnswerIsKeptAsGivenAndStoredAsOneOrZero) {
  Ref<SabrinEventParam> param;
  ASSERT_EQ(SabrinEventParam::Create(&param), S_OK);
  const std::uint8_t zero[2] = {0, 0};
  param->LoadRecord(zero);
  ASSERT_EQ(param->put_Handled(1), S_OK);
  VARIANT_BOOL h = 0;
  ASSERT_EQ(param->get_Handled(&h), S_OK);
  EXPECT_EQ(h, 1);  // stored as given, not made VARIANT_TRUE
  ASSERT_EQ(param->put_Canceled(static_cast<VARIANT_BOOL>(0x100)), S_OK);
  std::uint8_t out[2] = {};
  param->StoreRecord(out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(param->get_Handled(nullptr), E_POINTER);
  EXPECT_EQ(param->get_Canceled(nullptr), E_POINTER);
}

}  // namespace
}  // namespace QRavix
