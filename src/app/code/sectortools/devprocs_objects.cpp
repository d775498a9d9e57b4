// The sides of a copy as device sectors, and their titles.
#include "sectortools/devprocs_objects.h"

#include <iterator>

#include "devices/device.h"
#include "foundation/argblock.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "volumes/tvolume.h"

namespace vorn {

namespace {

drvdata* objectof(const devcopyparams& rec, bool source) { return source ? rec.srcobj : rec.dstobj; }

}  // namespace

bool CopyDataObjectToRange(const devcopyparams& rec, bool source, int64_t& start, int64_t& size) {
  const drvdata* o = objectof(rec, source);
  // On this early exit start and size are left untouched, so callers must test the result before
  // using them.
  if (!o || !o->volume || !drvdata_isdevicesectors(*o)) return false;
  o->volume->objdata_getextent(o->object, start, size);
  return true;
}

void CopyDataSectorsGetTitle(const devcopyparams& rec, bool source, char16_t* buf, int size,
                             int64_t count, int64_t first) {
  if (!buf || size <= 0) return;
  buf[0] = 0;
  FmtArgs a;
  // The second number is the last sector included: first 2048 with count 100 gives 2048 and 2147.
  // Each later piece gets only the room left after n, so a long device title is cut.
  a.I(first).I(first + count - 1);
  int n = DlgFormatStrW(buf, TextArg::id(kStrSectorsRange), &a, size - 1);
  n += cstrW(buf + n, loadstrW(kStrOnDisk), size - 1 - n);
  cstrW(buf + n, source ? rec.srcdevtitle : rec.dstdevtitle, size - 1 - n);
}

bool CopyDataObjectToSectorsEx(devcopyparams& rec, bool source, bool convert, int64_t& first,
                               int64_t& count, char16_t* title, int titlesize) {
  drvdata* o = objectof(rec, source);
  device*& dev = source ? rec.srcdev : rec.dstdev;
  int64_t objstart = 0;
  if (o) {
    int64_t length;
    if (!o->dev || !CopyDataObjectToRange(rec, source, objstart, length)) return false;
    // dev refers to the record's own field, so an object's device is stored there even when
    // convert is false.
    dev = o->dev;
  }
  if (!dev || dev->sectorsize == 0) return false;
  const int64_t s = dev->sectorsize;
  // This is the absolute byte position on the device. An object starting at 1048576 with a side
  // offset of 4096 gives 1052672, which is sector 2056 at 512 bytes per sector.
  const int64_t at = objstart + (source ? rec.srcofs : rec.dstofs);
  if (at < 0 || at % s != 0 || rec.srcsize < 0) return false;
  first = at / s;
  if (source) {
    if (rec.srcsize % s != 0) return false;
    count = rec.srcsize / s;
  } else {
    // A partly filled last sector still counts: 1000 bytes at 512 per sector make 2 destination
    // sectors, while a source of that size is refused above.
    count = rec.srcsize / s + (rec.srcsize % s != 0);
  }
  if (title) CopyDataSectorsGetTitle(rec, source, title, titlesize, count, first);
  // The offset becomes absolute and the object pointer null in the same step. A later call then
  // starts from objstart 0 and finds the same first sector; doing only one of the two would shift
  // the range.
  if (convert) {
    if (o) {
      (source ? rec.srcobjstart : rec.dstobjstart) = objstart;
      (source ? rec.srcofs : rec.dstofs) = first * s;
      if (o != rec.editobj) _clear_drive_object(*o);
      (source ? rec.srcobj : rec.dstobj) = nullptr;
    }
    char16_t* name = source ? rec.srcname : rec.dstname;
    CopyDataSectorsGetTitle(rec, source, name, int(std::size(rec.srcname)), count, first);
  }
  return true;
}

bool CopyDataObjectToSectors(devcopyparams& rec, bool source, bool convert, int64_t& first,
                             int64_t& count) {
  return CopyDataObjectToSectorsEx(rec, source, convert, first, count, nullptr, 0);
}

// The sector title is tried first. Otherwise the file name, or failing that the device title, is
// used, preceded by size and offset when the copy starts past 0 or covers less than the whole
// source.
bool CopyDataSrcObjectGetTitle(devcopyparams& rec, char16_t* buf, int size) {
  int64_t first, count;
  if (CopyDataObjectToSectorsEx(rec, true, false, first, count, buf, size)) return true;
  const char16_t* name = rec.srcfilename ? rec.srcfilename : rec.srcdev ? rec.srcdevtitle : nullptr;
  if (!name || !buf || size <= 0) return false;
  int n = 0;
  if (rec.srcofs != 0 || rec.srcsize < rec.srcextent) {
    FmtArgs a;
    a.I(rec.srcsize).I(rec.srcofs);
    n = FormatStrW(buf, u"[%~I~@~%~I] ", &a, size - 1);
  }
  cstrW(buf + n, name, size - 1 - n);
  return true;
}

}  // namespace vorn
