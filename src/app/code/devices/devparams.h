// Device initialisation parameters: the I/O settings record (`iosets`), the record that
// describes a device before it is opened (`devinitparams`), the extended drive parameters, the
// "[ioparams]" section of I/O-settings files and the one-line text form of a device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/windos32_textfile.h"

namespace vorn {

class TImageReader;
class devreadahead;
class TUIObjectCtrl;  // an owner window

// The I/O settings of one device or RAID member. Plain data: copied by value, owns nothing.
struct iosets {
  uint8_t queryioerrors_op = 0;       // working copy of the I/O-error question (operation)
  uint8_t querydrivenotready_op = 0;  // working copy of the drive-not-ready question
  uint8_t queryioerrors = 0;
  uint8_t querydrivenotready = 0;
  uint32_t retries = 0;      // 0 .. 9,999
  uint32_t seekretries = 0;  // 0 .. 9,999
  uint8_t badfilleron = 0;
  uint8_t badfiller[4] = {};
  uint32_t deviojump = 0;  // sectors
  uint8_t deviojumpreturn = 0;
  uint8_t skipfiller[4] = {};
  uint32_t buffer = 0;       // bytes of one device request, 0 .. 2,097,152
  uint32_t scsitimeout = 0;  // seconds
  uint8_t handleresetonerror = 0;
  uint8_t autoresume = 0;
  // Bad-range state of the jump over unreadable sectors (kept by the OS service).
  uint64_t badlow = 0;
  uint64_t badstart = 0;
  uint64_t badend = 0;
  uint8_t badendfixed = 0;
};

// Extended drive parameters of a physical disk; all zero for images.
struct ExDrvParams {
  uint64_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectors = 0;
  uint64_t capacity = 0;
  uint32_t sectorsize = 0;
  uint8_t lba48 = 0;
  uint8_t removable = 0;
  uint8_t atapi = 0;
  char model[96] = {};
  char firmware[64] = {};
  char serial[22] = {};
  uint64_t blockcount = 0;
  uint32_t blocksize = 0;
  uint8_t hasidsector = 0;
  uint8_t idsector[512] = {};
  // ATA pass-through through the SCSI layer (SAT): possible for the disk, tried once, worked.
  uint8_t satpossible = 0;
  uint8_t satattempted = 0;
  uint8_t satsucceeded = 0;
  uint32_t physsectorsize = 0;  // physical sector size reported by the system
};

constexpr int kDevPathMax = 1023;  // characters of a device path, without the terminator
constexpr int32_t kServiceOS = 30;  // the operating system's file interface

// The open state of a device: its descriptor and its image reader, shared by every copy of the
// parameters that opened it. The last copy to let go destroys it: the reader goes first (it may
// still use the descriptor), then the descriptor is closed. The reference count is the shared
// pointer's, so copies may be made and dropped on any thread. The descriptor number never
// changes while the state lives (a reset puts the reopened file in its place); a failed reset
// marks the state closed (handle -1) but keeps the number, so that no reader that remembers it
// ever reads another file that reused it.
class devopenstate {
 public:
  explicit devopenstate(int fd = -1);
  ~devopenstate();
  devopenstate(const devopenstate&) = delete;
  devopenstate& operator=(const devopenstate&) = delete;

  // The descriptor to read and write through; -1 when none is open.
  int handle() const { return handle_.load(std::memory_order_acquire); }
  // The image reader, nil for raw images and disks. Attached and taken only while one thread
  // holds the parameters (opening, closing).
  TImageReader* reader() const { return reader_.get(); }
  void setreader(std::unique_ptr<TImageReader> r);
  // Puts the freshly opened fd in place of the descriptor (fd is consumed); false when that
  // failed, and then the state counts as closed.
  bool reopen(int fd);
  // Marks the state closed (handle -1) after a failed reopen.
  void markclosed() { handle_.store(-1, std::memory_order_release); }
  // A second descriptor of a block device, opened for direct reads (`O_DIRECT`), or -1: reads
  // through it see exactly the sectors asked for, neither more nor fewer.
  int directhandle() const { return direct_.load(std::memory_order_acquire); }
  // Takes fd as the direct descriptor (opened while one thread holds the parameters).
  void setdirect(int fd);
  // The device refused a direct read: reads go through the page cache from now on. Said once
  // in the log (standard error), with the path and the error.
  void refusedirect(const char* path, int err);
  // The read-ahead of sequential reads when the descriptor is a regular file's (an image
  // file), else nil; made at the first call.
  devreadahead* readahead();
  // Whether reads use it: only while a reader that asked for it runs (counted); when the last
  // one ends, what was read ahead is dropped.
  bool readaheadon() const { return readaheadusers_.load(std::memory_order_acquire) > 0; }
  void allowreadahead(bool on);
  // Forgets what was read ahead (before a write through the descriptor).
  void dropreadahead();

