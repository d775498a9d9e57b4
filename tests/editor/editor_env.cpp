// The editor tests' process set-up: the main thread, the built-in string table, the worker
// machinery and the built-in code pages with Windows-1252 current.
#include <gtest/gtest.h>

#include "foundation/codepages.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"

namespace vorn {
namespace {

class EditorEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    sysfunc_initialize();
    srcstr_initialize();
    dlgsetloadstr(loadstrex);
    DriverEx_Initialize();
    XLTables_reset();
    LoadBuiltinXLTables();
    curcodetable = xlt_gettable(1252);
    UpdateCodeTables();
  }
};

const ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new EditorEnvironment);

}  // namespace
}  // namespace vorn
