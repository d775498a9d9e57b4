// Test helpers of the NTFS parsers: hand-made FILE records, the real images of
// tests/fixtures/ntfs.sh with their manifest, a small MFT reader over an image file built from
// the parsers under test, and The Sleuth Kit as the oracle.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/testcmd.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsruns.h"

namespace vorn::test {

// ---- Hand-made records ----

// Builds a FILE record in memory (fixups not applied: the tails hold the data), attribute by
// attribute; `disk()` gives the record as it lies on disk.
class recbuilder {
 public:
  explicit recbuilder(uint32_t size = 1024, uint16_t usaofs = 48, uint32_t mftno = 0,
                      uint16_t flags = kFileInUse)
      : rec(size, 0) {
    bytes::putle32(rec, kFileMagic, kNtfsMagicFILE);
    bytes::putle16(rec, kFileUsaOffset, usaofs);
    count_ = uint16_t(size / 512 + 1);
    bytes::putle16(rec, kFileUsaCount, count_);
    bytes::putle16(rec, kFileSeqNo, 1);
    bytes::putle16(rec, kFileLinks, 1);
    pos = (usaofs + 2u * count_ + 7) & ~7u;
    bytes::putle16(rec, kFileAttrsOffset, uint16_t(pos));
    bytes::putle16(rec, kFileFlags, flags);
    bytes::putle32(rec, kFileBytesAlloc, size);
    if (usaofs >= 48) bytes::putle32(rec, kFileMftNo, mftno);
    end();
  }

  // Appends a resident attribute; returns its offset.
  size_t resident(uint32_t type, const std::vector<uint8_t>& value, std::u16string name = {},
                  uint16_t id = 0) {
    size_t at = pos;
    size_t nameofs = 24, valueofs = (nameofs + 2 * name.size() + 7) & ~size_t(7);
    size_t len = (valueofs + value.size() + 7) & ~size_t(7);
    room(len);
    bytes::putle32(rec, at + kAttrType, type);
    bytes::putle32(rec, at + kAttrLength, uint32_t(len));
    rec[at + kAttrNameLength] = uint8_t(name.size());
    bytes::putle16(rec, at + kAttrNameOffset, uint16_t(nameofs));
    bytes::putle16(rec, at + kAttrId, id);
    for (size_t i = 0; i < name.size(); i++) bytes::putle16(rec, at + nameofs + 2 * i, name[i]);
    bytes::putle32(rec, at + kAttrValueLength, uint32_t(value.size()));
    bytes::putle16(rec, at + kAttrValueOffset, uint16_t(valueofs));
    std::copy(value.begin(), value.end(), rec.begin() + at + valueofs);
    pos += len;
    end();
    return at;
  }

  // Appends a non-resident attribute with the given mapping pairs (terminator added).
  size_t nonresident(uint32_t type, int64_t start, int64_t last, std::vector<uint8_t> runs,
                     int64_t size, std::u16string name = {}, uint16_t flags = 0, uint16_t id = 0,
                     int64_t alloc = -1) {
    size_t at = pos;
    size_t header = (flags & kAttrFlagCompressed) ? 72 : 64;
    size_t runsofs = (header + 2 * name.size() + 7) & ~size_t(7);
    runs.push_back(0);
    size_t len = (runsofs + runs.size() + 7) & ~size_t(7);
    room(len);
    bytes::putle32(rec, at + kAttrType, type);
    bytes::putle32(rec, at + kAttrLength, uint32_t(len));
    rec[at + kAttrNonResident] = 1;
    rec[at + kAttrNameLength] = uint8_t(name.size());
    bytes::putle16(rec, at + kAttrNameOffset, uint16_t(header));
    bytes::putle16(rec, at + kAttrFlags, flags);
    bytes::putle16(rec, at + kAttrId, id);
    for (size_t i = 0; i < name.size(); i++) bytes::putle16(rec, at + header + 2 * i, name[i]);
    bytes::putle64(rec, at + kAttrStartVcn, uint64_t(start));
    bytes::putle64(rec, at + kAttrLastVcn, uint64_t(last));
    bytes::putle16(rec, at + kAttrRunsOffset, uint16_t(runsofs));
    bytes::putle64(rec, at + kAttrAllocSize, uint64_t(alloc >= 0 ? alloc : size));
    bytes::putle64(rec, at + kAttrDataSize, uint64_t(size));
    bytes::putle64(rec, at + kAttrInitSize, uint64_t(size));
    std::copy(runs.begin(), runs.end(), rec.begin() + at + runsofs);
    pos += len;
    end();
    return at;
  }

  // Writes the end mark and the bytes in use.
  void end() {
    bytes::putle32(rec, pos, kAttrEnd);
    bytes::putle32(rec, kFileBytesInUse, uint32_t(pos + 8));
  }

  // The record as written to disk: every sector tail replaced by the sequence number, the
  // original tails saved in the update sequence array.
  std::vector<uint8_t> disk(uint16_t seq = 0x0A0B) const {
    std::vector<uint8_t> d = rec;
    uint16_t usa = bytes::le16(d, kFileUsaOffset);
    bytes::putle16(d, usa, seq);
    for (uint32_t k = 1; k < count_ && k * 512 <= d.size(); k++) {
      bytes::putle16(d, usa + 2 * k, bytes::le16(d, k * 512 - 2));
      bytes::putle16(d, k * 512 - 2, seq);
    }
    return d;
  }

  std::vector<uint8_t> rec;
  size_t pos;  // where the next attribute goes

