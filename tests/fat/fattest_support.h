// Test helpers of the FAT layer: the real images of tests/fixtures/fat.sh and exfat.sh with their
// manifests, devices over image files and bytes, parameter records computed by hand from a boot
// sector, and The Sleuth Kit as the oracle (fls, istat, icat), whose entry addresses locate the
// directory entries on the image.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../volumes/voltest_support.h"
#include "devices/devinitopen.h"
#include "fat/fatparams.h"
#include "fat/fatstruct.h"
#include "foundation/bytes.h"

namespace vorn::test {

// The standard output of a shell command; status gets its exit status.
inline std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  const int rc = pclose(f);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline bool havetool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::vector<std::string> splittabs(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream ss(line);
  for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
  return f;
}

// ---- The fixture images ----

struct fatimage {
  std::string name, path;
  uint8_t type = 0;  // kFat12 .. kExFat
  uint32_t sector = 512, cluster = 512;
};

struct manifestline {
  std::string image, path;
  uint64_t size = 0;
  std::string sha256, state, notes;
  bool isdir() const { return sha256 == "-"; }
  bool present() const { return state == "present"; }
};

// Runs a fixture script once per build folder (the scripts lock and stamp); the folder, or
// empty with why set.
inline std::string buildfixtures(const std::string& script, std::string& why) {
  int status = 0;
  const std::string out = VORN_FAT_IMAGES;
  std::string log = run(std::string(VORN_TEST_FIXTURES) + "/" + script + " " + out + " 2>&1", &status);
  if (status == 0) return out;
  why = "tests/fixtures/" + script + ": " + (status == 77 ? log : "failed: " + log);
  return "";
}

inline std::vector<fatimage> readimages(const std::string& dir, const std::string& list) {
  std::vector<fatimage> v;
  std::istringstream in(run("cat " + dir + "/" + list));
  for (std::string line; std::getline(in, line);) {
    auto f = splittabs(line);
    if (f.size() < 4) continue;
    fatimage m;
    m.name = f[0];
    m.path = dir + "/" + f[0];
    const int t = std::stoi(f[1]);
    m.type = t == 12 ? kFat12 : t == 16 ? kFat16 : t == 32 ? kFat32 : kExFat;
    m.sector = uint32_t(std::stoul(f[2]));
    m.cluster = uint32_t(std::stoul(f[3]));
    v.push_back(m);
  }
  return v;
}

// The FAT images, and the exFAT ones where this machine can make them (exwhy says why not).
inline std::vector<fatimage> fatfixtures(std::string& why, std::string* exwhy = nullptr) {
  static std::vector<fatimage> images;
  static std::string reason, exreason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    std::string dir = buildfixtures("fat.sh", reason);
    if (!dir.empty()) images = readimages(dir, "fat-images.tsv");
    std::string exdir = buildfixtures("exfat.sh", exreason);
    if (!exdir.empty()) {
      auto ex = readimages(exdir, "exfat-images.tsv");
      images.insert(images.end(), ex.begin(), ex.end());
    }
  }
  why = reason;
  if (exwhy) *exwhy = exreason;
  return images;
}

