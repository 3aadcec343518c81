// COM initialisation per thread and the apartment without a host (no window layer).

#include <gtest/gtest.h>

#include <thread>

#include "platform/com/apartment.h"
#include "platform/sys/sync.h"

namespace {

TEST(ApartmentTest, InitialisationIsCountedPerThread) {
  ASSERT_EQ(pgr::com::ComInitializeCount(), 0);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
  EXPECT_EQ(pgr::com::ComInitializeCount(), 3);
  EXPECT_TRUE(pgr::com::ThreadIsApartmentThreaded());

  // Another thread has a count of its own and may choose the other model.
  std::thread other([] {
    EXPECT_EQ(pgr::com::ComInitializeCount(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_FALSE(pgr::com::ThreadIsApartmentThreaded());
    CoUninitialize();
  });
  other.join();

  CoUninitialize();
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(pgr::com::ComInitializeCount(), 0);
  CoUninitialize();  // one too many does no harm
  EXPECT_EQ(pgr::com::ComInitializeCount(), 0);
  // The model may change once the count is back to 0.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

TEST(ApartmentTest, FirstApartmentThreadedInitialiserOpensTheOneApartment) {
  ASSERT_FALSE(pgr::com::ApartmentOpen());
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_TRUE(pgr::com::ApartmentOpen());
  EXPECT_EQ(pgr::com::ApartmentThreadId(), GetCurrentThreadId());
  EXPECT_TRUE(pgr::com::OnApartmentThread());

  std::thread other([] {
    // A second apartment-threaded thread is counted but does not take the apartment.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_FALSE(pgr::com::OnApartmentThread());
    CoUninitialize();
  });
  other.join();
  EXPECT_TRUE(pgr::com::ApartmentOpen());

  CoUninitialize();
  EXPECT_FALSE(pgr::com::ApartmentOpen());
  EXPECT_EQ(pgr::com::ApartmentThreadId(), 0u);
}

HRESULT ReturnThread(void* context) {
  *static_cast<DWORD*>(context) = GetCurrentThreadId();
  return S_FALSE;
}

TEST(ApartmentTest, CallInApartmentWithoutHost) {
  DWORD ranOn = 0;
  // No apartment at all.
  EXPECT_EQ(pgr::com::CallInApartment(&ReturnThread, &ranOn), CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // On the apartment thread: at once, with the call's own result.
  EXPECT_EQ(pgr::com::CallInApartment(&ReturnThread, &ranOn), S_FALSE);
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  EXPECT_EQ(pgr::com::CallInApartment(nullptr, nullptr), E_POINTER);
  // From another thread nothing carries the call.
  HRESULT fromWorker = S_OK;
  ranOn = 0;
  std::thread worker([&] { fromWorker = pgr::com::CallInApartment(&ReturnThread, &ranOn); });
  worker.join();
  EXPECT_EQ(fromWorker, RPC_E_WRONG_THREAD);
  EXPECT_EQ(ranOn, 0u);
  CoUninitialize();
}

}  // namespace
