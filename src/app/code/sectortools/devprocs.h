// The copy record: what a sector copy copies, from where to where, its log and what it did. The
// Copy Sectors command fills it; the copy engine, the log and the object conversions work on it.
#pragma once

#include <cstdint>
#include <string>

#include "devices/devparams.h"
#include "sectortools/devprocs_ranges.h"
#include "volumes/drvdata.h"

namespace vorn {

struct device;
struct raidparams;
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

// The record points into itself (file names) and owns devices, objects and handles: the
// command keeps one for its whole run and never copies it.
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
  char16_t srcfilepath[255] = {};
  // Input modes of the dialog: the source range and the destination start count sectors, the
  // destination has a start position, the continuation input is enabled and counts sectors.
  uint8_t srcsectors = 0;
  uint8_t dstsectors = 0;
  uint8_t dstpositionable = 0;
  uint8_t continueenabled = 0;
  uint8_t continuesectors = 0;
  int32_t srcfile = -1;        // the source file's handle
  uint8_t srcobjfiledata = 0;  // the source object is the data of a file
  drvdata srcobjstorage;       // the record's own copies of objects that are not the editor's
  drvdata dstobjstorage;
  device* dstdev = nullptr;
  const char16_t* dstfilename = nullptr;  // set when the destination is a file
  char16_t dstdevtitle[255] = {};
  char16_t dstfilepath[255] = {};
  uint8_t storedesc = 0;       // the destination's RAID description is written before copying
  char16_t srcname[512] = {};  // the texts shown for the source and the destination
  char16_t dstname[512] = {};
  int64_t srcextent = 0;  // bytes of the selected source
  int64_t dstextent = 0;  // bytes of the destination; a file's present length
  int64_t srcsize = 0;    // bytes to copy
  int64_t srcofs = 0;     // first source byte
  int64_t dstofs = 0;     // first destination byte
  int64_t continuefrom = 0;  // copy position a continued copy starts at
  int32_t dstfile = -1;      // the destination file's handle
  const raidparams* curraid = nullptr;  // the caller's RAID set, offered to the device dialog
  device* curdev = nullptr;             // the caller's device (never closed here)
  int64_t cursector = 0;                // the caller's position as a sector of curdev
  drvdata* editobj = nullptr;  // the calling editor's object (never released here)
  int64_t selstart = 0;        // the editor's marked block, bytes in editobj
  int64_t selsize = 0;
  const char* startuppath = nullptr;  // a copy parameters file to load at once (UTF-8)
  uint8_t callerrange = 0;            // the caller passed a range of its own
  const std::string* lastsettings = nullptr;  // the last copy's settings, loaded once at opening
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
