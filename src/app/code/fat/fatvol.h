// The FAT and exFAT volume object: one type for FAT12, FAT16, FAT32 and exFAT. It derives the
// geometry from a parameter record, maps clusters and object positions to the device, follows
// FAT chains through a cache of packed FAT blocks, builds the run lists of files and
// directories, and reads them as sector-sized records. It never writes: every write request is
// refused, and editors reach the device only through the modification journal.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fat/fatobj.h"
#include "fat/fatparams.h"
#include "fat/fatstruct.h"
#include "volumes/runs.h"
#include "volumes/runsio.h"
#include "volumes/tvolume.h"

namespace vorn {

// Run-following modes of `__fat_getnextclusters`.
constexpr uint32_t kChainAuto = 0, kChainFollow = 1, kChainFree = 2, kChainAllocated = 3,
                   kChainBad = 4, kChainAllocatedNoBad = 11;

// Kinds of a packed run.
constexpr uint8_t kRunFree = 0, kRunEnd = 1, kRunBad = 2, kRunNext = 3;

// The cache of the FAT in use: blocks of entries, each read on first use and kept packed.
struct fat_cache {
  enum : uint8_t { absent = 0, loaded = 1, allfree = 2, noload = 3 };
  uint32_t perblock = 0;  // entries of a block
  uint32_t rawsize = 0;   // bytes of a block in the FAT
  uint32_t blocks = 0;    // 0 until first used
  std::vector<uint8_t> state;
  std::vector<std::unique_ptr<uint8_t[]>> packed;
  std::vector<uint8_t> raw;   // one raw block, reused
  std::vector<uint8_t> pack;  // the worst-case packed block, reused
  uint32_t stamp = 0;         // the device change counter when the cache was last cleared
  // Where the last look-up found its run (block, the run's first entry, its byte in the packed
  // copy): chains mostly move forward, so a look-up further on in the same block starts there.
  uint32_t lastblock = UINT32_MAX, lastentry = 0, lastbyte = 0;
  uint64_t packedbytes = 0;   // the packed copies held
  // FAT bytes whose sectors could not be read (their entries read as free).
  uint64_t unreadable = 0;
  int64_t firstunreadable = -1;  // device byte position of the first of them
};

class _tfat_volume : public tvolume {
 public:
  explicit _tfat_volume(device* dev);
  ~_tfat_volume() override;  // Done: clears the FAT cache

  // Opens a volume on the parameters: the geometry, the clusters I/O record and the cache
  // stamp. Never fails; parameters that describe no usable volume give an empty one.
  static std::unique_ptr<_tfat_volume> Open(device* dev, const fat_initparams& p);

  bool drvdata_isfiledata(const objdata* o) override;
  int drvdata_gettitle(const objdata* o, char16_t* buf, bool emptywholedevice, bool fordisplay,
                       int max) override;
  objdata* copy_objdata(const objdata* o) override;
  void objdata_getextent(const objdata* o, int64_t& start, int64_t& length) override;
  int64_t objdata_getsize64(const objdata* o, bool wholerecords) override;
  int64_t objdata_recsnum(const objdata* o) override;
  int64_t objdata_record_position(const objdata* o, uint32_t offset, int64_t record) override;
  void objdata_position2record(const objdata* o, int64_t& record, uint32_t& offset,
                               int64_t position) override;
  int64_t objdata_record_disk_position(const objdata* o, int64_t position) override;
  int64_t objdata_disk_to_object_pos(const objdata* o, int64_t& second,
                                     int64_t devposition) override;
  uint32_t objdata_record_size(const objdata* o, int64_t record) override;
  logerror objdata_read_record(objdata* o, void* buffer, int64_t record, uint32_t size,
                               uint32_t& dataoffset, uint32_t& bytes, uint32_t flags,
                               uint8_t spare, int32_t owner) override;
  bool objdata_getrun(const objdata* o, int32_t index, int64_t& devposition, int64_t& virtlength,
                      int64_t& bytelength, bool& isinline, uint32_t& kind) override;
  logerror read_disk_data(objdata* o, uint32_t count, int64_t position, void* buffer,
                          uint32_t flags, uint32_t& done, int32_t owner) override;

  // ---- Geometry ----
  // Byte offset of a cluster from the volume start, -1 outside 2 .. highest.
  int64_t fat_clusteroffset(int64_t cluster) const;
  // The cluster holding a device byte position (offset: the byte within it); -1 before the
  // data area or past the last cluster.
  int64_t fat_devSectorToCluster(uint32_t& offset, int64_t devposition) const;
  // Whether the volume is FAT12/16 with a fixed root directory.
  bool fixedroot() const { return params.fattype == kFat12 || params.fattype == kFat16; }
  bool isexfat() const { return params.fattype == kExFat; }
  // Bytes of the FAT12/16 fixed root area (data start - root start), 0 on FAT32 and exFAT.
  int64_t rootareasize() const;

