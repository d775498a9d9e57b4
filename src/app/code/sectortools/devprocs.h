// The copy record: what a sector copy copies, from where to where, its log and what it did. The
// Copy Sectors command fills it; the copy engine, the log and the object conversions work on it.
#pragma once

#include <cstdint>

#include "devices/devparams.h"
#include "sectortools/devprocs_ranges.h"
#include "volumes/drvdata.h"

namespace vorn {

struct device;
struct TPopStatusRec;

// Where the loaded log says the logged copy stood and how it may go on (relative positions).
struct devcopyresume {
  uint8_t ask = 0;           // the out-of-bounds question is still to be asked in this load
  uint8_t loadbeyond = 0;    // its answer: 1 loads ranges beyond the source
  uint8_t lastreverse = 0;   // the last range line's third column was "<"
  uint8_t lastdownward = 0;  // its fourth column was "<"
  int64_t laststart = 0;     // the last position
  int64_t lastend = 0;
  uint8_t complete = 0;       // copied and error ranges cover the source
  uint8_t afterdone = 0;      // a range or position line followed once they did
  uint8_t cancontinue = 0;    // part of the source beyond the last position is not covered
  uint8_t canretry = 0;       // complete, a later pass followed, errors remain beyond it
  int64_t resumepos = 0;      // where a continuation or retry starts
};

// The default bytes between log updates.
constexpr int64_t kCopyLogBlockDefault = 20971520;

struct devcopyparams {
  uint8_t copyback = 0;     // 1: from the end of the range downward
  uint8_t copythreads = 0;  // 1: a writer thread with two buffers
  device* srcdev = nullptr;
  const char16_t* srcfilename = nullptr;  // set when the source is a file
  drvdata* srcobj = nullptr;              // an object of a volume, nil for a device or file
  drvdata* dstobj = nullptr;
  int64_t srcobjstart = 0;  // the start on its device of a source object turned into sectors
  int64_t dstobjstart = 0;
  char16_t srcdevtitle[255] = {};
  int32_t srcfile = -1;        // the source file's handle
  uint8_t srcobjfiledata = 0;  // the source object is the data of a file
  device* dstdev = nullptr;
  const char16_t* dstfilename = nullptr;  // set when the destination is a file
  char16_t dstdevtitle[255] = {};
  char16_t srcname[512] = {};  // the texts shown for the source and the destination
  char16_t dstname[512] = {};
  int64_t srcextent = 0;  // bytes of the selected source
  int64_t srcsize = 0;    // bytes to copy
  int64_t srcofs = 0;     // first source byte
  int64_t dstofs = 0;     // first destination byte
  int64_t continuefrom = 0;  // copy position a continued copy starts at
  int32_t dstfile = -1;      // the destination file's handle
  drvdata* editobj = nullptr;  // the calling editor's object (never released here)
  iosets copyiosets;           // the source device's I/O settings during the copy
  // The copy log.
  char16_t copylog[256] = {};
  int32_t loghandle = -1;
  uint8_t logopen = 0;
  uint32_t logunit = 0;  // bytes per position unit of range lines; 0 and 1: bytes
  int64_t copylogblock = kCopyLogBlockDefault;
  uint8_t logskipped = 0;   // skipped ranges are logged too
  uint8_t growinplace = 1;  // the last range line grows in place
  devcopyrange_list ranges;
  devcopyresume resume;
  // What the copy did.
  int64_t bytesread = 0;
  int64_t bytesreaderr = 0;
  int64_t bytesskipped = 0;
  int64_t byteswriteerr = 0;
  TPopStatusRec* progress = nullptr;
};

}  // namespace vorn
