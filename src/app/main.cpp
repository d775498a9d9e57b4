// The program block: each unit's initialisation, then the main procedure.
#include "foundation/driverex.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"

int main() {
  vorn::sysfunc_initialize();
  vorn::DriverEx_Initialize();
  vorn::srcstr_initialize();
  return 0;
}
