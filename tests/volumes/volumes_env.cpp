// The volume, NTFS and scan tests' process set-up: the main thread, the built-in string table
// and the worker machinery.
#include <gtest/gtest.h>

#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"

namespace vorn {
namespace {

class VolumesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    sysfunc_initialize();
    srcstr_initialize();
    dlgsetloadstr(loadstrex);
    DriverEx_Initialize();
  }
};

const ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new VolumesEnvironment);

}  // namespace
}  // namespace vorn
