// The partition list of a device: the tables found on it (MBR and extended boot records, GPT,
// Apple partition map, CD tracks), the partitions their entries describe, the free space
// between them, and the volumes whose boot sectors a file-system driver recognised. Items lie
// in one array and are referred to by index (-1 none; item 0 is the device root); a second
// array gives the display order, a pre-order walk of the table tree with children sorted by
// start. Found-volume records survive reloads; items link to them by index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/devcache_mod.h"
#include "devices/devioerr.h"
#include "partitions/parttest.h"

namespace vorn {

struct device;
struct TPopStatusRec;

// Entry kinds (`part_item::kind`).
constexpr uint8_t kPartRoot = 0;         // the whole device, no partition table found
constexpr uint8_t kPartPrimary = 1;      // an MBR entry at level 1
constexpr uint8_t kPartExtended = 2;     // the extended partition (entry and its first EBR)
constexpr uint8_t kPartLogical = 3;      // an entry under the extended partition
constexpr uint8_t kPartTable = 4;        // MBR at sector 0, an EBR, or a table found by a search
constexpr uint8_t kPartFree = 5;         // unallocated space between or inside tables
constexpr uint8_t kPartFreeEnd = 6;      // unallocated space at the end of the device
constexpr uint8_t kPartUnlinked = 7;     // entry under nothing known; volume no entry describes
constexpr uint8_t kPartCdTrack = 8;      // CD track or session
constexpr uint8_t kPartGpt = 9;          // GPT table
constexpr uint8_t kPartGptEntry = 10;    // GPT entry
constexpr uint8_t kPartApple = 11;       // Apple partition map
constexpr uint8_t kPartAppleEntry = 12;  // Apple map entry

// `fskind`: the file system an entry claims or a driver recognised; 1 to 7 are the `fsystem`
// codes of recognised file systems.
constexpr uint8_t kFsKindNone = 0;  // empty slot, table, GPT protective entry
constexpr uint8_t kFsFat = 1;
constexpr uint8_t kFsFat32 = 2;
constexpr uint8_t kFsNtfs = 3;
constexpr uint8_t kFsExfat = 4;
constexpr uint8_t kFsExt = 5;
constexpr uint8_t kFsHfs = 6;
constexpr uint8_t kFsRefs = 7;
constexpr uint8_t kFsKindOther = 8;    // a partition of another kind
constexpr uint8_t kFsKindMsFat = 9;    // FAT16-type MBR entry, file system not known yet
constexpr uint8_t kFsKindMsNtfs = 10;  // NTFS/exFAT-type MBR entry, file system not known yet
constexpr uint8_t kFsKindLinux = 11;
constexpr uint8_t kFsKindSwap = 12;
constexpr uint8_t kFsKindData = 13;  // EFI System or Microsoft basic data GPT type

// Partitioning schemes (`partitions_info::scheme`).
constexpr uint8_t kSchemeNone = 0;
constexpr uint8_t kSchemeFs = 1;  // a file system starts in sector 0
constexpr uint8_t kSchemeMbr = 2;
constexpr uint8_t kSchemeGpt = 3;     // GPT behind a protective MBR
constexpr uint8_t kSchemeHybrid = 4;  // GPT with a hybrid MBR
constexpr uint8_t kSchemeApple = 5;

// Entry schemes (`part_item::entryscheme`).
constexpr uint8_t kEntryNone = 0;
constexpr uint8_t kEntryMbr = 1;
constexpr uint8_t kEntryGpt = 2;
constexpr uint8_t kEntryApple = 3;

// Modification owners of the partition list, in the journal's range from kOwnerPartFirst; the
// owner of reads of tables and boot sectors is the journal's kOwnerPartTables (513).
constexpr int32_t kOwnerPartMan = 512;     // the partition manager's edits
constexpr int32_t kOwnerPartReload = 514;  // the reload's reads
constexpr int32_t kOwnerPartLabels = 515;  // label reads and parameter tests
static_assert(kOwnerPartMan == int32_t(kOwnerPartFirst) && kOwnerPartTables == 513);

// Items and found records grow in steps of this many.
constexpr int32_t kPartGrowStep = 64;
constexpr int kPartLabelMax = 32;  // label units, without the terminator

// The raw table entry behind an item: the MBR fields, or the GPT fields (Apple entries keep
// nothing here).
struct part_rawentry {
  uint8_t type = 0;  // MBR
  uint8_t bootind = 0;
  uint32_t count = 0;
  int64_t startlba = 0;  // absolute
  GUID uniqueguid{};     // GPT
  GUID typeguid{};
  uint64_t attributes = 0;
  char16_t name[37] = {};  // 36 units and a terminator
};

// One list entry. Which of the later groups of fields mean something depends on the kind.
struct part_item {
  uint8_t istable = 0;
  uint8_t kind = kPartRoot;
  int64_t start = 0;  // bytes from the device start
  int64_t size = 0;   // bytes
  int32_t level = 0;  // 0 root, 1 MBR entry, deeper below; 4 without a parent
  uint8_t scanned = 0;
  int64_t searchmargin = 0;
  // Table entry (meaningful when hasentry is set).
  uint8_t hasentry = 0;
  int32_t basepnum = -1;     // top-level partition above the entry
  int32_t parenttable = -1;  // table holding the entry
  int32_t entrynum = -1;     // slot in that table
  uint8_t active = 0;
  uint8_t fskind = kFsKindNone;
  int64_t entrypos = 0;  // byte position of the raw entry on the device
  uint8_t entryerror = 0;
  uint8_t starterror = 0;
  uint8_t enderror = 0;
  uint8_t entryscheme = kEntryNone;
  part_rawentry raw;
  // Tables (MBR tables and the root, GPT, Apple).
  uint32_t rootsectorsize = 0;  // root only
  uint8_t entrieserr = 0;       // some entry has errors
  uint8_t tableerr = 0;         // the table lies outside the usable range
  testtype tablegrade = kTestNone;
  int32_t child[4] = {-1, -1, -1, -1};  // MBR tables: item per slot
  uint8_t sloterrors = 0;               // bit n start error, bit 4+n end error in slot n
  // GPT table.
  testtype primarygrade = kTestNone;
  testtype backupgrade = kTestNone;
  int64_t primarylba = 0;
  int64_t backuplba = 0;
  int64_t firstusable = 0;
  int64_t lastusable = 0;
  GUID diskguid{};
  int64_t arraylba = 0;
  uint32_t entrycount = 0;
  uint32_t entrysize = 0;
  uint8_t entriescomplete = 0;  // the whole entry array was read
  // Apple map.
  uint8_t mapname[32] = {};
  int64_t mapend = 0;
  // Tables and volumes: the grade and position of a copy (backup table or boot copy).
  testtype copygrade = kTestNone;
  int64_t copypos = 0;  // bytes, 0 none
  // Partitions, free space and found volumes.
  uint8_t sourcekind = 0;  // the kind the item was created with
  int32_t fsystem = 0;     // recognised in its boot sector, 0 none
  int32_t bps = 0;         // bytes per sector of the volume
  int64_t volsize = 0;     // bytes, from the boot sector
  testtype startgrade = kTestNone;
  int64_t secondpos = 0;  // position given by the boot sector's hidden sectors
  char16_t label[kPartLabelMax + 1] = {};
  char16_t copylabel[kPartLabelMax + 1] = {};
  int32_t labellen = 0;  // above 0: label read
  int32_t copylabellen = 0;
  uint16_t letter = 0;
  uint8_t labelread = 0;
  int32_t foundrec = -1;  // linked found-volume record
};

// One found volume.
struct PartitionFoundInfo {
  uint8_t fsystem = 0;
  std::u16string title;  // empty: the file system's default title
  uint32_t bps = 0;
  testtype startgrade = kTestNone;  // grades confirmed by the latest table load
  testtype copygrade = kTestNone;
  int64_t start = 0;
  int64_t size = 0;
  int64_t copypos = 0;
  std::vector<uint8_t> params;  // private copy of the driver's parameter block; empty: none
  testtype foundstartgrade = kTestNone;  // grades the volume was found with
  testtype foundcopygrade = kTestNone;
  uint8_t linkedkind = kPartUnlinked;  // kind of the entry that describes the volume
  uint8_t linkedscheme = kEntryNone;
  uint8_t opened = 0;  // the application opened (or made current) the volume
  part_rawentry raw;   // the linked entry, kept across reloads
};

// Row kinds of the partitions view.
constexpr uint8_t kRowItem = 0;   // the item's own row
constexpr uint8_t kRowEntry = 1;  // its table-entry row
constexpr uint8_t kRowBoot = 2;   // its boot-sector row (a table: the table's sector); a bit
constexpr uint8_t kRowCopy = 4;   // its boot-copy row; a bit
constexpr int kIndicators = 5;

// One line of the partitions view, built from the view's snapshot of the items.
struct part_viewrow {
  int32_t item = -1;
  uint8_t kind = kRowItem;  // a compact view's extra boot row: bits 2 and 4 for the good grades
  uint8_t depth = 0;
  uint8_t current = 0;       // the item is the list's current item
  uint8_t currentshown = 0;  // the row shows the current volume
  uint8_t inuse = 0;
  uint8_t deleted = 0;
  std::u16string title;  // item 0: the scheme; a file system: its found record's; empty: none
  char16_t indicators[kIndicators + 2] = {};
  uint16_t states[kIndicators + 1] = {};  // 0 normal, 1 error, 2 confirmed, 3 dimmed
};

// Where the last entry or free space was placed under an anchor: the next one under the same
// anchor and level, starting no earlier, goes after it without a walk over the anchor's rows
// (an extended chain alternates between two anchors, so a few are kept).
struct part_inserthint {
  int32_t anchor = -1, level = 0, item = -1, pos = -1;
  int64_t start = 0;
  uint64_t used = 0;  // when it was last set: the oldest gives way
};
constexpr int kInsertHints = 4;

// The list proper.
struct partitions_info {
  // Logical geometry found in the MBR.
  int64_t cylinders = 0;
  uint16_t heads = 0;
  uint16_t sectors = 0;
  uint32_t geomsectorsize = 0;
  int64_t highestend = 0;  // sectors
  int32_t headcand[3] = {};
  uint8_t detected = 0;
  uint8_t usedendknown = 0;
  int64_t usedend = 0;
  uint8_t scheme = kSchemeNone;
  int64_t capacity = 0;  // bytes
  uint32_t sectorsize = 0;
  int64_t sectorcount = 0;
  uint32_t alignblock = 0;  // bytes
  part_item mbrslot[4];
  int32_t extpnum = -1;  // the extended partition
  uint8_t oldsearch = 0;
  int32_t bootleveldone = -1;
  int32_t bootlevelrequested = 0;
  // View state.
  int32_t viewmode = -1;
  uint8_t showtables = 0;
  uint8_t showdetails = 0;
  uint8_t manyfound = 0;
  // Items (their count is the list's item count) and display order, same length.
  std::vector<part_item> items;
  std::vector<int32_t> order;
  std::vector<PartitionFoundInfo> found;
  part_inserthint inserthint[kInsertHints];
  uint64_t hintclock = 0;
  int32_t curitem = -1;
  int32_t curfound = -1;
  // The view's snapshot of the items and its rows.
  std::vector<part_item> viewitems;
  std::vector<part_viewrow> viewrows;
  // GPT headers seen good in the view, and reloaded by the partition testing.
  uint8_t gptgoodprimary = 0;
  uint8_t gptgoodbackup = 0;
  uint8_t gptprimaryreloaded = 0;
  uint8_t gptbackupreloaded = 0;
  // Apply warnings.
  uint8_t warnlayout = 0;
  uint8_t warntables = 0;
  uint8_t warnsmallgap = 0;
  // The partition lock.
  int32_t lockowner = 0;
  uint8_t locked = 0;
  int32_t ownertables = kOwnerPartTables;
  int32_t ownerreload = kOwnerPartReload;
  int32_t ownerlabels = kOwnerPartLabels;
  int32_t ownerpartman = kOwnerPartMan;

