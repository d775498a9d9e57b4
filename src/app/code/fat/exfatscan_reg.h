// The exFAT scan module's registration with the scan engine and its recalculation question, for
// the start-up code (apart from the module's header, which brings the scan base's tables).
#pragma once

#include <cstdint>
#include <functional>

namespace vorn {

class tdevscan_module;

// Registers the module's constructor and log-section test with the scan engine.
void exfatscan_registermodule();
// The recalculation question of commands 1028 and 1029 (the shell installs it; nil answers no):
// true with the flags, false when cancelled.
using exfatscan_recalcquestion = std::function<bool(const tdevscan_module* module, uint32_t& flags)>;
void exfatscan_setrecalcquestion(exfatscan_recalcquestion question);

}  // namespace vorn
