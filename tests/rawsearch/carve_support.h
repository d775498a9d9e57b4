// The carving image of tests/fixtures/carve.sh and a raw-only scan of it through the scan
// engine's headless driver: its manifest, the files the scan found (start, size and type, sized
// as the raw volume sizes them) and their bytes. Shared by the carving test and benchmark.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/devtitle.h"
#include "rawsearch/rawscan.h"
#include "rawsearch/rawscanmod.h"
#include "scandriver.h"
#include "sha256.h"

namespace vorn::test {

// One file laid into the image.
struct carved {
  int64_t offset = 0, length = 0;
  std::string sha, kind, name;
  int32_t type = 0;
  int64_t cut = -1;  // the fragmented file's first piece
};

// Makes OUTDIR/carve-MIB.img and its manifest; "" with the reason when it cannot.
inline std::string carveimage(const std::string& outdir, int mib, std::vector<carved>& manifest,
                              std::string& why) {
  const std::string base = outdir + "/carve-" + std::to_string(mib);
  const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/carve.sh' '" + outdir +
                          "' " + std::to_string(mib) + " >'" + base + ".log' 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    why = "carve.sh failed or no sample tool is installed (see " + base + ".log)";
    return "";
  }
  std::ifstream in(base + ".tsv");
  std::string line;
  manifest.clear();
  while (std::getline(in, line)) {
    std::istringstream f(line);
    carved c;
    std::string cut;
    f >> c.offset >> c.length >> c.sha >> c.type >> c.kind >> c.name >> cut;
    if (cut != "-") c.cut = std::atoll(cut.c_str());
    manifest.push_back(c);
  }
  return base + ".img";
}

inline std::vector<uint8_t> readat(int fd, int64_t at, int64_t n) {
  std::vector<uint8_t> b(size_t(std::max<int64_t>(n, 0)));
  const ssize_t got = ::pread(fd, b.data(), b.size(), at);
  b.resize(size_t(std::max<ssize_t>(got, 0)));
  return b;
}

inline std::string sha256of(const std::vector<uint8_t>& b, size_t n = SIZE_MAX) {
  sha256 h;
  h.update(b.data(), std::min(n, b.size()));
  return h.hex();
}

// A file the raw scan found: its first byte, its size (0 unknown) and its type.
struct rawfound {
  int64_t start = 0, size = 0;
  int32_t type = 0;
};

// A raw-only linear scan of the whole device, run to completion.
struct rawscanrun {
  scandriver drv;
  bool ok = false;
  explicit rawscanrun(const std::string& image) {
    rawscan_registermodule(true);
    drv.dev = openimagefile(image);
    if (!drv.dev) return;
    const int64_t sectors = get_device_size(drv.dev.get()) / 512;
    ok = drv.prepare(0, sectors - 1, 1u << kScanModuleRaw, true) && drv.runtocompletion();
  }
  ~rawscanrun() { rawscan_registermodule(false); }
  // Every file of a type the raw volume lists, sized as it sizes them (the size rules up to the
  // device's end); of the end-marker types only the entries that carry their file's size (a ZIP
  // end record found without its start).
  std::vector<rawfound> files() const {
    std::vector<rawfound> out;
    devscan_info* ctx = drv.ctx();
    rawinfo* ri = devscan_raw(ctx);
    if (!ri) return out;
    for (int32_t t = kRawTypeFirst; t < ri->typesnum && t < kRawTypeEnd; t++) {
      const ofstyp& r = ri->rec(t);
      if (r.isgroup || r.auxmark || t == kRawTypeZero) continue;
      for (int32_t i = 0; i < r.fidsnum(); i++) {
        if (r.eoftype && (r.fids[size_t(i)].third == 0 || !r.defext.empty())) continue;
        int32_t flag = 0;
        int64_t next = 0;
        rawfound f;
        f.type = t;
        f.start = std::max<int64_t>(0, r.fids[size_t(i)].position - r.signofs);
        f.size = ofstyp_getfsize(ctx, t, i, ctx->devsize, flag, &next);
        out.push_back(f);
      }
    }
    return out;
  }
};

}  // namespace vorn::test
