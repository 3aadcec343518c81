// An interface is one type across the shared libraries: an object made inside the COM
// runtime's library, reached through an interface pointer in the program, derives from the
// very type_info objects the program's own code names. The vptr check of the undefined
// behaviour sanitizer compares type_info names by address, so a library-local copy of an
// interface's type_info turns every call through a pointer from that library into a
// "does not point to an object of type IUnknown" report.

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <typeinfo>

#include "platform/com/com_base.h"
#include "platform/com/com_types.h"
#include "platform/com/error_info.h"

namespace {

// Whether `type` is `base` or derives from it, comparing names by address as the
// sanitizer does (not by text, which would hide a duplicate).
bool DerivesByIdentity(const std::type_info* type, const std::type_info& base) {
  if (type == nullptr) return false;
  if (type->name() == base.name()) return true;
  if (auto* single = dynamic_cast<const abi::__si_class_type_info*>(type)) {
    return DerivesByIdentity(single->__base_type, base);
  }
  if (auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type)) {
    for (unsigned i = 0; i < multiple->__base_count; ++i) {
      if (DerivesByIdentity(multiple->__base_info[i].__base_type, base)) return true;
    }
  }
  return false;
}

TEST(InterfaceIdentity, AnObjectFromTheRuntimeLibraryDerivesFromTheProgramsInterfaces) {
  ICreateErrorInfo* made = nullptr;
  ASSERT_EQ(CreateErrorInfo(&made), S_OK);
  ASSERT_NE(made, nullptr);
  const std::type_info& dynamic = typeid(*made);
  EXPECT_TRUE(DerivesByIdentity(&dynamic, typeid(IUnknown))) << dynamic.name();
  EXPECT_TRUE(DerivesByIdentity(&dynamic, typeid(ICreateErrorInfo))) << dynamic.name();
  IErrorInfo* info = nullptr;
  ASSERT_EQ(made->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  EXPECT_TRUE(DerivesByIdentity(&typeid(*info), typeid(IErrorInfo)));
  info->Release();
  made->Release();
}

}  // namespace
