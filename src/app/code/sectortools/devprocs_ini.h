// The copy parameters file ("devcopy.ini"): the sides, offsets, direction, log and I/O settings
// of a copy as text, written from the copy record and read back through a target that makes
// the choices (the Copy Sectors dialog, or a recorder).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sectortools/devprocs.h"

namespace vorn {

struct TTextFileEx;

// Lines longer than this are dropped whole when the file is read.
constexpr size_t kCopyIniLineMax = 1024;
// The largest parameters file read.
constexpr size_t kCopyIniFileMax = 16 << 20;

// What a parameters file asks of the one who loads it.
class devcopyini_target {
 public:
  virtual ~devcopyini_target() = default;
  // Reads the RAID description of the current section and opens the set; nil when it cannot.
  virtual device* raidload(TTextFileEx& reader, char* line) = 0;
  // Opens a device from its one-line text form; nil when it cannot.
  virtual device* loaddevice(const char* text) = 0;
  virtual void closedevice(device* dev) = 0;
  virtual bool hasdevice(bool source) = 0;
  // The side becomes the device (whatever the side held is released).
  virtual void setdevice(bool source, device* dev) = 0;
  // A byte range of the side's device as its object; the target reports a side without device.
  virtual void setobject(bool source, int64_t start, int64_t size) = 0;
  virtual void setfile(bool source, const char16_t* path) = 0;
  // The inputs shown again from the record.
  virtual void refresh() = 0;
};

// The file's text as the reader takes it: lines over kCopyIniLineMax bytes are dropped whole.
std::string devcopyini_filter(std::string_view raw);
// Reads the "[DevCopy]" section (and the RAID sections before it) into the record through the
// target; false when there is none or a device line cannot be opened.
bool devcopyini_load(devcopyparams& rec, devcopyini_target& target, TTextFileEx& reader,
                     char* line);
// Writes the record; basepath makes image paths relative to the file. objectlost[side] is set
// when a side's object is no plain range of its device and was left out. False when a write
// failed.
bool devcopyini_store(devcopyparams& rec, int32_t fd, const char16_t* basepath,
                      bool (&objectlost)[2]);

// The record's settings as a parameters text to open the next copy with: the source, its range,
// a destination file (a destination device is never offered again), direction, log and I/O
// settings. Empty when nothing could be written.
std::string devcopyini_remember(devcopyparams& rec);

}  // namespace vorn
