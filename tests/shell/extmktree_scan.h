// The scan side of the ext reconstruction tests, apart from the manager's headers (the
// cluster-type tables' names clash with the link manager's): a scan of a disk's bytes with the
// ext module and the parameters of the candidate at a volume start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "unixfs/extfsdrv_disk.h"

namespace vorn {

struct device;

namespace test {

struct extfoundscan;

// The scan disk of tests/fixtures/extscan.sh, or empty with the reason in why.
std::string extfound_disk(std::string& why);
// Scans the bytes (a device of 512-byte sectors) with the ext module registered for the life
// of the result; nil when the scan did not run.
std::shared_ptr<extfoundscan> extfound_scan(std::vector<uint8_t> bytes);
device* extfound_device(const extfoundscan& s);
// The candidate at volstart with that block size, as the application opens it.
bool extfound_params(const extfoundscan& s, int64_t volstart, uint32_t blocksize,
                     extfs_initparams& p);
// Inode tables the scan found.
size_t extfound_tables(const extfoundscan& s);

}  // namespace test
}  // namespace vorn
