// The constructors of the scan modules, by module kind. The scan engine creates modules only
// through this table, so it never includes a file system's header: each module's library
// registers its constructor and its log-section test at start-up. A kind without a constructor
// has no module, and the preparation drops it from the scan's mask.
//
// Part of the scan base.
#pragma once

#include <cstdint>

namespace vorn {

struct devscan_info;
class tdevscan_module;

// Creates the module in the context (registered in its table) or answers nil.
using devscan_modulector = tdevscan_module* (*)(devscan_info* ctx);
// True when the log line begins the module's section.
using devscan_sectiontest = bool (*)(const char* line);

struct devscan_moduletype {
  devscan_modulector create = nullptr;
  devscan_sectiontest issection = nullptr;
};

// Installs (or, with nils, removes) the constructor and section test of a kind 0..7; false for
// another kind. Call on the user-interface thread while no scan runs.
bool devscan_registermodule(int32_t kind, devscan_modulector create,
                            devscan_sectiontest issection);
devscan_moduletype devscan_moduletypeof(int32_t kind);
// Creates a module of the kind in the context unless it has one, or its table is full, or the
// kind has no constructor: the context's module of the kind, or nil.
tdevscan_module* devscan_createmodule(devscan_info* ctx, int32_t kind);
// The kind whose section the log line begins, or -1.
int32_t devscan_sectionkind(const char* line);

}  // namespace vorn