inline std::vector<manifestline> fatmanifest(const std::string& image) {
  std::vector<manifestline> v;
  const std::string dir = VORN_FAT_IMAGES;
  for (const char* file : {"/fat-manifest.tsv", "/exfat-manifest.tsv"}) {
    std::istringstream in(run("cat " + dir + file + " 2>/dev/null"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      auto f = splittabs(line);
      while (f.size() < 6) f.push_back("");
      if (f[0] != image) continue;
      v.push_back({f[0], f[1], std::stoull(f[2]), f[3], f[4], f[5]});
    }
  }
  return v;
}

// The volumes of tests/fixtures/fat-deltree.sh (FAT32 with a folder of 150 files removed with
// mdeltree, clusters of 2 and 4 sectors; FAT16 with a removed file whose cluster was taken)
// with their manifests; empty with why set.
struct deltreeimage {
  fatimage img;
  std::vector<manifestline> files;
};
inline std::vector<deltreeimage> deltreefixtures(std::string& why) {
  std::vector<deltreeimage> v;
  const std::string dir = buildfixtures("fat-deltree.sh", why);
  if (dir.empty()) return v;
  for (const int spc : {2, 4, 0}) {
    deltreeimage d;
    d.img.name = spc ? "deltree-s" + std::to_string(spc) + ".img" : "deltree-f16.img";
    d.img.path = dir + "/" + d.img.name;
    d.img.type = spc ? kFat32 : kFat16;
    d.img.cluster = uint32_t(512 * (spc ? spc : 2));
    std::istringstream in(run("cat " + dir + "/fat-deltree.tsv"));
    for (std::string line; std::getline(in, line);) {
      const auto f = splittabs(line);
      if (f.size() >= 5 && f[0] == d.img.name)
        d.files.push_back({f[0], f[1], std::stoull(f[2]), f[3], f[4], ""});
    }
    v.push_back(std::move(d));
  }
  return v;
}

// The numbered fields of fsstat (dump.exfat for exFAT, whose fsstat does not finish on every
// volume): "name" and, for ranges, "name end".
inline std::map<std::string, int64_t> fsstatfields(const std::string& image, bool exfat) {
  std::map<std::string, int64_t> f;
  std::smatch m;
  if (exfat) {
    std::istringstream in(run("dump.exfat " + image + " 2>/dev/null"));
    static const std::regex field(R"(^([A-Za-z ()-]+?):\s+(\d+)\s*$)");
    for (std::string line; std::getline(in, line);)
      if (std::regex_match(line, m, field)) f[m[1]] = std::stoll(m[2]);
    return f;
  }
  std::istringstream in(run("fsstat " + image));
  static const std::regex range(R"(^\**\s*([A-Za-z0-9 ]+?):\s+(\d+)(\s*-\s*(\d+))?\s*$)");
  bool metadata = false;  // its "Root Directory" is an entry address, not a sector
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("FAT CONTENTS", 0) == 0) break;
    if (line.rfind("METADATA", 0) == 0) metadata = true;
    if (line.rfind("CONTENT", 0) == 0) metadata = false;
    if (!metadata && std::regex_match(line, m, range)) {
      f[m[1]] = std::stoll(m[2]);
      if (m[4].matched) f[std::string(m[1]) + " end"] = std::stoll(m[4]);
    }
  }
  return f;
}

// ---- Devices ----

// The image file as a device of its own sector size.
inline DevicePtr imagedevice(const std::string& path, uint32_t bps = 512) {
  devcfg::devcfg_reset();
  devinitparams p;
  std::u16string w(path.begin(), path.end());
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) return nullptr;
  if (bps != 512) {
    p.bps = bps;
    p.lbasize = p.filesize / bps;
    p.tailbytes = 0;
  }
  DevicePtr d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

inline std::vector<uint8_t> readat(const std::string& path, int64_t offset, size_t n) {
  std::vector<uint8_t> v(n, 0);
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return v;
  if (fseeko(f, offset, SEEK_SET) == 0) {
    const size_t got = fread(v.data(), 1, n, f);
    (void)got;
  }
  fclose(f);
  return v;
}

// ---- Parameters by hand ----

