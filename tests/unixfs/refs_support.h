// Test helpers of the ReFS support: the generated images of tests/fixtures/refs.sh with their
// manifest, a volume opened from an image as the partition list would open it, and a walk over a
// directory's table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/devio.h"
#include "ext_support.h"
#include "sha256.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsdrv_tree.h"
#include "unixfs/refsdrv_values.h"
#include "unixfs/refsvol.h"

namespace vorn::test {

// The folder of the images (built once per build folder), or empty with the reason in why.
inline std::string refsimages(std::string& why) {
  static std::string dir, reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    int status = 0;
    std::string log = capture(std::string(VORN_TEST_FIXTURES) + "/refs.sh " + VORN_REFS_IMAGES +
                                  " 2>&1",
                              &status);
    if (status == 0)
      dir = VORN_REFS_IMAGES;
    else
      reason = "tests/fixtures/refs.sh: " + (status == 77 ? log : "failed: " + log);
  }
  why = reason;
  return dir;
}

#define REFS_IMAGES_OR_SKIP(dir)              \
  std::string dir;                            \
  {                                           \
    std::string why_;                         \
    dir = ::vorn::test::refsimages(why_);     \
    if (dir.empty()) GTEST_SKIP() << why_;    \
  }

struct refsmanifest {
  struct vol {
    std::string image, label;
    int version = 0;
    uint32_t unit = 0, sectorsize = 0;
    int64_t sectors = 0;
    uint32_t shift = 0, volsig = 0;
  };
  struct dir {
    std::string image, path;
    int64_t objid = 0, parent = 0;
  };
  struct file {
    std::string image, path;
    int64_t dirid = 0;
    int64_t size = 0;
    std::string sha256, runs;
  };
  std::vector<vol> vols;
  std::vector<dir> dirs;
  std::vector<file> files;
  std::vector<file> oddfiles;  // path: the directory, "/", then the name as UTF-16LE hex
  std::vector<dir> sysdirs;    // path: the name
};

inline refsmanifest readrefsmanifest(const std::string& dir) {
  refsmanifest m;
  std::ifstream in(dir + "/refs-manifest.tsv");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    if (f.size() >= 9 && f[0] == "vol")
      m.vols.push_back({f[1], f[2], std::stoi(f[3]), uint32_t(std::stoul(f[4])),
                        uint32_t(std::stoul(f[5])), std::stoll(f[6]), uint32_t(std::stoul(f[7])),
                        uint32_t(std::stoul(f[8], nullptr, 16))});
    else if (f.size() >= 5 && f[0] == "dir")
      m.dirs.push_back({f[1], f[2], std::stoll(f[3], nullptr, 16), std::stoll(f[4], nullptr, 16)});
    else if (f.size() >= 5 && f[0] == "sysdir")
      m.sysdirs.push_back({f[1], f[2], std::stoll(f[3], nullptr, 16), std::stoll(f[4], nullptr, 16)});
    else if (f.size() >= 6 && (f[0] == "file" || f[0] == "oddfile"))
      (f[0] == "file" ? m.files : m.oddfiles)
          .push_back({f[1], f[2], std::stoll(f[3], nullptr, 16), std::stoll(f[4]), f[5],
                      f.size() > 6 ? f[6] : ""});
  }
  return m;
}

// The parameters of the volume at the device's start, recognised and confirmed as the partition
// list does it; false when a step fails.
inline bool refsparams(device* dev, refs_initparams& p) {
  std::vector<uint8_t> boot(512);
  if (_readdevi(dev, boot.data(), boot.size(), 0, nullptr, 0, 0) != kDevOk) return false;
  trefsdrv drv;
  fsbootrecog r;
  if (!drv.recognize_boot(boot, 512, r, true, 0)) return false;
  p = refs_initparams{};
  drv.setinitparams_found(boot, r, &p);
  uint8_t copy = 0, start = 0;
  bool aborted = false;
  return drv.initparams_testfs(dev, &p, copy, start, 0, aborted, nullptr);
}

// One row of a directory table as the walk met it.
struct refsdirrow {
  std::u16string name;
  bool isfile = false;
  int64_t objid = 0;  // a subdirectory's
  refs_nodeptr node;  // a copy of the node holding the row
  int32_t index = -1;
};

// The file and subdirectory rows of a directory's table in key order; error receives the walk's.
inline std::vector<refsdirrow> refsdirrows(trefs_volume& vol, int64_t objid, logerror& error) {
  std::vector<refsdirrow> out;
  const int64_t page = refs_findpage_by_dirid(vol.st, error, objid, {});
  if (page == 0) return out;
  refs_btrvcbands t;
  refsvol_translator(vol.st, t, {});
  int64_t devofs = -1;
  refs_nodeptr root = refsvol_getnode(vol.st, &t, devofs, error, {}, false, page, objid);
  if (!root) return out;
  trefs_btraverse c;
  if (!c.init(vol.dev, vol.st.params, error, {}, true, root.release(), &t)) return out;
  const bool v3 = vol.st.params.v3;
  for (bool ok = c.firstleafkey(true); ok; ok = c.nextkey(true)) {
    const trefs_btraverse::level* l = c.current();
    if (l->inner) continue;
    refsdirrow r;
    int64_t sub = 0;
    if (refs_value_isfileentry(c.row)) r.isfile = true;
    else if (!refs_value_isdirentry(v3, c.row, sub)) continue;
    r.objid = sub;
    const std::span<const uint8_t> k = c.row.key();
    for (size_t i = 4; i + 1 < k.size(); i += 2) r.name.push_back(char16_t(bytes::le16(k, i)));
    r.node = refs_nodecopy(*l->node);
    r.index = l->index;
    out.push_back(std::move(r));
  }
  if (c.error != kLeOk && error == kLeOk) error = c.error;
  return out;
}

// The runs of a record as "filecluster:length:devicecluster;..." (merged where both continue).
inline std::string refsruns(const refs_file& f) {
  std::string out;
  int64_t pf = -1, pn = 0, pd = 0;
  auto flush = [&] {
    if (pf < 0) return;
    if (!out.empty()) out += ';';
    out += std::to_string(pf) + ":" + std::to_string(pn) + ":" + std::to_string(pd);
  };
  int64_t pos = 0;
  logerror kind;
  int64_t length, gap, cluster;
  for (int32_t i = 0; runs_getrun(f.data, i, kind, length, gap, cluster); i++) {
    pos += gap;
    if (pf >= 0 && pf + pn == pos && pd + pn == cluster) {
      pn += length;
    } else {
      flush();
      pf = pos, pn = length, pd = cluster;
    }
    pos += length;
  }
  flush();
  return out;
}

// The SHA-256 of an object's bytes read through the volume.
inline std::string refsdigest(trefs_volume& vol, refs_object& o, logerror& status) {
  sha256 h;
  std::vector<uint8_t> buf(1 << 20);
  status = kLeOk;
  for (int64_t pos = 0; pos < o.size;) {
    uint32_t done = 0;
    const logerror e = vol.read_disk_data(&o, uint32_t(buf.size()), pos, buf.data(), 0, done, 0);
    if (e != kLeOk && status == kLeOk) status = e;
    if (done == 0) break;
    h.update(buf.data(), done);
    pos += done;
  }
  return h.hex();
}

}  // namespace vorn::test
