// The program block: each unit's initialisation, then the main procedure.
#include "foundation/codepages.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "shell/vornmain_start.h"
#include "uwforms/twindows.h"

int main(int argc, char** argv) {
  vorn::sysfunc_initialize();
  vorn::InitializeTables();
  vorn::LoadBuiltinXLTables();
  vorn::srcstr_initialize();
  vorn::AfxSetAppArgs(argc, argv);
  return vorn::vornmainproc();
}
