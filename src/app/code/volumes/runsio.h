// Run-based transfers: reading and writing object bytes by following the object's runs. The
// transfer code does not know how runs are kept: it asks the four callbacks of the volume's
// clusters I/O record, so a file system may keep a `runs` list or a structure of its own.
#pragma once

#include <cstdint>

#include "volumes/logerror.h"
#include "volumes/runs.h"

namespace vorn {

struct device;
class tvolume;

// Request flags this layer interprets; every other device read flag passes through unchanged.
constexpr uint32_t kRwStopAtError = 0x80;       // stop after the first piece with an error
constexpr uint32_t kRwStopAfterData = 0x100;    // stop after the first piece that did bytes
constexpr uint32_t kRwRawAccess = 0x1000000;    // backward clusters read at their magnitude
constexpr uint32_t kRwZerosPastEnd = 0x2000000; // bytes past the object's end are plain zeros
constexpr uint32_t kRwSkipReports = 0x20000000; // skipped sectors reported as 32789
// Write flags of run-based writes (0x8000: the write may pass unapplied journal changes).
constexpr uint32_t kRwWriteFlags = 0x10C000;

// Request modes.
constexpr uint8_t kRwRead = 0, kRwWrite = 1;  // other values read but leave holes untouched

// The request with which a caller asks for object bytes. buffer and count advance with the
// transfer: on return count is the bytes done (transferred, zero-filled or skipped).
struct devio_request {
  uint8_t* buffer = nullptr;  // nil: bytes are only counted
  uint32_t count = 0;
  uint32_t flags = 0;
  int32_t owner = 0;  // record owner handed to the device reads
  uint8_t mode = kRwRead;
};

// The callbacks through which transfers see an object's runs. ctx is the clusters I/O record's
// context; runsarg is handed through unchanged (a `runs` list, or the file system's own).
using clust_getput_proc = logerror (*)(tvolume* ctx, int64_t byteoffset, devio_request& req,
                                       int64_t cluster);
using clust_runslen_proc = int64_t (*)(tvolume* ctx, const void* runsarg);
using clust_getclusrun_proc = int32_t (*)(tvolume* ctx, const void* runsarg, int64_t& cluster,
                                          int64_t objcluster, int64_t& gap, int64_t& left,
                                          logerror& kind);
using clust_getrun_proc = bool (*)(tvolume* ctx, const void* runsarg, int32_t index,
                                   logerror& kind, int64_t& length, int64_t& gap,
                                   int64_t& cluster);

// The clusters I/O record embedded in every volume object.
struct clust_io {
  tvolume* context = nullptr;
  device* dev = nullptr;     // nil while detached: mapped pieces go to getput
  int64_t datastart = 0;     // device byte position of cluster 0
  uint32_t clustersize = 0;  // bytes
  int64_t clustercount = 0;  // 0 disables the end check
  uint8_t writable = 0;      // 0: writes give 32771
  uint8_t holeszero = 0;     // 1: holes between runs read as zeros without error
  clust_getput_proc getput = nullptr;
  clust_runslen_proc runslen = nullptr;
  clust_getclusrun_proc getclusrun = nullptr;
  clust_getrun_proc getrun = nullptr;
};

// The `runs` list routines in callback form (runsarg is a `const runs*`).
int64_t runs_len_proc(tvolume* ctx, const void* runsarg);
int32_t runs_getclusrun_proc(tvolume* ctx, const void* runsarg, int64_t& cluster,
                             int64_t objcluster, int64_t& gap, int64_t& left, logerror& kind);
bool runs_getrun_proc(tvolume* ctx, const void* runsarg, int32_t index, logerror& kind,
                      int64_t& length, int64_t& gap, int64_t& cluster);

// The defaults of a volume without runs of its own: one cluster at -1, transfers only counted.
int64_t runs_len_falseproc(tvolume* ctx, const void* runsarg);
int32_t runs_getclusrun_falseproc(tvolume* ctx, const void* runsarg, int64_t& cluster,
                                  int64_t objcluster, int64_t& gap, int64_t& left,
                                  logerror& kind);
bool runs_getrun_falseproc(tvolume* ctx, const void* runsarg, int32_t index, logerror& kind,
                           int64_t& length, int64_t& gap, int64_t& cluster);
logerror getput_clusters_falseproc(tvolume* ctx, int64_t byteoffset, devio_request& req,
                                   int64_t cluster);
// Installs the four defaults.
void clust_io_setdefaults(clust_io& io);

// Satisfies n bytes of a request without the device: zeroed in read mode, buffer advanced.
void devio_read_null(devio_request& req, uint32_t n);
// Transfers req.count bytes starting byteoffset bytes into a disk cluster.
logerror getput_clusters(clust_io& io, int64_t byteoffset, devio_request& req, int64_t cluster);
// Transfers req.count bytes of an object from a byte position, following its runs.
logerror readwrite_runs(clust_io& io, const void* runsarg, devio_request& req, int64_t position);

}  // namespace vorn
