// The volume object: an opened file system seen as a set of objects (the device's sectors, the
// volume, a file, a directory, a record table), each addressed through an object-data record.
// It maps an object's records and byte positions to device positions, reads object bytes and
// describes objects for editors. The plain `tvolume` is also every device's default volume, the
// one through which editors address raw sectors.
//
// Rules for file systems: derive the volume from `tvolume` and the object data from `objdata`
// (appending fields); override `clearobject` and `copy_objdata` when the object data holds
// more than plain fields. Volume objects are not locked: callers hold the device while they
// read through them.
#pragma once

#include <cstdint>

#include "volumes/logerror.h"
#include "volumes/runsio.h"

namespace vorn {

struct device;

constexpr int kObjNameMax = 255;

// Object data: the base part every file system's object data begins with.
struct objdata {
  uint32_t recsize = 0;  // bytes of one record (the sector size for sectors)
  int64_t start = 0;     // device byte position of the object's first byte
  int64_t records = 0;
  int64_t size = 0;      // bytes; may be less than recsize * records (a partial last record)
  char16_t name[kObjNameMax + 1] = {};  // empty: plain sectors, titled by their position

  objdata() = default;
  objdata(const objdata&) = default;
  objdata& operator=(const objdata&) = default;
  virtual ~objdata() = default;
};

class tvolume {
 public:
  // Init: the device, an empty clusters I/O record whose context is this volume, and the four
  // default callbacks.
  explicit tvolume(device* dev);
  tvolume(const tvolume&) = delete;
  tvolume& operator=(const tvolume&) = delete;
  virtual ~tvolume();  // done

  virtual void clearobject(objdata* o);
  virtual bool drvdata_isfiledata(const objdata* o);
  // The object's title into buf (max characters and a terminator); the characters written.
  virtual int drvdata_gettitle(const objdata* o, char16_t* buf, bool emptywholedevice,
                               bool fordisplay, int max);
  virtual objdata* copy_objdata(const objdata* o);
  virtual void objdata_getextent(const objdata* o, int64_t& start, int64_t& length);
  virtual int64_t objdata_getsize64(const objdata* o, bool wholerecords);
  virtual int64_t objdata_recsnum(const objdata* o);
  virtual bool objdata_record_mapped(const objdata* o, uint32_t flags, int32_t owner,
                                     int64_t record);
  virtual int64_t objdata_record_position(const objdata* o, uint32_t offset, int64_t record);
  virtual void objdata_position2record(const objdata* o, int64_t& record, uint32_t& offset,
                                       int64_t position);
  // -1 for positions outside the object.
  virtual int64_t objdata_record_disk_position(const objdata* o, int64_t position);
  virtual int64_t objdata_disk_to_object_pos(const objdata* o, int64_t& second,
                                             int64_t devposition);
  virtual bool record_size_fixed(const objdata* o);
  virtual uint32_t objdata_record_size(const objdata* o, int64_t record);
  virtual void objdata_recordbody(const objdata* o, uint32_t recsize, int64_t record,
                                  uint32_t& bodyoffset, uint32_t& bodylength, bool& hasbody);
  virtual logerror objdata_read_record(objdata* o, void* buffer, int64_t record, uint32_t size,
                                       uint32_t& dataoffset, uint32_t& bytes, uint32_t flags,
                                       uint8_t spare, int32_t owner);
  // A record read through read_disk_data from the record's start: bytes is what was read, the
  // rest of the buffer zeros. The form the volumes whose records are plain object pieces use.
  logerror read_record_zerofilled(objdata* o, void* buffer, int64_t record, uint32_t size,
                                  uint32_t& dataoffset, uint32_t& bytes, uint32_t flags,
                                  int32_t owner);
  // The object's device extents in bytes, run by run; false past the last run.
  virtual bool objdata_getrun(const objdata* o, int32_t index, int64_t& devposition,
                              int64_t& virtlength, int64_t& bytelength, bool& isinline,
                              uint32_t& kind);
  // A sparse object larger than its volume whose stored bytes still fit the bound: its size is
  // real (holes read as zeros) and is not cut to the volume. The base knows no holes: false.
  virtual bool objdata_sparsewithin(const objdata* o, int64_t bound);
  virtual logerror read_disk_data(objdata* o, uint32_t count, int64_t position, void* buffer,
                                  uint32_t flags, uint32_t& done, int32_t owner);
  // The base volume writes only through the modification journal: always 32771.
  virtual logerror write_disk_data(objdata* o, uint32_t count, int64_t position,
                                   const void* buffer, uint32_t flags, uint32_t& done);
  virtual bool objdata_editable(const objdata* o);
  virtual bool objdata_israw(const objdata* o);
  virtual uint32_t objdata_rawswitches(const objdata* o);
  virtual bool objdata_rawswitch(objdata* o, uint32_t sw);

  device* dev;
  clust_io cio;
};

// The object's bytes in whole records (recsize * records), saturated.
int64_t objdata_wholebytes(const objdata& o);

}  // namespace vorn
