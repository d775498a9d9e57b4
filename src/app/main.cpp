// The program block: each unit's initialisation, then the main procedure.
#include "foundation/codepages.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "shell/vornmain_start.h"
#include "uwforms/twindows.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: libdbus (reached by the toolkit under X) keeps its connection buffers
// until the process ends; that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
  vorn::sysfunc_initialize();
  vorn::InitializeTables();
  vorn::LoadBuiltinXLTables();
  vorn::srcstr_initialize();
  vorn::AfxSetAppArgs(argc, argv);
  return vorn::vornmainproc();
}