 private:
  std::atomic<int> handle_;
  int descriptor_;  // owned; closed by the destructor
  std::unique_ptr<TImageReader> reader_;
  std::atomic<int> direct_{-1};
  int directdescriptor_ = -1;  // owned; closed by the destructor
  std::atomic<bool> refused_{false};
  std::mutex readaheadlock_;
  std::atomic<bool> readaheadknown_{false};
  std::atomic<int> readaheadusers_{0};
  std::unique_ptr<devreadahead> readahead_;  // ended before the descriptor closes
};

// What a device is and where it is, before it is opened. Copied by value; while open, every
// copy shares `openstate` (descriptor and image reader, released at the last reference).
struct devinitparams {
  int32_t devclass = 0;  // 0 a disk of the device list, -1 an image file or a path
  int32_t devindex = 0;  // list index, -1 when none
  uint64_t cylinders = 0;
  uint16_t heads = 0;
  uint16_t sectors = 0;
  uint32_t bps = 0;
  uint64_t lbasize = 0;
  uint32_t tailbytes = 0;  // bytes used in the last sector, 0 when it is whole
  uint8_t chsdisplay = 0;
  int32_t callertag = 0;
  struct iosets iosets;
  uint8_t isnull = 0;
  uint8_t isphysical = 0;
  uint8_t israidfile = 0;
  uint8_t isinifile = 0;
  int32_t imagetype = 0;  // 0 raw, 1 VHD or VHDX, 2 VMDK
  char path8[kDevPathMax + 1] = {};
  char16_t path[kDevPathMax + 1] = {};
  uint64_t filesize = 0;
  uint64_t phys_cylinders = 0;
  uint32_t phys_heads = 0;
  uint32_t phys_sectors = 0;
  uint64_t blockcount = 0;
  uint32_t blocksize = 0;
  std::shared_ptr<devopenstate> openstate;  // nil when not opened
  int32_t serviceid = kServiceOS;
  uint16_t accessflags = 0;
  ExDrvParams exdrv;

  // The open descriptor (-1 when none) and the image reader (nil when none).
  int32_t handle() const { return openstate ? openstate->handle() : -1; }
  TImageReader* imagereader() const { return openstate ? openstate->reader() : nullptr; }
};

bool devinitparams_isimagefile(const devinitparams& p);

// ---- I/O settings ----
void devinit_setdefiosets(iosets& s);
void devinit_moveiosets(const iosets& src, iosets& dst);
void devinit_copyiosets(const iosets& src, iosets& dst);
void devinit_cleariosets(iosets& s);

// Reads the lines of the current section of reader into s; line is the reader's line buffer
// (nil: the reader's own).
void devinit_loadiosets(iosets& s, TTextFileEx& reader, char* line);
// Seeks the "[ioparams]" section from the start and reads it; false when there is none.
bool devinit_loadiosetsex(iosets& s, TTextFileEx& reader, char* line);
// Writes the twelve lines of the section body; true when every line was written.
bool devinit_storeiosets(const iosets& s, int32_t handle);
bool devinit_confirmsaveiosets(TUIObjectCtrl* owner, const iosets& s);

// ---- The device parameter line ----
// Writes the line of p into out (char16_t* when wide, else char*), at most max characters and
// a terminator; the characters written. basepath (may be nil) makes an image path relative to
// its folder. 0 and an empty text for a path that a line cannot carry (control characters).
int devinit_paramstostring(const devinitparams& p, void* out, bool wide, int max,
                           const char16_t* basepath, bool raw, bool unquoted);

// Why a line was refused.
enum class devline_error {
  ok = 0,
  syntax,        // not seven numbers separated by ':' and a ':'
  badbps,        // a sector size other than 0 or 128 .. 65,536
  badquote,      // an unclosed quote, or text after the closing quote
  control,       // a control character in the path
  badutf8,       // the path is not valid UTF-8
  toolong,       // the path, or the folder put in front of it, exceeds 1,023 characters
};

// The fields of a line, as scanned.
struct devline_fields {
  int32_t kind = 0;
  int32_t devclass = 0;  // second field
  int32_t third = 0;
  int32_t fourth = 0;
  uint16_t accessflags = 0;
  uint32_t bps = 0;
  int64_t lbasize = 0;
  std::u16string path;  // resolved against the base path's folder
};

devline_error devinit_scanline(const char16_t* basepath, const char* line, bool open,
                               devline_fields& out);
bool _dev_paramsfromstring_(const char16_t* basepath, const char* line, bool open,
                            int64_t& lbasize, uint32_t& bps, uint16_t& accessflags,
                            int32_t& fourth, int32_t& third, int32_t& devclass, int32_t& kind,
                            char16_t* path);
bool devinit_paramsfromstring_ex(TUIObjectCtrl* owner, devinitparams& p, const char16_t* basepath,
                                 bool open, const char* line);
bool _devinit_paramsfromstring(TUIObjectCtrl* owner, devinitparams& p, const char16_t* basepath,
                               const char* line);
uint32_t _devinit_bpsfromstring(const char* line);
void devinit_pathfromstring(const char16_t* basepath, const char* line, char16_t* path);
bool devimg_isabspath(const char16_t* path);

}  // namespace vorn
