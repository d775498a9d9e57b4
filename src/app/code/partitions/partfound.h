// Found volumes: matching a volume that a boot-sector test, a search, a device scan or the
// application's "open volume" reports against the items already listed and against the
// found-volume records, so that one volume is listed once, linked to the entry that describes
// it, with the best grades seen so far. A record keeps a private copy of the driver's parameter
// block of its volume, compared through the driver.
#pragma once

#include <cstdint>

#include "partitions/diskinfo.h"

namespace vorn {

// ---- Comparisons ----
bool fsystem2_corresponds(int32_t a, int32_t b);
// The same file system, or a kind an entry claims and a file system that fits it.
bool fsystems_corresponds(int32_t a, int32_t b);
bool _part_fsystemcorresponds(const part_item& item, int32_t fs);
bool part_bootsizesequal(int64_t a, int64_t b);
bool part_entrybootsizecorr(int64_t volume, int64_t entry);
bool part_sizefit(const part_item& item, int64_t size);
bool part_comparefs(const partitions_info& list, const part_item& item, int32_t fs, bool checksize,
                    int64_t size, int64_t start, testtype copygrade, testtype startgrade,
                    uint32_t bps);
bool part_initparcomparefs(const PartitionFoundInfo& rec, int32_t fs, testtype startgrade,
                           bool checksize, int64_t size, int64_t start, testtype copygrade);

// ---- Matching and inserting in the list ----
// The item that already describes a volume or table of kind (7 volume, 4, 9, 11 tables)
// starting at start; updates the grades and sizes of what it takes. -1 when none.
int32_t SearchPartitionFoundInfo(partitions_info& list, uint8_t kind, int32_t fs, bool hasparams,
                                 int64_t copypos, int64_t size, int64_t start, testtype copygrade,
                                 testtype startgrade, uint32_t bps);
// The item of a found volume or table (kinds 7, 4, 9, 11, 8): a matching item, or a new one at
// level 4. found links a volume to its record (-1: none). -1 when it cannot be inserted.
int32_t InsertPartitionFoundInfo(partitions_info& list, uint8_t kind, int32_t fs, int32_t found,
                                 bool hasparams, int64_t copypos, int64_t size, int64_t start,
                                 testtype copygrade, testtype startgrade, uint32_t bps);

// ---- Found-volume records of a device ----
// What a finder knows of one volume.
struct part_volumedesc {
  int32_t fsystem = 0;
  const char16_t* title = nullptr;  // nil: the file system's default title
  uint32_t bps = 0;
  testtype startgrade = kTestNone;  // grades of the boot sector at the start and of its copy
  testtype copygrade = kTestNone;
  testtype foundstartgrade = kTestNone;  // grades the finder found it with
  testtype foundcopygrade = kTestNone;
  int64_t start = 0;  // bytes
  int64_t size = 0;
  int64_t copypos = 0;
  void* params = nullptr;  // the driver's parameter block; may be updated by the tests
  uint32_t paramlen = 0;
};

// Inserts or refreshes the volume's record and item in dev's list (created when missing):
// tests the volume through its driver when no record knows it yet, keeps the best grades,
// links the item to the record, makes it current on request and reads its label. The item's
// index, or -1 (nothing inserted, aborted before a test, or requiregood and no good grade).
int32_t InsertPartitionFoundInfoEx(device* dev, const part_volumedesc& v, int32_t found,
                                   bool makecurrent, bool requiregood, TPopStatusRec* progress,
                                   bool& aborted);
// The volume the application opens becomes the list's current one.
int32_t SetCurrentPartition(device* dev, const part_volumedesc& v);

// The record that holds this block, or whose block the driver finds to describe the same
// volume; -1 when none.
int32_t PartitionsInitParamsSearch(const partitions_info& list, int32_t fs, const void* block,
                                   testtype startgrade, testtype copygrade,
                                   testtype foundstartgrade, testtype foundcopygrade);
// As above with a block; without one, the first record without a block that describes a
// volume of that file system, start, size and grades.
int32_t PartitionsInitParamsSearchEx(const partitions_info& list, int32_t fs, testtype startgrade,
                                     const void* block, int64_t size, int64_t start,
                                     testtype foundcopygrade, testtype foundstartgrade,
                                     testtype copygrade);
// Hands a new size (issize) or a better grade with its position to the driver of fs.
void PartitionsInitParamsUpdate(int32_t fs, void* block, bool issize, testtype grade, int64_t value,
                                bool iscopy, bool isstart);

}  // namespace vorn