// The parameter record of the volume whose boot sector is given, computed here from the boot
// sector's fields (independently of the drivers), for a volume at start.
inline fat_initparams handparams(std::span<const uint8_t> b, int64_t start = 0) {
  fat_initparams p;
  p.volstart = start;
  if (bytes::eq(b, kXbName, "EXFAT   ")) {
    p.fattype = kExFat;
    p.bps = 1u << b[kXbSectorShift];
    p.spc = 1u << b[kXbClusterShift];
    p.reserved = bytes::le32(b, kXbFatOffset);
    p.nfats = b[kXbNumFats];
    p.spf = bytes::le32(b, kXbFatLength);
    p.rootcluster = bytes::le32(b, kXbRootCluster);
    p.totalsectors = int64_t(bytes::le64(b, kXbVolLength));
    p.firstdatasector = bytes::le32(b, kXbHeapOffset);
    p.clustercount = bytes::le32(b, kXbClusterCount);
    p.fatchoice = (p.nfats >= 2 && (bytes::le16(b, kXbFlags) & 1)) ? 1 : 0;
  } else {
    p.bps = bytes::le16(b, kFbBytesPerSector);
    p.spc = b[kFbSecPerClus];
    p.reserved = bytes::le16(b, kFbReserved);
    p.nfats = b[kFbNumFats];
    p.rootentries = bytes::le16(b, kFbRootEntries);
    p.totalsectors = bytes::le16(b, kFbTotal16) ? bytes::le16(b, kFbTotal16) : bytes::le32(b, kFbTotal32);
    p.spf = bytes::le16(b, kFbFatSize16) ? bytes::le16(b, kFbFatSize16) : bytes::le32(b, kFbFatSize32);
    p.firstdatasector = (p.rootentries * 32 + p.bps - 1) / p.bps + p.nfats * p.spf + p.reserved;
    p.clustercount = uint32_t((p.totalsectors - p.firstdatasector) / p.spc);
    p.fattype = p.clustercount < 4085 ? kFat12 : p.clustercount < 65525 ? kFat16 : kFat32;
    if (p.fattype == kFat32) p.rootcluster = bytes::le32(b, kFbRootCluster);
  }
  p.minsize = p.maxsize = p.totalsectors * p.bps;
  p.bootgrade = kTestGood;
  return p;
}

// ---- The Sleuth Kit ----

struct tskentry {
  uint64_t inode = 0;
  std::string path;
  bool dir = false, deleted = false;
};

// fls -r -p of the image (with deleted entries), without TSK's virtual files.
inline std::vector<tskentry> fls(const std::string& image, const std::string& extra = "") {
  std::vector<tskentry> v;
  std::istringstream in(run("timeout 60 fls -r -p " + extra + " " + image + " 2>/dev/null"));
  for (std::string line; std::getline(in, line);) {
    // "r/r * 15:\tpath"
    const size_t tab = line.find('\t'), colon = line.rfind(':', tab);
    if (tab == std::string::npos || colon == std::string::npos || line.size() < 4) continue;
    tskentry e;
    e.dir = line[0] == 'd';
    e.deleted = line.find(" * ") != std::string::npos && line.find(" * ") < colon;
    const size_t num = line.find_last_of(" ", colon);
    e.inode = std::stoull(line.substr(num + 1, colon - num - 1));
    e.path = line.substr(tab + 1);
    if (line[0] == 'v' || line[0] == 'V' || e.path.rfind("$", 0) == 0 ||
        e.path.find("(Volume Label Entry)") != std::string::npos)
      continue;
    v.push_back(e);
  }
  return v;
}

// The sectors istat lists for an entry (TSK's zero padding dropped).
inline std::vector<int64_t> istatsectors(const std::string& image, uint64_t inode) {
  std::vector<int64_t> v;
  std::istringstream in(run("timeout 60 istat " + image + " " + std::to_string(inode)));
  bool on = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Sectors:", 0) == 0) {
      on = true;
      continue;
    }
    if (!on) continue;
    std::istringstream ls(line);
    for (long long s; ls >> s;)
      if (s > 0) v.push_back(s);
  }
  return v;
}

inline std::vector<uint8_t> icat(const std::string& image, uint64_t inode, const std::string& opt = "") {
  std::string s = run("timeout 60 icat " + opt + " " + image + " " + std::to_string(inode));
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Where TSK's entry address lies on the image: addresses count 32-byte entries from the first
// sector after the FATs (the FAT12/16 root area, else the data area), starting at 3.
inline int64_t entryposition(const fat_initparams& p, uint64_t inode) {
  const int64_t first = p.fattype == kExFat ? p.firstdatasector : int64_t(p.reserved) + int64_t(p.nfats) * p.spf;
  return p.volstart + first * p.bps + int64_t(inode - 3) * 32;
}

}  // namespace vorn::test
