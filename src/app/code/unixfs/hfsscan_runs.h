// What the HFS+ volume manager reads of the HFS+ scan module: the module of a device when it
// found node runs, and its runs. Kept apart from the module's header, which brings the scan's
// cluster-type tables with it.
#pragma once

#include <cstdint>
#include <functional>

namespace vorn {

struct device;
class tdevscan_module;

// The device's HFS+ scan module when it holds node runs (nil otherwise) and its scan context.
tdevscan_module* hfsscan_runsmodule(device* dev, const void*& context);
// Every run of the module in run-number order (under the context lock).
void hfsscan_eachrun(tdevscan_module* module,
                     const std::function<void(int64_t start, uint32_t nodes, uint32_t nodesize)>& f);

}  // namespace vorn
