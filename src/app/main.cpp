// The program block: each unit's initialisation, then the main procedure.
#include "foundation/sysfunc.h"

int main() {
  vorn::sysfunc_initialize();
  return 0;
}
