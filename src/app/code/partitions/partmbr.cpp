// The walk of one MBR slot: the entry under the root and, for the extended partition, its chain
// of extended boot records. A link to a place that already holds a table is never followed, so
// a chain cannot loop; a chain longer than kEbrChainMax links is cut and marked.
#include <unordered_set>

#include "devices/device.h"
#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "partitions/partdetect.h"
#include "partitions/partfound.h"
#include "partitions/partinsert.h"
#include "partitions/partlayout.h"

namespace vorn {

using namespace partlayout;

namespace {

// Enters one MBR slot into the list's items and, for an extended partition, the entries of the
// tables chained behind it. LoadPartitionsTablesInfo compares the slot with the device size,
// inserts it under item 0, copies its error marks and decides whether walkchain may run. The walk
// reads one table per round, inserts its entries under that table's item and moves on through the
// first usable link. The slot in mbrslot must be filled in beforehand.
bool isextended(uint8_t type) { return type == kTypeExtended || type == kTypeExtendedLba; }

// The byte positions of the MBR tables listed so far: a link to one of them is not followed.
std::unordered_set<int64_t> tablestarts(const partitions_info& list) {
  std::unordered_set<int64_t> s;
  for (const part_item& it : list.items)
    if (_part_isMBRTable(it)) s.insert(it.start);
  return s;
}

// One entry of an EBR.
struct ebrentry {
  uint8_t type, bootind;
  int64_t rel, count;  // sectors; rel relative to the extended partition (links) or the EBR
};
ebrentry readentry(std::span<const uint8_t> end66, int k) {
  auto e = end66.subspan(kMbrEntrySize * size_t(k), kMbrEntrySize);
  return {bytes::u8(e, kMbrType), bytes::u8(e, kMbrBoot), int64_t(bytes::le32(e, kMbrStartLba)),
          int64_t(bytes::le32(e, kMbrCount))};
}

// Marks slot k of a table in one byte: bits 0 to 3 are start errors, bits 4 to 7 end errors. An
// end error in slot 2 sets 1 << 6, which is 0x40, so k must stay within 0 to 3.
void slotbit(part_item& table, int k, bool end) {
  table.sloterrors |= uint8_t(1u << (end ? 4 + k : k));
  table.entrieserr = 1;
}

// Walks the chain of EBRs that starts at the extended partition head.
void walkchain(disk_info* holder, int32_t head, int32_t slot, TPopStatusRec* progress,
               bool& aborted) {
  partitions_info& list = holder->pinfo;
  const int64_t S = list.sectorsize, N = list.sectorcount;
  const int64_t extlba = list.items[size_t(head)].raw.startlba;
  const int64_t extcount = list.items[size_t(head)].raw.count;
  if (extlba < 1 || extlba > N - 1) {
    list.items[size_t(head)].tableerr = 1;
    list.items[size_t(head)].tablegrade = kTestInvalid;
    return;
  }
  std::unordered_set<int64_t> tables = tablestarts(list);
  int32_t current = head;
  // offset is counted from the extended partition, and region is the length the current table may
  // use. With the partition at sector 2048, a link of 1000 leads to the table at 3048, and a
  // logical of 63 in it starts at 3111.
  int64_t offset = 0, region = extcount;
  for (int32_t links = 0;; links++) {
    // Zeroed in each round, so a read that delivers nothing fails the signature test below instead
    // of showing the previous table again.
    uint8_t buf[kMbrBytes - kMbrEntries] = {};
    if (_readMBRend(holder, buf, progress, extlba + offset) == kDevAborted) aborted = true;
    const std::span<const uint8_t> end66(buf, sizeof buf);
    if (bytes::le16(end66, kMbrSignature - kMbrEntries) != kMbrSignatureValue) {
      list.items[size_t(current)].tableerr = 1;
      list.items[size_t(current)].tablegrade = kTestInvalid;
      return;
    }
    list.items[size_t(current)].tablegrade = kTestGood;
    const int64_t curlba = extlba + offset;
    int32_t logicals = 0, next = -1;
    int64_t nextrel = 0, nextcount = 0;
    for (int k = 0; k < kMbrSlots; k++) {
      const ebrentry e = readentry(end66, k);
      if (e.type == 0) continue;
      if (!isextended(e.type)) {
        logicals++;
        bool err = false;
        {
          part_item& cur = list.items[size_t(current)];
          // With region 1000 and a start of 63, 937 sectors remain, so a count of 940 is an end
          // error. The entry is inserted all the same.
          if (curlba + e.rel >= extlba + extcount || e.rel >= region) {
            slotbit(cur, k, false);
            err = true;
          } else if (e.count > region - e.rel) {
            slotbit(cur, k, true);
            err = true;
          }
        }
        const int32_t it =
            InsertPartitionEntryInfo(list, current, k, e.count, e.rel, 0, e.type, e.bootind, true);
        if (it < 0) {
          list.items[size_t(current)].entrieserr = 1;
          return;
        }
        // Fetched by index after the insertion, because the list may have grown and an earlier
        // reference may no longer hold.
        part_item& p = list.items[size_t(it)];
        const uint8_t bits = list.items[size_t(current)].sloterrors;
        p.entryerror = err;
        p.starterror = (bits >> k) & 1;
        p.enderror = (bits >> (4 + k)) & 1;
        continue;
      }
      // A link to the next EBR, its start relative to the extended partition.
      bool starterr = false, enderr = false;
      // A start of 0 would lead back to the first table. An overlong link also marks the extended
      // partition and its MBR slot, but that alone does not stop the walk: with extcount 1000, a
      // link at 600 with 500 sectors overruns the 400 left.
      if (e.rel == 0 || e.rel >= extcount) {
        starterr = true;
      } else if (e.count > extcount - e.rel) {
        enderr = true;
        list.mbrslot[slot].enderror = 1;
        list.items[size_t(head)].enderror = 1;
      }
      const int64_t at = part_mulsat(extlba + e.rel, S);
      const bool bad = extlba + e.rel >= N || e.rel == 0 || tables.count(at) != 0;
      const int32_t it =
          InsertPartitionEntryInfo(list, current, k, e.count, e.rel, 0, e.type, e.bootind, true);
      part_item& cur = list.items[size_t(current)];
      if (starterr || enderr) slotbit(cur, k, enderr && !starterr);
      if (it < 0) {
        cur.entrieserr = 1;
        continue;
      }
      part_item& link = list.items[size_t(it)];
      if (starterr || enderr) {
        link.entryerror = 1;
        link.starterror = starterr;
        link.enderror = enderr;
      }
      // links counts the links already followed, so at most kEbrChainMax tables are read, the
      // first included.
      if (bad || links + 1 >= kEbrChainMax) {
        // Already a table there (a loop), outside the device, or one link too many.
        slotbit(cur, k, false);
        link.tablegrade = kTestInvalid;
        link.entryerror = link.starterror = 1;
      } else if (next >= 0) {
        // Only the first usable link of a table is followed; a second one is listed with an error.
        slotbit(cur, k, false);
        link.entrieserr = 1;
      } else {
        next = it;
        nextrel = e.rel;
        nextcount = e.count;
      }
    }
    // The first table may hold no logical, but each later one is expected to describe exactly one.
    if (current != head && logicals != 1) list.items[size_t(current)].entrieserr = 1;
    if (next < 0) return;
    if (progress && devpopstatus_getbreak(holder->dev, progress)) aborted = true;
    if (aborted) return;
    // Remembered before moving on, so that a later link back to this table is refused.
    tables.insert(list.items[size_t(next)].start);
    current = next;
    offset = nextrel;
    region = nextcount;
  }
}

}  // namespace

int32_t LoadPartitionsTablesInfo(disk_info* holder, int32_t k, TPopStatusRec* progress,
                                 bool& aborted) {
  partitions_info& list = holder->pinfo;
  if (k < 0 || k >= kMbrSlots || list.count() == 0) return -1;
  const int64_t N = list.sectorcount, S = list.sectorsize;
  part_item& s = list.mbrslot[k];
  const uint8_t type = s.raw.type;
  const int64_t start = s.raw.startlba, count = s.raw.count;
  {
    part_item& root = list.items[0];
    if (start >= N) {
      s.entryerror = s.starterror = s.enderror = 1;
      slotbit(root, k, false);
    } else if (start + count > N) {
      s.entryerror = s.enderror = 1;
      slotbit(root, k, true);
    }
  }
  bool tablethere = false;
  // Looked up before the insertion, so the answer cannot come from this entry itself.
  if (isextended(type) && list.extpnum >= 0)
    tablethere = SearchPartitionFoundInfo(list, kPartTable, 0, false, 0, 0, part_mulsat(start, S),
                                          kTestNone, kTestNone, 0) >= 0;
  const int32_t item =
      InsertPartitionEntryInfo(list, 0, k, count, start, 0, type, s.raw.bootind, true);
  if (item < 0) return -1;
  {
    part_item& it = list.items[size_t(item)];
    it.entryerror = s.entryerror;
    it.starterror = s.starterror;
    it.enderror = s.enderror;
    s = it;
  }
  if (!isextended(type)) return item;
  part_item& it = list.items[size_t(item)];
  const bool chain = it.kind == kPartTable && list.scheme == kSchemeMbr;
  // The first extended partition becomes the main one. A further one is marked as an error, but
  // its chain is still walked unless a table was already found at its start.
  if (list.extpnum < 0 && chain) {
    list.extpnum = item;
    it.kind = s.kind = kPartExtended;
  } else {
    it.entryerror = s.entryerror = 1;
    s.basepnum = -1;
    list.items[0].entrieserr = 1;
    if (!chain) return item;
    if (tablethere) {
      it.tablegrade = kTestInvalid;
      return item;
    }
  }
  walkchain(holder, item, k, progress, aborted);
  return item;
}

}  // namespace vorn
