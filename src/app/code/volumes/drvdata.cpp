// Drive-data records: initialisation, release and the dispatchers to the volume.
#include "volumes/drvdata.h"

#include <algorithm>
#include <memory>
#include <string>

#include "devices/device.h"
#include "devices/devtitle.h"
#include "foundation/dlgstr.h"
#include "volumes/tvolume.h"

namespace vorn {

// Fills, copies and releases the record that ties a device, a volume and one object together, and
// forwards questions about the object to the volume. An initialiser sets device and volume, resets
// the view state and then attaches a fresh object; the queries hand that object to the volume or
// give a fixed answer when there is none. The object pointer has a single owner, so a record must
// be cleared before it is initialised again, and while its volume still exists.
drvclipboard drvdata_clipboard;

namespace {
constexpr uint16_t kStrVolumeSectorsTitle = 2003;  // "Volume sectors"
}  // namespace

namespace {

void initviewstate(drvdata& dd) {
  dd.currec = 0;
  dd.recofs = 0;
  dd.viewkind = 0;
  dd.viewflags = 0;
  dd.templatenum = -1;
  dd.viewextra = 0;
  for (uint8_t& b : dd.viewvars) b = 0;
}

}  // namespace

tvolume* device_defvolume(device* dev) {
  if (!dev) return nullptr;
  if (!dev->defvolume) dev->defvolume.attach(std::make_unique<tvolume>(dev));
  return dev->defvolume.get();
}

// Records keep a plain pointer to the volume, so those that use the default volume must be cleared
// before this call; their release goes through that volume.
void close_device_defvolume(device* dev) {
  if (dev) dev->defvolume.reset();
}

// Overwrites the object pointer without releasing it, so dd must own no object on entry. With
// usedefault and no device, both volume and object end up null.
void _init_drive_object(drvdata& dd, device* dev, tvolume* volume, bool usedefault) {
  dd.dev = dev;
  dd.volume = usedefault ? device_defvolume(dev) : volume;
  dd.object = nullptr;
  dd.editowner = 0;
  dd.editmode = 0;
  initviewstate(dd);
  if (usedefault && dev) {
    // No name is set here: drvdata_isdevicesectors recognises this object by its empty name and a
    // record size equal to the sector size.
    auto* o = new objdata();  // owned by dd, released through the volume's clearobject
    o->recsize = dev->sectorsize;
    o->start = 0;
    o->records = int64_t(dev->geometry.lbasize);
    o->size = get_device_size(dev);
    dd.object = o;
  }
}

void _device_init_object(drvdata& dd, device* dev) { _init_drive_object(dd, dev, nullptr, true); }

void _init_volsectors_object(drvdata& dd, tvolume* volume, uint32_t recsize, int64_t start,
                             int64_t size) {
  // Must come before the initialisation, which replaces the volume needed for the release and
  // nulls the object pointer.
  _clear_drive_object(dd);
  _init_drive_object(dd, volume ? volume->dev : nullptr, volume, false);
  auto* o = new objdata();  // owned by dd, released through the volume's clearobject
  o->recsize = recsize;
  o->start = start;
  o->size = std::max<int64_t>(size, 0);
  // A partial last record counts as a whole one: 1000 bytes in records of 512 give 1 + 1 = 2. A
  // record size of 0 gives no records instead of a division by zero.
  o->records = recsize ? o->size / recsize + (o->size % recsize != 0) : 0;
  const std::u16string title = DlgTextW(TextArg::id(kStrVolumeSectorsTitle));
  const size_t n = std::min<size_t>(title.size(), kObjNameMax);
  std::copy_n(title.begin(), n, o->name);
  o->name[n] = 0;
  dd.object = o;
}

// The old contents are overwritten, not released, so an object still held by dd has to be cleared
// beforehand.
void _alldevicesectors(drvdata& dd, device* dev) {
  dd = drvdata{};
  dd.templatenum = 0;
  _device_init_object(dd, dev);
}

bool _copy_drive_object(drvdata& dst, const drvdata& src) {
  if (!src.volume) return false;
  // The object is duplicated before dst changes, because the assignment below copies the raw
  // pointer and would leave two owners. A source without an object is still a valid copy.
  objdata* copy = src.object ? src.volume->copy_objdata(src.object) : nullptr;
  if (src.object && !copy) {
    dst = drvdata{};
    dst.templatenum = 0;
    return false;
  }
  // Everything else is taken over as it is, including the journal owner and the view state. An
  // object dst held before is not released here.
  dst = src;
  dst.object = copy;
  return true;
}

void reset_drive_object(drvdata& dd) {
  dd.object = nullptr;
  dd.viewkind = 0;
}

// A second call does nothing more, since the pointer is null after the first.
void _clear_drive_object(drvdata& dd) {
  if (dd.object) {
    if (dd.volume) dd.volume->clearobject(dd.object);
    else delete dd.object;
  }
  dd.object = nullptr;
  dd.viewkind = 0;
}

bool drvdata_issectorsdata(const drvdata& dd) {
  return dd.volume && dd.dev && dd.volume == dd.dev->defvolume.get();
}

bool drvdata_isdevicesectors(const drvdata& dd) {
  return drvdata_issectorsdata(dd) && dd.object && dd.object->name[0] == 0 &&
         dd.object->recsize == dd.dev->sectorsize;
}

bool drvdata_isfiledata(const drvdata& dd) {
  return dd.volume && dd.volume->drvdata_isfiledata(dd.object);
}

int drvdata_gettitle(const drvdata& dd, char16_t* buf, int max, bool emptywholedevice,
                     bool fordisplay) {
  if (!dd.volume) {
    // max does not count the terminator: with max 0 the buffer still receives one character.
    if (buf && max >= 0) buf[0] = 0;
    return 0;
  }
  return dd.volume->drvdata_gettitle(dd.object, buf, emptywholedevice, fordisplay, max);
}

int64_t drvdata_getsize64(const drvdata& dd, bool wholerecords) {
  return dd.volume ? dd.volume->objdata_getsize64(dd.object, wholerecords) : 0;
}

int64_t drvdata_records_number(const drvdata& dd) {
  return dd.volume ? dd.volume->objdata_recsnum(dd.object) : 0;
}

bool valid_drv_data_info(const drvdata& dd) { return drvdata_records_number(dd) != 0; }

bool _drvdata_record_mapped(const drvdata& dd, uint32_t flags, int32_t owner, int64_t record) {
  return dd.volume ? dd.volume->objdata_record_mapped(dd.object, flags, owner, record) : true;
}

int64_t _drvdata_record_position(const drvdata& dd, uint32_t offset, int64_t record) {
  int64_t n = drvdata_records_number(dd);
  // The end itself is a valid position: with 10 records, record 10 at offset 0 is passed on, while
  // record 10 at offset 1 and record 11 give -1.
  if (record > n || (record == n && offset > 0)) return -1;
  return dd.volume ? dd.volume->objdata_record_position(dd.object, offset, record) : 0;
}

void drvdata_position2record(const drvdata& dd, int64_t& record, uint32_t& offset,
                             int64_t position) {
  record = 0;
  offset = 0;
  if (dd.volume) dd.volume->objdata_position2record(dd.object, record, offset, position);
}

int64_t drvdata_record_disk_position(const drvdata& dd, int64_t position) {
  // -1 stands for no position and is passed through, so the results of other position calls can be
  // fed in unchecked.
  if (!dd.volume || position == -1) return -1;
  return dd.volume->objdata_record_disk_position(dd.object, position);
}

int64_t drvdata_disk_to_object_pos(const drvdata& dd, int64_t devposition) {
  if (!dd.volume || devposition == -1) return -1;
  int64_t second;
  return dd.volume->objdata_disk_to_object_pos(dd.object, second, devposition);
}

bool drvdata_record_size_fixed(const drvdata& dd) {
  return dd.volume ? dd.volume->record_size_fixed(dd.object) : true;
}

uint32_t _drvdata_record_size(const drvdata& dd, int64_t record) {
  return dd.volume ? dd.volume->objdata_record_size(dd.object, record) : 1;
}

void drvdata_recordbody(const drvdata& dd, uint32_t recsize, uint32_t& bodyoffset, bool& hasbody,
                        uint32_t& bodylength, int64_t record) {
  bodyoffset = 0;
  bodylength = 0;
  hasbody = false;
  if (dd.volume)
    dd.volume->objdata_recordbody(dd.object, recsize, record, bodyoffset, bodylength, hasbody);
}

logerror drvdata_read_record(const drvdata& dd, void* buffer, uint32_t size, int32_t owner,
                             uint8_t spare, uint32_t flags, uint32_t& bytes, uint32_t& dataoffset,
                             int64_t record) {
  // Both outputs are set before the volume test, so they are defined even when no data is
  // returned.
  bytes = 0;
  dataoffset = 0;
  if (!dd.volume) return kLeNoData;
  return dd.volume->objdata_read_record(dd.object, buffer, record, size, dataoffset, bytes, flags,
                                        spare, owner);
}

logerror read_disk_data(const drvdata& dd, uint32_t count, void* buffer, int32_t owner,
                        uint32_t& done, uint32_t flags, int64_t position) {
  done = 0;
  // Unlike drvdata_read_record this reports success without a volume, so a caller has to look at
  // done to learn that nothing was read.
  if (!dd.volume) return kLeOk;
  return dd.volume->read_disk_data(dd.object, count, position, buffer, flags, done, owner);
}

bool _drvdata_israw(const drvdata& dd) {
  return dd.volume ? dd.volume->objdata_israw(dd.object) : true;
}

uint32_t _drvdata_rawswitches(const drvdata& dd) {
  return dd.volume ? dd.volume->objdata_rawswitches(dd.object) : 0;
}

bool _drvdata_rawswitch(drvdata& dd, uint32_t sw) {
  return dd.volume ? dd.volume->objdata_rawswitch(dd.object, sw) : true;
}

}  // namespace vorn
