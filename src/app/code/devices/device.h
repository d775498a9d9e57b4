// The open device record: what every reader and writer of sectors receives. Created by
// `open_device` from a `devinitparams` (a single device) or a `raidparams` (a RAID set),
// destroyed by `_close_device`. Also the 4096-aligned I/O buffers and the CHS conversions.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/devcache.h"
#include "devices/devio.h"
#include "devices/devioerr.h"
#include "devices/devlink.h"
#include "devices/devparams.h"
#include "devices/devraid.h"
#include "foundation/uthreads.h"

namespace vorn {

// What higher layers hang on the device: each is created, owned and destroyed by its own layer.
struct disk_info;       // the partition list (partitions)
struct ntfs_scan_info;  // the NTFS search state (ntfssearch)
struct fat_scan_info;   // the FAT search state (fat)
struct devscan_info;    // the device scan context (scan)
class tvolume;          // the default volume (volumes)
class tdrviodialog;     // the I/O error dialog (the device dialogs)
struct TPopStatusRec;   // a progress record (foundation)
struct TPopStatusConfirmation;  // its stop question (foundation)

// The parameters a device is opened from.
struct DeviceParams {
  uint8_t fromfile = 0;         // set when they came from a description file or a scan log
  char16_t headpath[255] = {};  // that file's path
  devinitparams init;
  raidparams raid;  // no members for a plain device
};

// The logical geometry copy of a device.
struct devgeometry {
  uint64_t cylinders = 0;
  uint16_t heads = 0;
  uint16_t sectors = 0;
  uint32_t bps = 0;
  uint64_t lbasize = 0;    // size in sectors
  uint32_t tailbytes = 0;  // bytes used in the last sector, 0 when it is whole
  uint8_t chsdisplay = 0;
};

// The double buffer through which device reads and writes pass.
struct dev_dblbuf {
  void* alloc = nullptr;
  uint8_t* data = nullptr;  // 4096-aligned
  uint8_t* end = nullptr;
  int64_t first = -1;       // sector held at index base, -1 when nothing was read
  uint32_t base = 0;        // index of first in the data: a backward read fills it downward
  uint32_t capacity = 0;    // sectors
  uint32_t valid = 0;       // sectors held from first
  devio_status error = 0;   // status of the sector after the valid ones
  uint8_t stopped = 0;
};

// The result block of a device job.
struct dev_jobresult {
  void* buffer = nullptr;  // destination (read) or source (write)
  int64_t goodbytes = 0;
  int64_t bytes = 0;       // in: wanted; out: handled
  devio_status status = 0;
  int32_t result = 0;
};

// The I/O job of the double buffer.
struct dev_iojob {
  struct device* dev = nullptr;
  devio_op kind = devio_op::read;  // a fill for a read, or a write
  int64_t first = 0;
  uint32_t count = 0;
  int32_t owner = 0;
  uint8_t flush = 0;
  uint32_t flags = 0;  // `devio_flags` of the request
  uint8_t abortallowed = 0;
  std::atomic<uint8_t> pending{0};  // a caller waits for this job (cleared under the job lock)
  uint32_t offset = 0;
  uint64_t request = 0;  // the bytes of the whole request the job is a piece of
  uint8_t gap = 0;       // a read's cache lookup found no block in the job's sectors
  // The job runs on its caller's thread: nobody else can clear the pending flag or read the
  // result meanwhile, so the job lock is not needed.
  uint8_t ownthread = 0;
  dev_jobresult result;
};

// The OS-service request of a piece.
struct dev_iorequest {
  devio_op mode = devio_op::read;
  struct device* dev = nullptr;
  int32_t member = 0;
  devinitparams* params = nullptr;
  uint32_t sectorsize = 0;
  uint8_t dlgshown = 0;
  uint8_t textchanged = 0;
};

// The saved outcome of a failed multi-sector read (kept by the OS service): a request cut short
// at a failure is continued by the next one without reading the failing sectors again.
struct dev_savedio {
  int32_t member = 0;
  uint64_t first = 0;
  uint32_t sectors = 0;    // 0: nothing saved
  void* buffer = nullptr;  // `malloc`, the double buffer's capacity in sectors of the request
  uint64_t capacity = 0;   // bytes
  int32_t datasectors = 0;  // leading sectors held in the buffer, the last is the failing one
  int32_t retries = 0;
  int32_t seekretries = 0;
  int kind = 0;
  devio_status status = 0;
  uint8_t exact = 0;        // the failure belongs to the first sector only
  int32_t position = 0;     // sectors of the range already handed out
  uint8_t retryrequested = 0;
  uint8_t answered = 0;
};

// Where the OS service narrows a failure down: the sectors of a long failed request not read
// since, which are read again in pieces (each piece a retry of its sectors); the sectors of a
// failed piece or short request, read one at a time up to the unreadable one; and, after an
// unreadable sector, the sectors up to the next one that reads, one at a time.
struct dev_narrowing {
  int32_t member = -1;
  uint64_t coveredfrom = 0;          // [coveredfrom, coveredto): tried once, read one at a time
  uint64_t coveredto = 0;
  uint64_t piecesfrom = 0;           // [piecesfrom, piecesto): tried once, read in pieces
  uint64_t piecesto = 0;
  uint64_t untilgood = UINT64_MAX;   // a request that starts here reads one sector
};

// One retry copy of a failing sector: its bytes, the agreement map (1 where the copy agreed
// with the copy it matched best) and its score (the number of agreeing bytes).
struct dev_retryslot {
  std::vector<uint8_t> data;
  std::vector<uint8_t> map;
  int32_t score = 0;
};
constexpr uint32_t kRetrySlots = 32;

// RAID state of an open set: its layout is still to be calculated; a RAID log path is stored.
constexpr uint32_t kRaidToCalculate = 1, kRaidLogStored = 2;

using TDevIoParamsCallback = int32_t (*)(TUIObjectCtrl* owner, struct device* dev, int32_t flag);

struct device {
  DeviceParams params;
  int32_t devid = 0;  // the id by which layers name the device (devids.h)
  uint8_t keptopen = 0;  // set by a caller that keeps the device open while others are closed
  uint32_t raidstate = 0;  // an open RAID set: kRaidToCalculate, kRaidLogStored
  uint32_t sectorsize = 0;
  devgeometry geometry;
  uint32_t modcounter = 0;
  uint32_t writecounter = 0;
  uint32_t cachechange = 0;      // never 0xFFFFFFFF
  uint32_t cachechangeseen = 0;  // owned by the application
  uint32_t readjobs = 0;
  devio_status lastwriteerror = 0;
  devio_status lastreadstatus = 0;
  void* recoverybuf[2] = {};
  void* recoveryalloc[2] = {};
  uint8_t raidnullmember = 0;  // the RAID set has a NULL member (the read-ahead reads them all)
  devcache cache;
  uint8_t cacheforced = 0;
  // How a recovery from the device treats encrypted NTFS files (0 separate streams, 1 backup
  // format, 2 NTFS encrypted file): the choice last confirmed in its recovery dialog.
  uint8_t efsmode = 0;
  dev_dblbuf dblbuf;
  dev_savedio savedio;
  dev_narrowing narrowing;
  // Retry copies (Part of the OS service): slots 0 or 32, copies held, whose copies they are.
  uint32_t retryslots = 0;
  uint32_t retrycopies = 0;
  int32_t retrymember = -1;
  int64_t retrysector = -1;
  std::vector<dev_retryslot> retryslot;
  std::vector<uint8_t> retryscratch[2];
  // Owned by the partition list, the scans and the volume layer; nil until they create them.
  devlink<disk_info> diskinfo;
  devlink<ntfs_scan_info> ntfsscan;
  devlink<fat_scan_info> fatscan;
  devlink<devscan_info> devscan;
  std::atomic<uint8_t> bufbusy{0};
  devlink<tvolume> defvolume;
  // The error dialog (its fields under the dialog lock). The dialog itself is made for each
  // run on the user-interface thread; nothing stays attached here.
  devlink<tdrviodialog> iodialog;
  std::atomic<uint8_t> dlgrunning{0};
  std::atomic<uint8_t> dlgvisible{0};
  char16_t statustext[1024] = {};
  // What the status text is about: the member and the first sector of the failure it reports.
  int32_t statusmember = 0;
  uint64_t statussector = 0;
  std::atomic<int32_t> dlgresult{0};  // also read without the lock: a quick look for an answer
  // Attached to the device's I/O, not owned; also looked at without the dialog lock.
  std::atomic<TPopStatusRec*> popstatus{nullptr};
  std::atomic<uint32_t> popthread{0};
  TPopStatusConfirmation* breakhookdata = nullptr;  // the attached record's stop question
  std::atomic<uint8_t> breakhookactive{0};
  std::atomic<uint8_t> abortconfirmed{0};
  std::atomic<uint8_t> errorseen{0};
  int32_t oplockcount = 0;
  dev_iojob iojob;
  // Small reads that went straight into the caller's memory and were not kept in the cache: a
  // tag of their first sector (never 0) in a slot chosen by a hash of it. A second read of one
  // of them is kept. Beside the job, which every read touches.
  std::array<uint32_t, 256> readonce{};
  // I/O recording.
  std::atomic<uint8_t> dumpactive{0};
  int32_t dumpfile = -1;
  uint32_t dumprecords = 0;
  dev_iorequest iorequest;
  std::atomic<uint8_t> dlgcloserequested{0};
  PBasicEvent dlgfinished = nullptr;
  PBasicEvent dlgresultevent = nullptr;
  PCriticalSection dlglock = nullptr;
  uint8_t retryenable = 0;
  // The device lock.
  std::atomic<uint32_t> ownerthread{0};
  int32_t recursion = 0;
  std::atomic<int32_t> waiters{0};
  uint8_t uiwaitlock = 0;
  uint8_t uiwaitbuf = 0;
  PCriticalSection cachelock = nullptr;
  PCriticalSection joblock = nullptr;
  TMsgEvent unlockevent;
  TMsgEvent jobdoneevent;
  PBasicEvent jobevent = nullptr;
  std::atomic<uint8_t> threadrun{0};
  TThreadParams iothread;
  std::atomic<uint8_t> jobposted{0};
  TDevIoParamsCallback ioparamscallback = nullptr;
};

// Opens a device from init (a single device) or, with init nil, from raid. Nil for missing
// parameters or a zero size or sector size. The medium is not touched. The device holds its own
// reference to the open state of the parameters; the caller still releases its copy.
device* open_device(const devinitparams* init, raidparams* raid);
// Releases the device; false (and nothing released) when its I/O could not be stopped. The
// layers that hang objects on the device release them before (the application's device
// clearing); what is still attached is destroyed first, in the same order: the default volume,
// the device scan, the NTFS and FAT search states, then the partition list.
[[nodiscard]] bool _close_device(device* dev);

// An open device that closes itself (`_close_device`) when its handle goes. A device whose I/O
// cannot be stopped then stays allocated, as `_close_device` leaves it.
struct devcloser {
  void operator()(device* dev) const;
};
using devhandle = std::unique_ptr<device, devcloser>;
void dev_initializevars(device* dev);
bool dev_israid(const device* dev);
bool devinitparams_israid(const DeviceParams& p);
// Closes the open state of the parameters of the device or of every RAID member.
void close_devinitparams_ex(DeviceParams& p);

// 4096-aligned buffers: alloc receives the allocation, the result is aligned.
void* memallocio(void*& alloc, size_t size);
void memfreeio(void*& alloc, void*& aligned);

void devgeom_sectorCHS(const devgeometry& g, int64_t& cylinder, uint32_t& head, int64_t lba,
                       uint16_t& sector);
void sectorCHS(const device* dev, int64_t& cylinder, uint32_t& head, int64_t lba,
               uint16_t& sector);
void SectorCyl(uint16_t word, uint16_t& cylinder, uint8_t& sector);
uint16_t CylSecToWord(uint16_t cylinder, uint8_t sector);

// Increments the cache change counter, skipping 0xFFFFFFFF.
void dev_cachechanged(device* dev);

}  // namespace vorn
