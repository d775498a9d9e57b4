// The carving image of tests/fixtures/carve.sh and a raw-only scan of it through the scan
// engine's headless driver: its manifest, the files the scan found (start, size and type, sized
// as the raw volume sizes them) and their bytes. Shared by the carving test and benchmark.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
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

// A file another carver wrote: where it starts in the image and its digest.
struct other {
  int64_t offset = 0;
  std::string sha;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string filesha(const std::string& path) {
  const std::string b = slurp(path);
  sha256 h;
  h.update(b.data(), b.size());
  return h.hex();
}

inline std::string between(const std::string& s, const std::string& open,
                           const std::string& close, size_t from, size_t limit) {
  const size_t a = s.find(open, from);
  if (a == std::string::npos || a >= limit) return "";
  const size_t b = s.find(close, a + open.size());
  return b == std::string::npos ? "" : s.substr(a + open.size(), b - a - open.size());
}

// photorec, paranoid, every format, carving the image into out/rec.1 (wall time is measured
// around this alone).
inline bool photorec_carve(const std::string& image, const std::string& out) {
  namespace fs = std::filesystem;
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string cmd = "cd '" + out + "' && photorec /log /d '" + out + "/rec' /cmd '" + image +
                          "' partition_none,options,paranoid,fileopt,everything,enable,search "
                          ">/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The files photorec wrote: its DFXML report gives each file's name and first run.
inline bool photorec_files(const std::string& out, std::vector<other>& files) {
  namespace fs = std::filesystem;
  const std::string xml = slurp(out + "/rec.1/report.xml");
  for (size_t at = xml.find("<fileobject>"); at != std::string::npos;
       at = xml.find("<fileobject>", at + 1)) {
    const size_t end = xml.find("</fileobject>", at);
    const std::string name = between(xml, "<filename>", "</filename>", at, end);
    const std::string img = between(xml, "img_offset='", "'", at, end).empty()
                                ? between(xml, "img_offset=\"", "\"", at, end)
                                : between(xml, "img_offset='", "'", at, end);
    if (name.empty() || img.empty()) continue;
    const std::string path = name[0] == '/' ? name : out + "/rec.1/" + fs::path(name).filename().string();
    files.push_back({std::atoll(img.c_str()), filesha(path)});
  }
  return !xml.empty();
}

inline bool runphotorec(const std::string& image, const std::string& out, std::vector<other>& files) {
  return photorec_carve(image, out) && photorec_files(out, files);
}

}  // namespace vorn::test
