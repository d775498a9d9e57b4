// The ext scan module in tests: its registration, the module of a scan, and the disk of four
// ext volumes at odd sector offsets that tests/fixtures/extscan.sh builds.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../scan/scandriver.h"
#include "../support/testcmd.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsscan.h"

namespace vorn::test {

constexpr uint32_t kExtMask = 1u << kExtScanModule;

// Registers the ext module for the life of the object.
struct extmodule {
  extmodule() { extfsscan_register(); }
  ~extmodule() { extfsscan_unregister(); }
};

inline textfsscan_module* extof(const test::scandriver& d) {
  return static_cast<textfsscan_module*>(devscan_getmodule(d.ctx(), kExtScanModule));
}

inline std::string u8(const char16_t* s) {
  std::string o;
  for (; *s; s++) o += *s < 0x80 ? char(*s) : '?';
  return o;
}

// The disk image, built once per test run; empty with the reason in why.
inline std::string fixturedisk(std::string& why) {
  static std::string dir, reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    int status = 0;
    const std::string log = capture(
        std::string(VORN_TEST_FIXTURES) + "/extscan.sh " + VORN_EXT_IMAGES + " 2>&1", &status);
    if (status == 0)
      dir = VORN_EXT_IMAGES;
    else
      reason = "tests/fixtures/extscan.sh: " + (status == 77 ? log : "failed: " + log);
  }
  why = reason;
  return dir.empty() ? dir : dir + "/extscan-disk.img";
}

#define EXTSCAN_DISK_OR_SKIP(disk)                                                    \
  std::string disk;                                                                   \
  {                                                                                   \
    for (const char* tool : {"mke2fs", "dumpe2fs", "debugfs", "fls"})                 \
      if (!::vorn::test::havetool(tool)) GTEST_SKIP() << tool << " is not installed"; \
    std::string why_;                                                                 \
    disk = ::vorn::test::fixturedisk(why_);                                           \
    if (disk.empty()) GTEST_SKIP() << why_;                                           \
  }

}  // namespace vorn::test
