// Change and rollback files ("DBKP"): writing the journal's blocks to a file, and loading a file
// back into the journal. A file is verified whole (layout, record bounds against the file and the
// device, data CRC) before any record enters the journal: a damaged file loads nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "devices/devcache_mod.h"
#include "devices/devmod.h"
#include "foundation/sysfunc.h"

namespace vorn {

struct device;
class TUIObjectCtrl;

// ---- The layout ----
constexpr uint32_t kDbkpHeaderSize = 40, kDbkpOldHeaderSize = 52, kDbkpRecordHeader = 32;
constexpr uint32_t kDbkpFixedRecord = 524;  // version 0 and headerless records
constexpr uint32_t kDbkpExtMin = 128, kDbkpExtMax = 1048576;
// Header fields (version 1).
constexpr size_t kDbkpMagic = 0, kDbkpVersion = 4, kDbkpDevSize = 8, kDbkpDescCrc = 16,
                 kDbkpFlags = 20, kDbkpSectorSize = 28, kDbkpRecords = 32, kDbkpDataCrc = 36;
// The extension of version 2, and the fields of the older version-1 header.
constexpr size_t kDbkpExtSize = 40, kDbkpExtCrc = 44;
constexpr size_t kDbkpOldFlags = 32, kDbkpOldSectorSize = 40, kDbkpOldRecords = 44,
                 kDbkpOldDataCrc = 48;
// Record header fields.
constexpr size_t kDbkpRecFlags = 0, kDbkpRecLength = 4, kDbkpRecOffset = 8;
// Fixed records: version 0 (sector at 4, 512 bytes at 12); headerless (sector at 0, four
// partition entries at 8 that go to offset 446 of a sector signed 55 AA).
constexpr size_t kDbkpV0Sector = 4, kDbkpV0Data = 12, kDbkpHlSector = 0, kDbkpHlEntries = 8;
constexpr size_t kDbkpHlEntryBytes = 64, kMbrEntriesAt = 446, kMbrSignatureAt = 510;
// Header flags and record flags.
constexpr uint32_t kDbkpChangeFile = 0x8, kDbkpHasDescCrc = 0x100;
constexpr uint32_t kDbkpRecModified = 0x3, kDbkpRecChange = 0x8, kDbkpRecReadError = 0x4;

enum class dbkp_layout : uint8_t { headerless, v0, oldv1, v1, v2 };

// What a verified file holds.
struct dbkp_info {
  dbkp_layout layout = dbkp_layout::v1;
  uint64_t devsize = 0;  // sectors; 0: not recorded
  uint32_t desccrc = 0;
  uint32_t flags = 0;
  uint32_t sectorsize = 0;
  uint32_t records = 0;
  uint32_t datacrc = 0;
  uint64_t datastart = 0;  // where the records begin
  bool crcchecked = false;  // false: the header records no data CRC (0), nothing to compare
};
// One record: device bytes [offset, offset + length) from file bytes at fileoffset.
struct dbkp_record {
  int64_t offset = 0;
  uint32_t length = 0;
  uint64_t fileoffset = 0;
  bool fixed = false;  // a headerless record: 64 entry bytes that make a whole sector
};

// The bytes of a file, read by position: false when fewer than n bytes are there.
class dbkp_source {
 public:
  virtual ~dbkp_source() = default;
  virtual uint64_t size() const = 0;
  virtual bool read(uint64_t offset, void* dest, size_t n) = 0;
};
class dbkp_memsource : public dbkp_source {
 public:
  explicit dbkp_memsource(std::span<const uint8_t> b) : b_(b) {}
  uint64_t size() const override { return b_.size(); }
  bool read(uint64_t offset, void* dest, size_t n) override;

 private:
  std::span<const uint8_t> b_;
};

enum class dbkp_error : uint8_t {
  none,
  read,        // too short, or a read failed
  magic,       // neither "DBKP" nor a headerless file
  version,
  sectorsize,  // another sector size than the device's
  norecords,
  extheader,   // the extended header's size or CRC
  record,      // a record of length 0, past the file's end, or outside the device
  crc,         // the data CRC differs
};
// The string id of the reason, for messages.
uint16_t dbkp_errortext(dbkp_error e);

// Verifies the whole file against a device of the sector size and size (sectors) and lists its
// records; nothing is listed unless the file is sound.
dbkp_error dbkp_verify(dbkp_source& src, uint32_t devsectorsize, uint64_t devsectors,
                       dbkp_info& info, std::vector<dbkp_record>& records);
// The data of one verified record (a headerless record's whole 512-byte sector).
bool dbkp_recorddata(dbkp_source& src, const dbkp_record& r, std::vector<uint8_t>& data);
// A version-1 header.
void dbkp_makeheader(uint8_t (&h)[kDbkpHeaderSize], uint64_t devsize, uint32_t flags,
                     uint32_t sectorsize, uint32_t records, uint32_t datacrc,
                     uint32_t desccrc = 0);
// The header of a file written for the device: its size and sector size, and its description
// CRC with flag 0x100 when one can be computed.
void dbkp_deviceheader(uint8_t (&h)[kDbkpHeaderSize], device* dev, uint32_t flags,
                       uint32_t records, uint32_t datacrc);

// ---- The journal's side ----
// The journal's blocks (modified ones, or those of an owner range), taken under the cache lock.
// Unless rollback, a modified block without current data asks 1549 ("Ignore all"); No gives
// none.
std::vector<modindex> devmod_modindexes(device* dev, TUIObjectCtrl* parent, int32_t& modcount,
                                        bool modifiedonly, uint32_t lowest, uint32_t highest,
                                        bool rollback, bool& refused);
// Writes a change file (current data) or a rollback file (device content) of the list (built
// when nil); the path is asked with the caption. True when the file was written completely.
// (Loading: `diskserv_loadmodified`, devmod.h.)
bool diskserv_modbackup(device* dev, TUIObjectCtrl* parent, TextArg caption, bool rollback,
                        const std::vector<modindex>* list, bool modifiedonly, uint32_t lowest,
                        uint32_t highest);
// The path of the last file written or loaded (for the next dialog).
const std::u16string& diskserv_lastpath();

// ---- Starting the I/O recording ----
// Creates the file at path, writes its header (0 records) and starts recording every run of
// sectors the device reads into it (`device_dumpstart`); completed by `device_dumpcomplete`.
// "Could not create" is shown only with a parent. False also while a recording runs.
bool device_dumpstartpath(TUIObjectCtrl* parent, device* dev, const char16_t* path);
// Asks for the file ("dump.dat", or path when given) until the recording starts or the user
// cancels.
bool device_dumpstartdlg(TUIObjectCtrl* parent, device* dev, const char16_t* path);

}  // namespace vorn
