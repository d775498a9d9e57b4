// Member rows, parameters and fixtures for the RAID calculation's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/raidscan_cfg.h"
#include "testcmd.h"

namespace vorn {

// Members side by side as the scan reads a calculation set: rows of one part per member.
inline std::vector<uint8_t> interleave(const std::vector<std::vector<uint8_t>>& members,
                                       size_t part) {
  const size_t rows = members.empty() ? 0 : members[0].size() / part;
  std::vector<uint8_t> out;
  out.reserve(rows * part * members.size());
  for (size_t r = 0; r < rows; r++)
    for (const auto& m : members)
      out.insert(out.end(), m.begin() + long(r * part), m.begin() + long((r + 1) * part));
  return out;
}

// The defaults for disks of 512-byte sectors with the levels and stripe sizes given.
inline raidscan_params params(int32_t disks, uint32_t mask, uint32_t minstripe,
                              uint32_t maxstripe) {
  raidscan_params p;
  raidscan_defparams(p, disks, 512);
  p.levelmask = mask;
  p.minstripe = minstripe;
  p.maxstripe = maxstripe;
  return p;
}

// Builds the striped sets of a fixture script (raidcalc, raidcalc-ext4) once into its folder
// under the scan images; the folder, with the script's exit status and output.
inline std::string raidfixture(const std::string& script, int& status, std::string& log) {
  const std::string out = std::string(VORN_SCAN_IMAGES) + "/" + script;
  log = test::capture(std::string(VORN_TEST_FIXTURES) + "/" + script + ".sh " + out + " 2>&1", &status);
  return out;
}

}  // namespace vorn