  // ---- FAT chains ----
  // Follows the run that starts at cluster (in: the cluster; out: what follows it) for at
  // most max clusters in a mode; the clusters of the run.
  int64_t __fat_getnextclusters(int64_t& cluster, int64_t max, bool load, uint32_t mode);
  // The same with range checks: a cluster past the highest answers 0 (cluster -1); a maximum
  // of 0 or past the highest cluster is cut to what remains.
  int64_t __fat_nextclusters(int64_t& cluster, int64_t max, bool load, uint32_t mode);
  // The run list of the chain (chainonly) or of the run mode 0 finds from first; limit: the
  // clusters of the first step (0: none).
  logerror _fat_process_runs(runs& r, int64_t first, bool load, bool chainonly, int64_t limit);
  // The chain of a file of wanted clusters in another FAT copy than the one in use, when one
  // gives exactly that many clusters and then an end mark; false (out empty) otherwise.
  bool fat_copychain(int64_t first, int64_t wanted, uint32_t flags, int32_t owner, runs& out);
  // Whether every FAT copy tells clusters first..last free or in use as the FAT in use does;
  // true where there is no other copy or an entry cannot be read (nothing to compare).
  bool fat_copiesagree(int64_t first, int64_t last);
  // The run list of an object from its first cluster (see the contract in fatchain.cpp).
  bool fat_process_runsEx(int64_t first, bool contiguous, int32_t owner, uint32_t flags,
                          runs& r, bool followfat, int64_t datasize);
  // The chain from first when the FAT in use chains it cleanly to an end mark: items of found
  // directories that are not deleted keep their chains this way (a volume that lost only its
  // directories still has a good FAT). False (r empty) otherwise.
  bool fat_livechain(int64_t first, runs& r);
  void fattables_clearcached();
  // The FAT in use changed on the parameters: recomputes its start and clears the cache.
  void fattables_onusagechanged();

  // ---- Reads ----
  logerror fat_readwrite_runs(const runs& r, devio_request& req, int64_t position);
  // Device byte position of an object position (-1 unmapped).
  int64_t fat_run_disk_position(const runs& r, int64_t position) const;
  // Reads requested bytes of an object from a position; count: the bytes that count (a file's
  // bytes are cut at its size).
  logerror _read_fatfile_data(fat_fileobj* o, uint8_t* buffer, int32_t owner, uint32_t& count,
                              uint32_t flags, uint32_t requested, int64_t position);

  fat_initparams params;
  uint32_t bps = 512;
  uint32_t spc = 1;
  uint32_t clustersize = 512;
  uint32_t reserved = 0;
  uint8_t nfats = 0;
  uint16_t rootentries = 0;
  int64_t totalsectors = 0;
  int64_t devsectors = 0;
  uint32_t spf = 0;
  int64_t volstart = 0;
  int64_t fatstart = -1;  // sector of the FAT in use from the volume start; -1: none in use
  uint32_t rootcluster = 0;
  uint32_t bitmapcluster = 0;  // exFAT: learnt from the root directory's entries
  uint32_t upcasecluster = 0;
  runs bitmapruns;
  uint8_t bitmaploaded = 0;
  int64_t rootstart = 0;  // bytes from the volume start
  uint32_t firstdatasector = 0;
  int64_t datastart = 0;     // bytes from the volume start to cluster 2
  int64_t devdatastart = 0;  // device byte position of cluster 2
  int64_t clustercount = 0;
  int64_t highest = 1;  // cluster count + 1
  fat_cache cache;
  uint8_t rootgrade = 0;

 private:
  uint32_t gatherread(const runs& r, devio_request& req, int64_t position);
  struct gatherpiece {
    int64_t dev, len;
  };
  std::vector<gatherpiece> gatherpieces;  // reused by gatherread
  std::vector<uint8_t> gatherbuf;
};

// Derives every geometry field from the parameters.
void _fat_set_volume(_tfat_volume& v, device* dev, const fat_initparams& p);

// ---- The FAT block cache (fattable.cpp) ----
// Entry i of raw FAT bytes, normalised (reserved values widened to 32 bits).
uint32_t fat_rawentry(uint8_t type, std::span<const uint8_t> raw, size_t i);
// The run that starts at entry pos of raw entries: its value, length and kind; pos advances.
void fatbuf_nextrun(uint8_t type, std::span<const uint8_t> raw, uint32_t count, uint32_t& pos,
                    uint32_t& value, uint32_t& length, uint8_t& kind, uint64_t firstcluster);
// Packs count raw entries into pack: the packed size, 0 when all are free.
uint32_t FatToPackBuf(uint8_t type, std::span<const uint8_t> raw, std::span<uint8_t> pack,
                      uint64_t firstcluster, uint32_t count);
uint32_t fat_packbufmaxsz(const _tfat_volume& v);
// Whether a block is available (loaded or known free).
bool fat_load_fatblock(_tfat_volume& v, uint32_t block);
void fat_dispose_fatblocks(_tfat_volume& v);
// The run holding a cluster's entry: kind, value (in cluster) and the entries from the
// cluster to the run's end. passalloc: an allocated run answers the block's next free run.
uint32_t fat_getnextclusters_i(_tfat_volume& v, uint8_t& kind, int64_t& cluster, bool load,
                               bool passalloc);
// The clusters I/O callback: reads clusters from the cluster heap; writes are refused.
logerror fat_getput_clusters(tvolume* ctx, int64_t byteoffset, devio_request& req,
                             int64_t cluster);

}  // namespace vorn
