// The test program's main thread is the user-interface thread; the string table is loaded.
#include <gtest/gtest.h>

#include "foundation/driverex.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"

namespace {

class UIThreadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    vorn::sysfunc_initialize();
    vorn::srcstr_initialize();
    vorn::DriverEx_Initialize();
  }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new UIThreadEnvironment);

}  // namespace