  int32_t count() const { return int32_t(items.size()); }
  bool valid(int32_t i) const { return i >= 0 && i < count(); }
};

// The holder attached to a device.
struct disk_info {
  device* dev = nullptr;
  uint8_t tablesloaded = 0;
  uint8_t bootsloaded = 0;
  uint8_t readunchanged = 0;  // reads skip the journal's held changes
  partitions_info pinfo;
  uint32_t stamp[2] = {0xFFFFFFFF, 0xFFFFFFFF};  // write and cache change counters
};

// ---- The device's holder ----
// The holder attached to dev, nil when none.
disk_info* dev_diskinfo(const device* dev);
// Creates the holder, attaches it to dev and returns it; nil when memory runs out.
disk_info* _new_disk_info(device* dev);
// Frees the list's arrays and records; scheme, view mode and owner ids stay.
void clear_partitions_info(partitions_info& list);
// Detaches and frees dev's holder; nothing when there is none.
void clear_disk_info(device* dev);
// Frees the holder of the device in the variable, closes the device and clears the variable.
void close_device_ex(device*& dev);
bool ResetCurrentPartition(device* dev);

// ---- Growth ----
// Makes room for one more item (and order slot), growing both by 64; false when memory runs
// out.
bool part_reserveitem(partitions_info& list);
bool part_reservefound(partitions_info& list);

// ---- Predicates over one item ----
bool part_isFree(const part_item& p);
bool _part_isMBRTable(const part_item& p);
bool _part_isGPTable(const part_item& p);
bool part_isFileSystem(const part_item& p);
bool _part_hasMBREntry(const part_item& p);
bool _part_hasGPTEntry(const part_item& p);
int32_t partortable_getbasepnum(const part_item& p);
bool partortable_isused(const part_item& p);
bool part_hasentryerror(const part_item& p, bool which);
uint8_t _part_GetFSystem(const part_item& p);
bool part_hasfscopy(const part_item& p);
// The grade of a table and of its copy: for a GPT table those of its primary and backup header.
testtype part_tablegrade(const part_item& p);
testtype part_tablecopygrade(const part_item& p);
int64_t getpartitionsize(const part_item& p, int32_t source);
// Clears the table-entry fields of an item.
void part_clearentry(part_item& p);

int32_t partitionsinfo_getpnuminitparams(const partitions_info& list, int32_t item);
int32_t partitionsinfo_getinitparamspnum(const partitions_info& list, int32_t found);
void setentryerrors(partitions_info& list, int32_t item, bool starterror, bool enderror,
                    bool propagate);
uint32_t part_alignblocksize(const device* dev);
uint8_t _GetFSystem(uint8_t mbrtype);

// ---- Reading and journalling the partitioning ----
bool diskpart_modified(device* dev);
bool diskpart_undoenabled(device* dev);
// A read for the partition list: with done asked for, it stops at the first piece that fails
// and the error dialog offers "&Abort"; while the holder reads unchanged, the journal's held
// changes are left out.
devio_status diskpart_readdevofs(device* dev, void* buffer, uint32_t length, int32_t owner,
                                 TPopStatusRec* progress, uint32_t* done, int64_t offset);
devio_status diskpart_readdev(device* dev, void* buffer, int32_t owner, TPopStatusRec* progress,
                              int64_t sector);
// Reads 512 bytes of sector; true when the caller has to stop (the read failed or the device
// stands for a missing RAID member).
bool diskpart_readmbrsec(disk_info* holder, void* buffer, devio_status& status, int64_t sector);
// The four entries and the signature of an MBR or EBR (66 bytes at 446).
devio_status _readMBRend(disk_info* holder, void* buffer, TPopStatusRec* progress, int64_t sector);
// Journals length bytes at the start of sector as the partition manager's change; false when
// the journal did not take them (status says why).
bool diskpart_writembrsec(disk_info* holder, int64_t sector, uint16_t length, const void* data,
                          uint16_t changecode, devio_status& status);
// The label read for the volume that the parameter block describes; -1 when no item matches.
int32_t _GetFileSystemLabel(device* dev, testtype copygrade, testtype startgrade,
                            const void* params, char16_t* buffer, int32_t capacity);
// Volume letters do not exist on this system: nothing changes.
void dinfo_updatevolletters(disk_info* holder, bool update);

}  // namespace vorn