 private:
  void room(size_t len) const {
    if (pos + len + 8 > rec.size()) throw std::length_error("the attribute does not fit");
  }
  uint16_t count_;
};

inline std::vector<uint8_t> fnvalue(uint32_t parent, std::u16string name, uint8_t space = 1) {
  std::vector<uint8_t> v(0x42 + 2 * name.size(), 0);
  bytes::putle32(v, kFnParent, parent);
  bytes::putle16(v, kFnParent + 6, 1);
  v[kFnNameLength] = uint8_t(name.size());
  v[kFnNameSpace] = space;
  for (size_t i = 0; i < name.size(); i++) bytes::putle16(v, kFnName + 2 * i, name[i]);
  return v;
}

// ---- The fixture images ----

struct manifestline {
  std::string image, path;
  uint32_t mft = 0;
  uint64_t size = 0;
  std::string sha256, notes;
  bool has(const std::string& note) const {
    return ("," + notes + ",").find("," + note + ",") != std::string::npos;
  }
};

// Builds the images once per build folder (the script locks and stamps) and answers their
// folder, or empty with `why` set when they cannot be made here.
inline std::string ntfsimages(std::string& why) {
  static std::string dir, reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    std::string out = VORN_NTFS_IMAGES;
    int status = 0;
    std::string log =
        capture(std::string(VORN_TEST_FIXTURES) + "/ntfs.sh " + out + " 2>&1", &status);
    if (status == 0)
      dir = out;
    else
      reason = "tests/fixtures/ntfs.sh: " + (status == 77 ? log : "failed: " + log);
  }
  why = reason;
  return dir;
}

// The damaged copies of tests/fixtures/ntfs-damaged.sh in IMAGES/damaged, built once per build
// folder after the originals; IMAGES, or empty with why set when they cannot be made here.
inline std::string damagedimages(std::string& why) {
  const std::string dir = ntfsimages(why);
  if (dir.empty()) return dir;
  int status = 0;
  const std::string log = capture(std::string(VORN_TEST_FIXTURES) + "/ntfs-damaged.sh " + dir +
                                      " 2>&1",
                                  &status);
  if (status != 0) {
    why = "tests/fixtures/ntfs-damaged.sh: " + (status == 77 ? log : "failed: " + log);
    return "";
  }
  return dir;
}

inline std::vector<manifestline> ntfsmanifest(const std::string& dir) {
  std::vector<manifestline> lines;
  std::istringstream in(capture("cat " + dir + "/ntfs-manifest.tsv"));
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    while (f.size() < 6) f.push_back("");
    lines.push_back({f[0], f[1], uint32_t(std::stoul(f[2])), std::stoull(f[3]), f[4], f[5]});
  }
  return lines;
}

// An image file read with pread, and its MFT mapped through $MFT's own runs (decoded with the
// parsers under test).
class ntfsimage {
 public:
  explicit ntfsimage(const std::string& path) : path(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> boot = read(0, 512);
    sectorsize = bytes::le16(boot, 0x0B);
    clustersize = sectorsize * bytes::u8(boot, 0x0D);
    recsize = ntfs_boot_recsize(bytes::u8(boot, 0x40), clustersize);
    mftlcn = int64_t(bytes::le64(boot, 0x30));
    // Record 0 first through the boot sector's cluster, then every record through its runs.
    if (recsize == 0) return;
    std::vector<uint8_t> r0 = read(mftlcn * clustersize, recsize);
    logerror err;
    if (!ntfs_check_mft_record_ex(sectorsize, recsize, 0, 0, r0, err)) return;
    ntfs_attrcursor c(r0, recsize);
    for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c))
      if (a && a.type() == kAttrData && a.namelength() == 0) ntfs_getruns(a, mftruns);
  }
  ~ntfsimage() {
    if (fd_ >= 0) ::close(fd_);
  }
  ntfsimage(const ntfsimage&) = delete;
  ntfsimage& operator=(const ntfsimage&) = delete;

  bool ok() const { return fd_ >= 0 && recsize != 0 && !mftruns.empty(); }

  std::vector<uint8_t> read(int64_t offset, size_t n) const {
    std::vector<uint8_t> v(n, 0);
    if (fd_ >= 0 && n > 0) {
      ssize_t got = ::pread(fd_, v.data(), n, offset);
      (void)got;
    }
    return v;
  }

  // Bytes of an attribute's clusters by its runs: `n` bytes from byte `pos` of the attribute.
  std::vector<uint8_t> readruns(const std::vector<ntfs_maprun>& runs, int64_t pos, size_t n) const {
    std::vector<uint8_t> out(n, 0);
    for (const ntfs_maprun& r : runs) {
      int64_t rs = r.vcn * clustersize, re = (r.vcn + r.length) * clustersize;
      int64_t from = std::max<int64_t>(rs, pos), to = std::min<int64_t>(re, pos + int64_t(n));
      if (from >= to || r.lcn < 0) continue;
      std::vector<uint8_t> part = read(r.lcn * clustersize + (from - rs), size_t(to - from));
      std::copy(part.begin(), part.end(), out.begin() + (from - pos));
    }
    return out;
  }

  // MFT record n as read from disk (no fixups applied).
  std::vector<uint8_t> rawrecord(uint32_t n) const {
    return readruns(mftruns, int64_t(n) * recsize, recsize);
  }

  // MFT record n through the FILE-record check.
  std::vector<uint8_t> record(uint32_t n, bool* sound = nullptr, logerror* error = nullptr) const {
    std::vector<uint8_t> r = rawrecord(n);
    logerror err = 0;
    bool okay = ntfs_check_mft_record_ex(sectorsize, recsize, n, 0, r, err);
    if (sound) *sound = okay;
    if (error) *error = err;
    return r;
  }

  std::string path;
  uint32_t sectorsize = 0, clustersize = 0, recsize = 0;
  int64_t mftlcn = 0;
  std::vector<ntfs_maprun> mftruns;

 private:
  int fd_ = -1;
};

}  // namespace vorn::test
