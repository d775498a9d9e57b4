// The disks of tests/fixtures/hfsscan.sh with their manifest, and a scan of one with the raw and
// HFS+ modules that finds its volume; usable beside the volume layer's headers (the scan
// module's own header clashes with them), so the scan lives in hfsscan_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../support/testcmd.h"

namespace vorn {
struct device;
struct devscan_info;
class tdevscan_module;
}  // namespace vorn

namespace vorn::test {

// ---- The fixture disks ----

struct hfsscanfile {
  std::string path;
  uint32_t cnid = 0;
  int64_t size = 0;
  std::string sha;
};
struct hfsscanspec {
  std::string dir;
  int64_t start = 0;
  uint32_t blocksize = 0, catnodesize = 0;
  std::vector<hfsscanfile> files;
};

// Builds the disks once per test run; an empty dir with the reason in why.
inline const hfsscanspec& hfsscanfixture(std::string& why) {
  static hfsscanspec spec;
  static std::string reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    int status = 0;
    const std::string out = std::string(VORN_HFS_IMAGES) + "/scan";
    const std::string log =
        capture(std::string(VORN_TEST_FIXTURES) + "/hfsscan.sh " + out + " 2>&1", &status);
    if (status != 0) {
      reason = "tests/fixtures/hfsscan.sh: " + (status == 77 ? log : "failed: " + log);
    } else {
      std::ifstream in(out + "/hfsscan.tsv");
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string a;
        std::getline(f, a, '\t');
        if (a == "start") f >> spec.start;
        else if (a == "blocksize") f >> spec.blocksize;
        else if (a == "catnodesize") f >> spec.catnodesize;
        else {
          hfsscanfile x;
          x.path = a;
          f >> x.cnid >> x.size >> x.sha;
          spec.files.push_back(x);
        }
      }
      spec.dir = out;
    }
  }
  why = reason;
  return spec;
}

// The highest data-fork block of the samples on the intact disk, from istat's block lists.
inline int64_t hfsscanlastblock(const hfsscanspec& spec) {
  int64_t last = -1;
  for (const hfsscanfile& f : spec.files) {
    const std::string out = capture("istat -f hfs -o " + std::to_string(spec.start / 512) + " " +
                                    quote(spec.dir + "/hfsscan-disk.img") + " " +
                                    std::to_string(f.cnid));
    const size_t at = out.find("Data Fork Blocks:");
    if (at == std::string::npos) continue;
    std::istringstream in(out.substr(at + 17));
    // "77-80 81 ...": ranges and single blocks, up to the next heading.
    for (std::string tok; in >> tok && tok[0] >= '0' && tok[0] <= '9';) {
      const size_t dash = tok.find('-');
      last = std::max<int64_t>(last, std::stoll(dash == std::string::npos ? tok : tok.substr(dash + 1)));
    }
  }
  return last;
}

#define HFSSCAN_FIXTURE_OR_SKIP(spec)                                                 \
  const ::vorn::test::hfsscanspec* spec##_p = nullptr;                                \
  {                                                                                   \
    for (const char* tool : {"convert", "fsstat", "fls"})                             \
      if (!::vorn::test::havetool(tool)) GTEST_SKIP() << tool << " is not installed"; \
    std::string why_;                                                                 \
    spec##_p = &::vorn::test::hfsscanfixture(why_);                                   \
    if (spec##_p->dir.empty()) GTEST_SKIP() << why_;                                  \
  }                                                                                   \
  const ::vorn::test::hfsscanspec& spec = *spec##_p

// A linear scan of an image with the HFS+ module (signatures among its evidences) and, withraw,
// the raw module, run to its end: the device, the module and the candidate record at start that
// a start confirms (-1 none).
class hfsfoundscan {
 public:
  hfsfoundscan(const std::string& image, int64_t start, bool withraw = true);
  ~hfsfoundscan();
  device* dev() const;
  devscan_info* ctx() const;
  tdevscan_module* module() const;
  int32_t record() const { return rec_; }

 private:
  struct state;
  std::unique_ptr<state> s_;
  int32_t rec_ = -1;
};

}  // namespace vorn::test
