// Loading a GUID partition table into the partition list: both header copies graded, the entry
// array of the better copy read and checked by CRC-32, its used entries listed with their
// errors. In table mode the table hangs under its protective MBR slot and headers are tested
// strictly; in search mode it is a found table and a damaged header does not stop recovery:
// the array is read where a default header puts it and entries of known types are listed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "partitions/diskinfo.h"

namespace vorn {

// One header copy during a load.
struct gpt_copyinfo {
  int64_t lba = 0;                                // where the header was read
  int32_t table = -1;                             // its GPT table item
  std::array<uint8_t, kGptHeaderBytes> header{};  // as read, or the default header
  testtype grade = kTestNone;
  uint8_t isprimary = 0;  // the header lies before its entry array
  testtype primarygrade = kTestNone;
  testtype backupgrade = kTestNone;
  int64_t primarypos = 0;  // bytes
  int64_t backuppos = 0;
  uint32_t bytesread = 0;  // of the entry array
  std::vector<uint8_t> array;
  uint32_t crc = 0;  // of the whole array buffer

  int64_t mylba() const;
  int64_t alternatelba() const;
  int64_t arraylba() const;
  uint32_t entrycount() const;
  uint32_t entrysize() const;
  int64_t firstusable() const;
  int64_t lastusable() const;
  uint32_t arraycrc() const;
};

// Table mode (parent the MBR root, slot its first 0xEE entry) or search mode (parent -1) with
// the header at lba. The GPT table item, -1 when none.
int32_t LoadGPT(disk_info* holder, int32_t parent, int32_t slot, int64_t lba,
                TPopStatusRec* progress, bool& aborted);
// Grades the header copy at lba and reads its entry array (unless the table's array is
// complete already).
void TestGPT(disk_info* holder, int32_t table, TPopStatusRec* progress, int64_t lba, bool& aborted,
             int32_t owner, bool searchmode, gpt_copyinfo& copy);
// Enters or fills the table item of copy r (and the other copy's grade); the table index or -1.
int32_t InsertGPTable(disk_info* holder, gpt_copyinfo& r, gpt_copyinfo* other);
// Lists the used entries of copy m's array.
void LoadGPTEntries(disk_info* holder, gpt_copyinfo& m, gpt_copyinfo* other, bool& aborted,
                    bool searchmode);

}  // namespace vorn
