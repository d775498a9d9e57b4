// The entry record (one form for FAT short entries and converted exFAT entry sets) and the FAT
// file object, the object data of a file or directory opened on a FAT or exFAT volume.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/bytes.h"
#include "volumes/runs.h"
#include "volumes/tvolume.h"

namespace vorn {

// `fat_entryrec`: 56 bytes; the first 32 follow the FAT short-entry layout.
constexpr size_t kErValidSize = 32;   // u64
constexpr size_t kErDataLength = 40;  // u64
constexpr size_t kErNoFatChain = 48;  // u8
constexpr size_t kErExFat = 49;       // u8: converted from an exFAT File entry
constexpr size_t kErAccessTime = 50;  // u16
constexpr size_t kErWrite10ms = 52;   // u8
constexpr size_t kErCreateUtc = 53, kErWriteUtc = 54, kErAccessUtc = 55;
constexpr size_t kEntryRecSize = 56;

struct fat_entryrec {
  uint8_t b[kEntryRecSize] = {};

  std::span<uint8_t> bytes() { return b; }
  std::span<const uint8_t> bytes() const { return b; }
  std::span<const uint8_t> shortentry() const { return std::span<const uint8_t>(b, 32); }
  uint8_t attr() const { return b[11]; }
  bool isdir() const { return b[11] & 0x10; }
  uint32_t cluster() const {
    return (uint32_t(bytes::le16(bytes(), 20)) << 16) | bytes::le16(bytes(), 26);
  }
  void setcluster(uint32_t c) {
    bytes::putle16(bytes(), 20, uint16_t(c >> 16));
    bytes::putle16(bytes(), 26, uint16_t(c));
  }
  uint32_t size32() const { return bytes::le32(bytes(), 28); }
  uint64_t validsize() const { return bytes::le64(bytes(), kErValidSize); }
  uint64_t datalength() const { return bytes::le64(bytes(), kErDataLength); }
  void setsizes(uint64_t valid, uint64_t length) {
    bytes::putle64(bytes(), kErValidSize, valid);
    bytes::putle64(bytes(), kErDataLength, length);
  }
  bool nofatchain() const { return b[kErNoFatChain] != 0; }
  bool removed() const { return b[0] == 0xE5; }
};

// Item flags of the panel (extended item flags).
constexpr uint32_t kItemRemoved = 0x10, kItemFound = 0x20, kItemInRemoved = 0x100;
constexpr uint32_t kFatNameUnits = 262;

struct fat_fileobj : objdata {
  uint32_t cluster = 0;  // 0xFFFFFFFF unusable; 0 the root directory
  uint32_t itemflags = 0;
  int32_t entryindex = -1;
  fat_entryrec entry;
  int32_t readstatus = 0;
  char16_t longname[kFatNameUnits] = {};
  int32_t namelen = 0;
  int32_t parentcluster = -1;  // 0: the root
  int64_t parentsize = 0;
  uint8_t parentnofat = 0;
  uint32_t parentflags = 0;
  uint8_t isdir = 0;
  uint8_t isvirtual = 0;
  // A deleted file whose first cluster was chosen among several possible ones without
  // evidence: every read of it says so (damaged).
  uint8_t placeguessed = 0;
  // An exFAT entry set that fails its checksum: its cluster and sizes are not sure, so every
  // read of the file says so (damaged).
  uint8_t setfailed = 0;
  runs runlist;
  // records (sectors) of the object's data: objdata::records

  fat_fileobj() = default;
  // Copies share nothing: the run list is copied (empty when memory is short).
  fat_fileobj(const fat_fileobj& o);
  fat_fileobj& operator=(const fat_fileobj&) = delete;
  ~fat_fileobj() override;
};

}  // namespace vorn
