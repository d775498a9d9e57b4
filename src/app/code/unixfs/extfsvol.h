// The opened ext volume: group descriptors, inode tables and inodes by number, and the objects
// of an ext volume (files, directories, metadata) mapped to device positions through their run
// lists. Read-only: writes keep the base behaviour (refused).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "unixfs/extfsdrv_disk.h"
#include "volumes/runs.h"
#include "volumes/tvolume.h"

namespace vorn {

// The object data of an ext file, directory or metadata object. The base's size is the data size,
// its records the block count (the run list's length when larger; 1 for inline data of
// non-zero size), its record size the block size; an empty name titles it by inode number.
struct extfs_objdata : objdata {
  uint8_t damaged = 0;  // the run builder's bad flag
  uint8_t inode[kExtInodeCopy] = {};
  logerror error = kLeOk;  // of the inode read; the kind of the runs
  uint32_t inum = 0;
  int64_t inodepos = -1;  // device byte offset of the inode record, -1 when unknown
  uint8_t isdir = 0;
  uint8_t isinline = 0;  // the data lies in the inode's block map
  runs r{};

  extfs_objdata() = default;
  extfs_objdata(const extfs_objdata& o);
  extfs_objdata& operator=(const extfs_objdata&) = delete;
  ~extfs_objdata() override;
};

// An inode table the scan found, as a tree reconstruction placed it: its device position and
// slot count in inodes of the volume's size, and the inode number of its first slot when a
// volume start supports it (known).
struct extfs_foundtable {
  int64_t position = 0;
  uint32_t slots = 0;
  int64_t base = 1;
  bool known = false;
  bool flagged = false;  // chosen for the reconstruction
};

class textfs_volume : public tvolume {
 public:
  textfs_volume(device* dev, const extfs_initparams& p);
  ~textfs_volume() override;  // done

  // The volume over the record (copied: later edits of the record do not reach it).
  static std::unique_ptr<textfs_volume> Open(device* dev, const extfs_initparams& p);

  void clearobject(objdata* o) override;
  bool drvdata_isfiledata(const objdata* o) override;
  int drvdata_gettitle(const objdata* o, char16_t* buf, bool emptywholedevice, bool fordisplay,
                       int max) override;
  objdata* copy_objdata(const objdata* o) override;
  void objdata_getextent(const objdata* o, int64_t& start, int64_t& length) override;
  int64_t objdata_getsize64(const objdata* o, bool wholerecords) override;
  int64_t objdata_recsnum(const objdata* o) override;
  bool objdata_record_mapped(const objdata* o, uint32_t flags, int32_t owner,
                             int64_t record) override;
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
  // virtlength: the gap (hole) before the run, in bytes; bytelength: the run's bytes.
  bool objdata_getrun(const objdata* o, int32_t index, int64_t& devposition, int64_t& virtlength,
                      int64_t& bytelength, bool& isinline, uint32_t& kind) override;
  // A file whose blocks (inline data aside) fit the bound and whose last block reaches its size.
  bool objdata_sparsewithin(const objdata* o, int64_t bound) override;
  logerror read_disk_data(objdata* o, uint32_t count, int64_t position, void* buffer,
                          uint32_t flags, uint32_t& done, int32_t owner) override;
  // Forgets the read-ahead window and its counts (a recovery's start and end).
  void dropwindow();

