// Apple partition map: the map item and its entries.
#include "partitions/partapple.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/device.h"
#include "foundation/bytes.h"
#include "partitions/partfound.h"
#include "partitions/partinsert.h"
#include "partitions/partlayout.h"

namespace vorn {

using namespace partlayout;

namespace {

// Bytes of map entries read in one request; a map this large is far beyond any real one, so
// real maps are read in one request while a hostile entry count cannot make a huge buffer.
constexpr uint64_t kAppleChunk = 4u << 20;

// The type field holds exactly this text, with its terminator.
bool typeis(std::span<const uint8_t> entry, const char* text) {
  const size_t n = std::strlen(text);
  // The length test leaves room for the terminator inside the field, and the zero after the text
  // stops a prefix from matching: "Apple_HFS" does not accept an entry of type "Apple_HFSX".
  return n < kApplePmTextBytes && bytes::eq(entry, kApplePmType, text) &&
         bytes::has(entry, kApplePmType + n, 1) && entry[kApplePmType + n] == 0;
}

// The NTFS and FAT types get the codes for a file system not known yet, since the text is only the
// entry's claim. Types not listed here still count as partitions of another kind.
uint8_t applefskind(std::span<const uint8_t> entry) {
  if (typeis(entry, "Apple_Free")) return kFsKindNone;
  if (typeis(entry, "Apple_HFS") || typeis(entry, "Apple_HFSX")) return kFsHfs;
  if (typeis(entry, "Windows_NTFS")) return kFsKindMsNtfs;
  if (typeis(entry, "DOS_FAT_32")) return kFsKindMsFat;
  return kFsKindOther;
}

}  // namespace

bool devpart_isApple(device* dev, std::span<uint8_t> buffer, uint32_t bytes,
                     TPopStatusRec* progress, bool& aborted) {
  const size_t S = dev->sectorsize;
  if (S == 0 || buffer.size() < 2 * S) return false;
  std::span<uint8_t> block = buffer.subspan(S, S);
  if (bytes < 2 * S) {
    if (diskpart_readdevofs(dev, block.data(), uint32_t(S), 0, progress, nullptr, int64_t(S)) ==
        kDevAborted)
      aborted = true;
  }
  return bytes::eq(block, 0, kApplePmSignature) && typeis(block, "Apple_partition_map");
}

int32_t partApple_InsertTable(disk_info* holder, testtype grade, int64_t size, int64_t start,
                              std::span<const uint8_t> firstentry) {
  partitions_info& list = holder->pinfo;
  int32_t map =
      InsertPartitionFoundInfo(list, kPartApple, 0, -1, false, 0, size, start, kTestNone, grade, 0);
  // Range and kind are checked before anything is written, so an item of another kind is left as
  // it was and the caller gets -1.
  if (!list.valid(map) || list.items[size_t(map)].kind != kPartApple) return -1;
  part_item& it = list.items[size_t(map)];
  part_clearentry(it);
  it.hasentry = 1;
  it.basepnum = 0;
  it.level = 1;
  it.parenttable = 0;
  it.entrynum = 0;
  it.entryscheme = kEntryNone;
  it.tablegrade = grade;
  std::memset(it.mapname, 0, sizeof it.mapname);
  // A first entry too short to hold the name leaves the zeros set above.
  if (bytes::has(firstentry, kApplePmName, sizeof it.mapname))
    std::memcpy(it.mapname, firstentry.data() + kApplePmName, sizeof it.mapname);
  // The end comes from the block count in the map's own entry, not from the size argument: with
  // 512-byte sectors, a map at byte 512 spanning 63 blocks ends at 512 + 32256 = 32768.
  it.mapend =
      part_addsat(start, part_mulsat(bytes::be32(firstentry, kApplePmBlockCount), list.sectorsize));
  return map;
}

int32_t partApple_Load(disk_info* holder, TPopStatusRec* progress, int64_t maplba, bool& aborted) {
  partitions_info& list = holder->pinfo;
  const int32_t owner = list.ownertables;
  auto read = [&](void* buf, uint32_t len, int64_t offset, uint32_t* done) {
    devio_status st = diskpart_readdevofs(holder->dev, buf, len, owner, progress, done, offset);
    if (st == kDevAborted) aborted = true;
    return st;
  };

  std::vector<uint8_t> ddm(kAppleBlockRead, 0);
  read(ddm.data(), kAppleBlockRead, 0, nullptr);
  int64_t mapsize = 0;
  const uint32_t blocksize = bytes::be16(ddm, kAppleDdmBlockSize);
  // The block size must be settled before any map offset is computed: with 2048-byte blocks, map
  // block 1 lies at byte 2048, not 512. A descriptor that fails this test leaves the list's sector
  // size alone and the map size at 0.
  if (bytes::eq(ddm, 0, kAppleDdmSignature) && bytes::ispow2(blocksize) && blocksize >= 512) {
    list.sectorsize = blocksize;
    list.sectorcount = list.capacity / blocksize;
    const int64_t blocks = bytes::be32(ddm, kAppleDdmBlockCount);
    // The size runs from the map to the device's last block: 1000 blocks with the map at block 1
    // give 999.
    mapsize = blocks > maplba ? blocks - maplba : 0;
  }
  const int64_t S = list.sectorsize;
  std::vector<uint8_t> first(kAppleBlockRead, 0);
  read(first.data(), kAppleBlockRead, part_mulsat(maplba, S), nullptr);
  const int32_t map = partApple_InsertTable(holder, kTestGood, part_mulsat(mapsize, S),
                                            part_mulsat(maplba, S), first);
  if (map < 0 || aborted) return map;

  int64_t count = bytes::be32(first, kApplePmEntryCount);
  // An oversized count lowers the grade but does not reject the map; entries up to the limit are
  // still loaded.
  if (count > kAppleMaxEntries) {
    list.items[size_t(map)].tablegrade = kTestPlausible;
    count = kAppleMaxEntries;
  }
  // The entries must lie on the device.
  const int64_t room = list.sectorcount - maplba;
  // Keeps the read offsets below the device's end: 100 sectors with the map at block 1 leave room
  // for 99 entries. A map at or past the end gives a count of 0 or less, which returns below.
  if (count > room) {
    list.items[size_t(map)].tablegrade = kTestPlausible;
    count = room;
  }
  // Entry 0 describes the map itself and is already in the list, so the loop starts at 1.
  if (count <= 1) return map;

  // With 512-byte blocks this is 8192 entries per read; the lower bound of 1 keeps the loop moving
  // if a block were larger than the chunk.
  const int64_t perchunk = std::max<int64_t>(1, int64_t(kAppleChunk) / S);
  std::vector<uint8_t> buf;
  for (int64_t k = 1; k < count && !aborted;) {
    const int64_t n = std::min(perchunk, count - k);
    buf.assign(size_t(n * S), 0);
    uint32_t done = 0;
    read(buf.data(), uint32_t(n * S), (maplba + k) * S, &done);
    // Only blocks that arrived in full are parsed: 1000 bytes at 512 per block count as one.
    const int64_t whole = std::min<int64_t>(n, done / S);
    for (int64_t j = 0; j < whole; j++, k++) {
      std::span<const uint8_t> entry(buf.data() + j * S, size_t(S));
      const uint8_t fskind = applefskind(entry);
      int32_t item =
          InsertPartitionEntryInfo(list, map, int32_t(k), bytes::be32(entry, kApplePmBlockCount),
                                   bytes::be32(entry, kApplePmFirstBlock), fskind, 0, 0, false);
      // A failed insert is reported through aborted, and the entries entered so far stay in the
      // list.
      if (item < 0) {
        aborted = true;
        return map;
      }
      // The item is looked up by index after the insert, because growing the array can move its
      // items.
      if (typeis(entry, "Apple_Free")) list.items[size_t(item)].kind = kPartFree;
    }
    if (whole < n) break;  // a short read ends the map
  }
  return map;
}

}  // namespace vorn
