// Probes for lost boot sectors and tables: single sectors at chosen positions read and
// recognised as boot sectors, boot copies or MBR-style tables, and what is recognised entered
// in the partition list as found volumes (kind 7) and found tables (kind 4).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "devices/devioerr.h"
#include "partitions/diskinfo.h"

namespace vorn {

// What a search did, for tests: every probe call (position and flags), every sector a probe
// read (with the owner it read as), every range scan, and every NTFS parameter variant tried.
struct partsearchtrace {
  struct probe {
    int64_t position;
    uint32_t flags;
  };
  struct read {
    int64_t position;
    int32_t owner;
  };
  struct scan {
    int64_t first, otherend;
  };
  struct ntfsattempt {
    int64_t start;
    int variant;
    int64_t mftcluster, mirrcluster;
  };
  std::vector<probe> probes;
  std::vector<read> reads;
  std::vector<scan> scans;
  std::vector<ntfsattempt> ntfs;
};

// What the probes, scans and tests of one boot search share: the list's holder, a read buffer
// (a multiple of 512 bytes), the progress record (may be nil) and the aborted flag.
struct partsearch {
  disk_info* holder;
  std::span<uint8_t> buf;
  TPopStatusRec* progress;
  bool& aborted;
  partsearchtrace* trace = nullptr;
  int32_t percent = -1;  // the progress shown with each probe; -1 none (a search of unknown end)
};

// Bits of TestStartBoots.
constexpr uint32_t kProbeTable = 0x1;  // the sector at the position as a table
// FAT, NTFS, ReFS, exFAT at the position; ext, HFS+ 1,024 bytes after it.
constexpr uint32_t kProbeStarts = 0x4;
constexpr uint32_t kProbeFatCopies = 0x8;     // FAT copies 6 sectors after
constexpr uint32_t kProbeExfatCopies = 0x10;  // exFAT copies 12 sectors after
constexpr uint32_t kProbeExtCopies = 0x20;    // ext copies 64 to 384 MiB after
constexpr uint32_t kProbeNtfsCopies = 0x40;   // NTFS or ReFS copies one sector before
constexpr uint32_t kProbeNtfsAtCopy = 0x80;   // the same, before the copy position
constexpr uint32_t kProbeHfsCopy = 0x100;     // the HFS+ alternate header 1,024 bytes before
// Ext copies when nothing was found at or after the position.
constexpr uint32_t kProbeExtIfNone = 0x200;
// Read owners: 513 (tables) or 514 (the reload) in place of the lock owner.
constexpr uint32_t kProbeTableOwner = 0x1000;
constexpr uint32_t kProbeStartOwner = 0x2000;
constexpr uint32_t kProbeSuperOwner = 0x4000;
constexpr uint32_t kProbeFatOwner = 0x8000;
constexpr uint32_t kProbeExfatOwner = 0x10000;
constexpr uint32_t kProbeExtOwner = 0x20000;
constexpr uint32_t kProbeCopyOwner = 0x80000;

// The probe dispatcher: tests the candidates around position that the flag bits select. kind
// is the file system a known copy at copypos belongs to (0 none); copydist is the volume's
// sector size used for copy distances (0 none).
void TestStartBoots(partsearch& s, int64_t copydist, int32_t kind, int64_t position,
                    int64_t copypos, uint32_t flags);
// Recognises the 512 bytes read at position as a boot sector (asstart) and/or a boot copy
// (ascopy) of file system kind, and finds or inserts the volume. The item, or -1.
int32_t fstestboot(partsearch& s, int32_t kind, bool asstart, int64_t position, bool ascopy,
                   std::span<const uint8_t> buffer, devio_status status);
// NTFS, else ReFS; as a copy exactly when not as a start.
int32_t test_ntfs_refs_boot(partsearch& s, bool asstart, std::span<const uint8_t> buffer,
                            int64_t position, devio_status status);
// A good item already listed for a volume (bytes per sector 0: any), -1 when none.
int32_t SearchPartitionByBootSec(partitions_info& list, int32_t kind, uint32_t bps, int64_t start,
                                 int64_t size, int64_t copypos);
// The file-system item whose boot copy lies at copypos, good ones first; -1 when none.
int32_t SearchPartitionByBootCopy(const partitions_info& list, int32_t kind, uint32_t bps,
                                  testtype startgrade, testtype copygrade, int64_t copypos);
// Inserts an NTFS volume from one boot sector (a start or a copy reading), trying parameter
// variants and, for a copy, candidate starts on geometry and alignment boundaries.
int32_t ntfs_insert_foundinfo(partsearch& s, bool isstart, std::span<const uint8_t> buffer,
                              testtype startgrade, testtype copygrade, int64_t volstart,
                              int64_t size, int64_t copypos, int64_t hiddenpos);
// The found NTFS record, starting up to 1 MiB before the candidate, whose volume this boot copy
// belongs to; -1 when none.
int32_t ntfsInitparamsSearchByCopy(const partitions_info& list, std::span<const uint8_t> buffer,
                                   testtype startgrade, int64_t candidate, int64_t copypos,
                                   testtype copygrade);
// Tests a sector as an MBR-style table (item: the table item tested, or -1 for a found one;
// copypos 0: the buffer is the table itself) and lists its entries. The table's item, or -1.
int32_t _testMBRparttable(partitions_info& list, int32_t item, std::span<const uint8_t> buffer,
                          int64_t tablepos, int64_t copypos);
// The kind of item an MBR entry type describes: 4 extended, 9 GPT, 0 none, else 7.
uint8_t MBRSysID_to_parttype(uint8_t type);
// "Partition searching...  #number  LBA: sector" in the progress record (when there is one),
// with the percentage done (-1: none shown).
void part_showsearching(TPopStatusRec* progress, int32_t number, int64_t sector,
                        int32_t percent = -1);
// "Partition searching..." with the number of found volumes and the position's sector.
void part_testbootsupdatestatus(const partitions_info& list, TPopStatusRec* progress,
                                int64_t position, int32_t percent = -1);

}  // namespace vorn