  // Descriptor of a group into buf (at most 64 bytes, at most the descriptor size; the rest
  // zero-filled); 32773 for a group past the group count.
  logerror _get_gentry(uint32_t group, uint8_t* buf, uint32_t length, int32_t owner);
  // The group's inode table block, or -1 (code 32773 for a table at block 0 or past the volume).
  int64_t get_itable(uint32_t group, int32_t owner, logerror& code);
  // The block holding inode n and its offset there, or -1.
  int64_t get_icluster(int64_t n, int32_t owner, uint32_t& offset, logerror& code);
  // Reads the inode-table block at device position blockpos into the device's cache.
  void prefetchitable(int64_t blockpos, int32_t owner);
  static constexpr uint32_t kPrefetchMax = 65536;
  // Reads inode n (at most the inode size, the rest of buf zero-filled): its device position,
  // the bytes read; false only when it cannot be located.
  bool get_inoderec(int64_t n, int64_t& devpos, uint8_t* buf, uint32_t length, int32_t owner,
                    uint32_t& got, logerror& code);
  // The block of a device position (at or after the volume start) and the offset in it; -1.
  int64_t devofs_to_cluster(int64_t devpos, uint32_t& offset);
  // A copy of the group's descriptor that passes its checksum (into 64 bytes of d), from the
  // tables kept beside the superblock copies; the outcome is kept per group.
  bool _descriptorcopy(uint32_t group, uint8_t* d, int32_t owner);

  extfs_initparams params;
  uint8_t testgrade = 0;
  // The device position of the inode-table block last read whole into the device's cache.
  std::atomic<int64_t> itableread{-1};
  // The found inode tables of the last reconstruction: a tree reference k (1-based) names
  // found[k - 1]. Set before the reconstruction's worker starts, read-only afterwards.
  std::vector<extfs_foundtable> found;

 private:
  struct descriptorcopyrec {
    bool good = false;
    uint8_t bytes[kExtGdMaxRead] = {};
  };
  std::mutex copiesmutex;
  std::unordered_map<uint32_t, descriptorcopyrec> copies;

  // Small reads past the device cache (a recovery's) are served from a window read ahead on the
  // device, so that neighbouring small files cost one device read: true when served whole.
  bool windowread(const extfs_objdata& e, uint32_t count, int64_t position, uint8_t* out,
                  uint32_t flags, int32_t owner);
  std::mutex windowmutex;
  std::vector<uint8_t> window;
  int64_t windowpos = -1;  // the device byte of window[0]; -1: nothing held
  // The request flags and the device's modification and write counters of the window's read.
  uint32_t windowflags = 0, windowmods = 0, windowwrites = 0;
  uint32_t windowfills = 0, windowhits = 0;
  bool windowoff = false;  // a window read failed, or windows seldom served a second read
};

// The object of an inode's data: the name (nil: none), the inode copy, its device position and
// read error; the size, the records, the run list (built with the error as its kind, the whole
// file) and the damaged flag. Nil when memory runs out.
std::unique_ptr<extfs_objdata> extfs_newobject(textfs_volume& vol, uint32_t inum,
                                               const char16_t* name,
                                               std::span<const uint8_t> inode, int64_t inodepos,
                                               logerror error, uint32_t ioflags, int32_t owner);

// Whether inode n (at device byte devpos; have: the first havelength bytes read of it) passes
// the checksum of a volume with metadata checksums; true where none can be checked (no
// checksums, a seed of its own, an inode never used). Reads the whole inode when have is short.
constexpr uint32_t kExtInodeCsumMax = 4096;
bool extfs_inodechecksumok(const textfs_volume& vol, int64_t n, int64_t devpos,
                           const uint8_t* have, uint32_t havelength, int32_t owner);

// Whether a directory block of directory inode n passes the checksum in its tail entry; true
// where none can be checked (no checksums, a seed of its own, no tail: an index block).
bool extfs_dirblockchecksumok(const textfs_volume& vol, uint32_t n, uint32_t generation,
                              std::span<const uint8_t> block);

// The 64-bit data size of the inode.
uint64_t extfs_inodedatasize(const textfs_volume& vol, std::span<const uint8_t> inode);
// extfs_process_runs_ex with the volume's clusters I/O record and parameters.
bool extfs_process_runs(textfs_volume& vol, runs& r, std::span<const uint8_t> inode,
                        logerror kind, uint64_t limit, uint32_t ioflags, int32_t owner,
                        bool& bad, uint32_t inum = 0);

}  // namespace vorn
