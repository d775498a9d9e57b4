// The opened HFS+ or HFSX volume: the extents-overflow and catalog B-trees opened from the
// parameter record, file objects built from catalog records (one fork each, its runs from the
// fork's eight extents and the extents-overflow tree), node reads and catalog searches, and
// the enumeration of a folder's entries. Read-only: writes keep the base behaviour (refused).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "unixfs/hfsdrv_disk.h"
#include "unixfs/hfsdrv_node.h"
#include "volumes/runs.h"
#include "volumes/tvolume.h"

namespace vorn {

constexpr int kHfsFileNameMax = 287;  // characters of a name with its ":resfork" suffix

// Where a file object came from: the device position of the catalog node that holds its record
// when that node lies in a found node run (-1 otherwise and for the special files), and its
// CNID.
struct hfs_locator {
  int64_t nodepos = -1;
  uint32_t cnid = 0;
};

// The object data of every HFS+ object: one fork of a catalog file record, or a special file.
// The base's record size is the allocation block size (the node size for the catalog and
// extents files), its size the fork's logical size.
struct hfs_file : objdata {
  char16_t hname[kHfsFileNameMax + 1] = {};  // the name, ":resfork" appended for a resource fork
  uint32_t namelen = 0;                      // characters without the suffix
  hfs_locator loc;
  uint32_t parentid = 0;
  uint8_t rsrc = 0;
  int64_t logicalsize = 0;
  int64_t totalblocks = 0;
  runs r{};  // in allocation blocks
  uint8_t hascatrec = 0;
  logerror status = kLeOk;  // every read of the object returns it when not 0
  uint8_t keyhead[kHfsKeyHead] = {};
  uint8_t catrec[kHfsFileRecordSize] = {};

  hfs_file() = default;
  hfs_file(const hfs_file& o);
  hfs_file& operator=(const hfs_file&) = delete;
  ~hfs_file() override;
};

class thfs_volume : public tvolume {
 public:
  thfs_volume(device* dev, const hfs_initparams& p);
  ~thfs_volume() override;  // done

  // The volume over the record (copied): both trees opened, their header copies read.
  static std::unique_ptr<thfs_volume> Open(device* dev, const hfs_initparams& p, int32_t owner);

  void clearobject(objdata* o) override;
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
  uint32_t objdata_record_size(const objdata* o, int64_t record) override;
  logerror objdata_read_record(objdata* o, void* buffer, int64_t record, uint32_t size,
                               uint32_t& dataoffset, uint32_t& bytes, uint32_t flags,
                               uint8_t spare, int32_t owner) override;
  // virtlength: the gap before the run, in bytes; bytelength: the run's bytes.
  bool objdata_getrun(const objdata* o, int32_t index, int64_t& devposition, int64_t& virtlength,
                      int64_t& bytelength, bool& isinline, uint32_t& kind) override;
  logerror read_disk_data(objdata* o, uint32_t count, int64_t position, void* buffer,
                          uint32_t flags, uint32_t& done, int32_t owner) override;

  // The allocation block of a device position (at or after the volume start) and the offset in
  // it; -1 before the volume start.
  int64_t devofs_to_cluster(int64_t devpos, uint32_t& offset) const;

  hfs_initparams params;
  uint8_t testgrade = 0;
  uint8_t oldlayout = 0;
  hfs_file extfile, catfile;
  uint8_t extheader[kHfsHeaderCopy] = {};
  uint8_t catheader[kHfsHeaderCopy] = {};
  uint32_t extnodesize = 0;    // 0: no extents-overflow file
  uint32_t catnodesize = 0;    // 0: no catalog
  uint32_t catnodecount = 0;
};

// Fills a file object from a catalog key and the record after it (key: the bytes available
// from the key on), or, with no usable key, from fork data alone (80 bytes, big-endian), and
// builds its runs. A CNID or parent ID of 0 is taken from the record.
void hfs_init_file(hfs_file& f, thfs_volume& vol, const hfs_locator& loc, uint32_t parentid,
                   std::span<const uint8_t> key, const uint8_t* forkdata, bool rsrc,
                   logerror status, uint32_t ioflags, int32_t owner);
// Rebuilds the runs, sizes and name suffix from one fork (nil: an empty object).
void hfs_file_setfork(hfs_file& f, thfs_volume& vol, const uint8_t* forkdata, bool rsrc,
                      uint32_t ioflags, int32_t owner);
void hfs_file_clear(hfs_file& f);
// The title of a special file ("HFSCatalogFile" ...), "File %l" for any other CNID.
int hfs_fileid_gettitle(uint32_t cnid, char16_t* dst, int capacity);

// Whether a fork (80 bytes, big-endian) agrees with itself and the volume: its extents used in
// order, inside the volume and clear of the volume headers (of a volume read from a header) and
// of the volume's own files (the allocation, extents, catalog, attributes and startup files), no
// more blocks in them than the fork's total (exactly that total when a slot is left free) and a
// logical size within it.
bool hfs_fork_sound(const hfs_initparams& p, std::span<const uint8_t> fork);
// Whether the catalog file record at off of a leaf node (from its key on) passes every check
// the format has: the node's (hfs_leafrecord_sound), a file record whole before the offset
// table, a CNID of a user file and both forks (hfs_fork_sound).
bool hfsvol_filerecord_sound(const thfs_volume& vol, std::span<const uint8_t> node, uint32_t off);

// Reads node `node` of the catalog or extents file of the volume.
logerror hfsvol_readnode(thfs_volume& vol, const hfs_file& file, uint32_t node, uint8_t* buf,
                         uint32_t nodesize, uint32_t ioflags, int32_t owner);
// The catalog leaf holding the first record of parent (0: not found) and the record's offset.
uint32_t hfsvol_search_fileid(thfs_volume& vol, uint32_t parent, uint32_t ioflags,
                              int32_t owner, uint32_t& recoff, logerror& error);

// An enumeration of one folder's entries.
struct hfs_dirsearch {
  thfs_volume* vol = nullptr;
  uint32_t folderid = 0;
  std::vector<uint8_t> node;  // one catalog node
  uint32_t recoff = 0;        // the current entry's record in node, 0 when none
  hfs_nodewalk walk;
};
// Opens the enumeration and moves to the folder's first entry; false when the folder has none or
// cannot be found (an expected parent other than 0 must be the thread's). The record is then
// closed.
bool hfs_dir_search_first(hfs_dirsearch& s, thfs_volume& vol, uint32_t folderid,
                          uint32_t expectedparent, uint32_t ioflags, int32_t owner,
                          logerror& error);
// Moves to the next entry; false at the end (error 32773 when the leaf chain broke early).
bool hfs_dir_search_next(hfs_dirsearch& s, logerror& error);
void hfs_dir_search_close(hfs_dirsearch& s);

}  // namespace vorn
