/*
 * Tests the per-thread error slot behind SetErrorInfo and GetErrorInfo, largely by counting
 * references. MakeError hands its caller one reference, SetErrorInfo adds the slot's own, and
 * GetErrorInfo moves that one out to the caller and leaves the slot empty. An object that passes
 * through both therefore needs two releases. The last test checks that ReportError fills the same
 * slot and returns the code it was given.
 */
#include "platform/com/error_info.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using pgr::com::BstrView;

// QueryInterface adds a reference before the creating one is released, so the object survives the
// change of interface and the caller owns exactly one reference.
IErrorInfo* MakeError(const char16_t* description) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetSource(const_cast<LPOLESTR>(u"Tests"));
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetHelpContext(7);
  create->SetGUID(IID_IDispatch);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  return info;
}

TEST(ErrorInfo, CarriesEveryFieldAndIsTakenOnce) {
  IErrorInfo* info = MakeError(u"broken");
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();  // the slot keeps the object alive

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  ASSERT_EQ(got, info);
  BSTR text = nullptr;
  ASSERT_EQ(got->GetDescription(&text), S_OK);
  EXPECT_EQ(BstrView(text), u"broken");
  SysFreeString(text);
  ASSERT_EQ(got->GetSource(&text), S_OK);
  EXPECT_EQ(BstrView(text), u"Tests");
  SysFreeString(text);
  ASSERT_EQ(got->GetHelpFile(&text), S_OK);
  EXPECT_EQ(text, nullptr) << "never set";
  DWORD context = 0;
  got->GetHelpContext(&context);
  EXPECT_EQ(context, 7u);
  GUID guid{};
  got->GetGUID(&guid);
  EXPECT_EQ(guid, IID_IDispatch);
  ICreateErrorInfo* back = nullptr;
  EXPECT_EQ(got->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(&back)), S_OK);
  back->Release();
  void* none = nullptr;
  EXPECT_EQ(got->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  got->Release();  // last reference: ASan reports a leak or a double free here

  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE) << "taking it cleared the slot";
  EXPECT_EQ(got, nullptr);
}

TEST(ErrorInfo, IsKeptPerThreadAndReplaced) {
  IErrorInfo* first = MakeError(u"first");
  IErrorInfo* second = MakeError(u"second");
  SetErrorInfo(0, first);
  SetErrorInfo(0, second);  // releases the slot's reference to the first
  first->Release();
  second->Release();

  // A non-null dummy that is never dereferenced: finding null after the join proves that
  // GetErrorInfo overwrites the pointer even when the slot is empty.
  IErrorInfo* seenByOther = reinterpret_cast<IErrorInfo*>(1);
  std::thread other([&] {
    EXPECT_EQ(GetErrorInfo(0, &seenByOther), S_FALSE);
    // An error left on a thread is released when the thread ends (ASan watches).
    SetErrorInfo(0, MakeError(u"left behind"));
    IErrorInfo* mine = nullptr;
    GetErrorInfo(0, &mine);
    // Puts the object back so the slot holds it when the thread ends. The two releases below drop
    // MakeError's reference and the one GetErrorInfo handed over, leaving just the slot's.
    SetErrorInfo(0, mine);
    mine->Release();
    mine->Release();
  });
  other.join();
  EXPECT_EQ(seenByOther, nullptr);

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  BSTR text = nullptr;
  got->GetDescription(&text);
  EXPECT_EQ(BstrView(text), u"second");
  SysFreeString(text);
  got->Release();

  ASSERT_EQ(SetErrorInfo(0, MakeError(u"cleared")), S_OK);
  IErrorInfo* cleared = nullptr;
  GetErrorInfo(0, &cleared);
  cleared->Release();
  cleared->Release();
  // The first argument is reserved and must be 0.
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateErrorInfo(nullptr), E_POINTER);
}

TEST(ErrorInfo, ReportErrorSetsTheTextsAndPassesTheCodeOn) {
  EXPECT_EQ(pgr::com::ReportError(E_INVALIDARG, IID_IUnknown, u"Src", u"Desc"), E_INVALIDARG);
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  BSTR text = nullptr;
  got->GetDescription(&text);
  EXPECT_EQ(BstrView(text), u"Desc");
  SysFreeString(text);
  got->Release();
}

}  // namespace
