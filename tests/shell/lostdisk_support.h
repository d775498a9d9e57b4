// The lost-volume disk of the scan tests: NTFS, FAT32 and ext4 volumes made by their tools
// behind a zeroed partition table (tests/fixtures/lostdisk.sh), built once into the build folder.
#pragma once

#include <string>

#include "../support/testcmd.h"

namespace vorn::test {

// Builds the disk; its folder (lostdisk.img, lostdisk.tsv), or "" with the script's output in
// log and missing set when a tool it needs is not installed.
inline std::string lostdisk(std::string& log, bool& missing) {
  const std::string out = std::string(VORN_EXT_IMAGES) + "/lostdisk";
  int status = 0;
  log = capture(std::string(VORN_TEST_FIXTURES) + "/lostdisk.sh " + out + " 2>&1", &status);
  missing = status == 77;
  return status == 0 ? out : std::string();
}

}  // namespace vorn::test
