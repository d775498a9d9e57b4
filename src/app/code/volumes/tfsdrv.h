// The file-system driver: one object per file-system kind, kept in the application's driver
// table. So far only what the start-up needs: the object itself, whose operations answer
// "none" until the volume services are built.
#pragma once

#include <cstdint>

namespace vorn {

class tfsdrv {
 public:
  virtual ~tfsdrv() = default;
  // The scan-module kind of the file system; 0: none.
  virtual int32_t scan_module_id() const { return 0; }
};

// Initialisation hook of the recovery unit, called once by the main procedure.
void volprocs_initialize();

}  // namespace vorn
