// The drive-data record: how editors, viewers and tools address data. It names a device, a
// volume object on it and one object of that volume; the `drvdata_` routines dispatch to the
// volume with fixed answers when no volume is set. Edits of object bytes become blocks of the
// device's modification journal, sector run by sector run: nothing reaches the device before
// the user applies the journal.
//
// The record owns its object data and releases it through the volume's `clearobject`; copies
// are made with `_copy_drive_object` (a plain copy of the record would share the object data).
// The routines run on the user-interface thread.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/devioerr.h"
#include "volumes/logerror.h"

namespace vorn {

struct device;
struct objdata;
class tvolume;
class TUIObjectCtrl;

// Journal action kinds of the blocks the record puts into the journal.
constexpr uint16_t kModZeroFill = 0x301;
constexpr uint16_t kModPasteClip = 0x302;
constexpr uint16_t kModRecordEdit = 0x303;
constexpr uint16_t kModPasteFile = 0x304;

// The largest block the object clipboard takes.
constexpr int64_t kClipMaxBytes = 0x40000;

struct drvdata {
  device* dev = nullptr;
  tvolume* volume = nullptr;
  objdata* object = nullptr;  // owned; released through volume->clearobject
  int32_t editowner = 0;      // the journal owner, taken on the first edit
  uint8_t editmode = 0;       // kept for the journal's edit-action start
  // View state of the record viewers.
  int64_t currec = 0;
  uint32_t recofs = 0;
  uint32_t viewkind = 0;  // cleared whenever the object data is released
  uint32_t viewflags = 0;
  int32_t templatenum = -1;
  uint32_t viewextra = 0;
  uint8_t viewvars[32] = {};
};

// The process-wide clipboard of object bytes (not locked: user-interface thread only).
struct drvclipboard {
  std::vector<uint8_t> data;
  uint32_t size = 0;     // 0: empty
  uint32_t counter = 0;  // grows with every copy
};
extern drvclipboard drvdata_clipboard;

// The journal services the edit routines call: the device journal's by default. Tests install
// recorders here.
struct drvjournal {
  int32_t (*newmodowner)(device* dev);
  bool (*startingmodaction)(TUIObjectCtrl* parent, device* dev, int32_t owner, uint8_t& merged);
  bool (*startmodaction)(TUIObjectCtrl* parent, device* dev, int32_t owner, bool newaction, bool merged);
  devio_status (*modblock)(device* dev, uint32_t offset, const void* buffer, int64_t start,
                           uint64_t length, int32_t owner, uint16_t kind);
  void (*endmodaction)(device* dev, int32_t owner, bool close);
  void (*cancelmodaction)(device* dev, int32_t owner);
  bool (*modifiedbyowner)(device* dev, const int32_t* owner);
};
extern drvjournal drvdata_journal;
void drvdata_resetjournal();

// ---- Initialisation and release ----
// With usedefault the device's default volume (created on first use) and an object of all its
// sectors; otherwise the given volume and no object.
void _init_drive_object(drvdata& dd, device* dev, tvolume* volume, bool usedefault);
void _device_init_object(drvdata& dd, device* dev);
// dd shows a volume's sectors: records of recsize bytes from the device byte start, size bytes
// (records rounded up), titled "Volume sectors". The object before is released.
void _init_volsectors_object(drvdata& dd, tvolume* volume, uint32_t recsize, int64_t start,
                             int64_t size);
void _alldevicesectors(drvdata& dd, device* dev);
// The device's default volume, created when it has none.
tvolume* device_defvolume(device* dev);
// Destroys the device's default volume; whoever closes a device calls it first.
void close_device_defvolume(device* dev);
// dst becomes a copy of src with its own object data; false (dst untouched) without a source
// volume, false and dst cleared when the object data cannot be copied.
bool _copy_drive_object(drvdata& dst, const drvdata& src);
// Forgets the object data and the view kind without releasing them (handed to another owner).
void reset_drive_object(drvdata& dd);
void _clear_drive_object(drvdata& dd);

// ---- Queries ----
bool drvdata_issectorsdata(const drvdata& dd);
bool drvdata_isdevicesectors(const drvdata& dd);
bool drvdata_isfiledata(const drvdata& dd);
int drvdata_gettitle(const drvdata& dd, char16_t* buf, int max, bool emptywholedevice,
                     bool fordisplay);
int64_t drvdata_getsize64(const drvdata& dd, bool wholerecords);
int64_t drvdata_records_number(const drvdata& dd);
bool valid_drv_data_info(const drvdata& dd);
bool _drvdata_record_mapped(const drvdata& dd, uint32_t flags, int32_t owner, int64_t record);
int64_t _drvdata_record_position(const drvdata& dd, uint32_t offset, int64_t record);
void drvdata_position2record(const drvdata& dd, int64_t& record, uint32_t& offset,
                             int64_t position);
int64_t drvdata_record_disk_position(const drvdata& dd, int64_t position);
int64_t drvdata_disk_to_object_pos(const drvdata& dd, int64_t devposition);
bool drvdata_record_size_fixed(const drvdata& dd);
uint32_t _drvdata_record_size(const drvdata& dd, int64_t record);
void drvdata_recordbody(const drvdata& dd, uint32_t recsize, uint32_t& bodyoffset,
                        bool& hasbody, uint32_t& bodylength, int64_t record);
logerror drvdata_read_record(const drvdata& dd, void* buffer, uint32_t size, int32_t owner,
                             uint8_t spare, uint32_t flags, uint32_t& bytes, uint32_t& dataoffset,
                             int64_t record);
logerror read_disk_data(const drvdata& dd, uint32_t count, void* buffer, int32_t owner,
                        uint32_t& done, uint32_t flags, int64_t position);
bool _drvdata_israw(const drvdata& dd);
uint32_t _drvdata_rawswitches(const drvdata& dd);
bool _drvdata_rawswitch(drvdata& dd, uint32_t sw);

// ---- Editing ----
bool drvdata_modified(const drvdata& dd);
bool drvdata_seteditmode(TUIObjectCtrl* window, drvdata& dd);
// Puts length bytes at an object position into the journal, one block per run of sectors that
// are contiguous on the device; on a failure the action is cancelled and the user told.
bool _drvdata_putmodblock(TUIObjectCtrl* window, drvdata& dd, const uint8_t* bytes, bool newaction,
                          uint16_t kind, int64_t length, int64_t position);
void drvdata_fillzeroblock(TUIObjectCtrl* window, drvdata& dd, int64_t start, int64_t end);
void drvdata_pasteclipbuf(TUIObjectCtrl* window, drvdata& dd, int64_t position);
void drvdata_copyblock(TUIObjectCtrl* window, drvdata& dd, int32_t owner, bool diskview, int64_t start,
                       int64_t end);

}  // namespace vorn
