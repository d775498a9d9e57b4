// The opened NTFS volume: the volume object of the file-system layer and the context record
// of every NTFS routine. It is made from a confirmed parameter block, loads the master file
// table and keeps the system files, the $MFT mapping, the upper-case table and the unit buffers
// of compressed reads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ntfs/ntfscomp.h"
#include "ntfs/ntfsfile.h"
#include "ntfs/ntfsparams.h"
#include "volumes/tvolume.h"

namespace vorn {

// The three system files kept open: $MFT (record 0), $MFTMirr (1) and $Bitmap (6).
struct ntfs_sysfiles {
  std::array<ntfile, 3> files;
  std::array<bool, 3> present = {true, false, false};
};
constexpr int kSysMft = 0, kSysMirr = 1, kSysBitmap = 2;

// An object of an NTFS volume: one attribute of one file (or the file's base FILE record),
// seen as its logical content or raw, as it stands on disk. In index mode the object is a
// directory index: record 0 the FILE record holding $INDEX_ROOT, record n the index block n-1
// of $INDEX_ALLOCATION.
struct ntfs_objdata : objdata {
  ntfile file;
  int32_t entryid = -2;   // -2: an object without a name
  int32_t parent = -1;    // the directory whose name the title shows; -1 any
  int32_t attrindex = -1;
  ntattr* attr = nullptr;         // the first entry of the object's attribute; nil: the record
  ntattr* indexalloc = nullptr;   // index mode: $INDEX_ALLOCATION
  ntattr* efsattr = nullptr;      // EFS backup mode: the file's "$EFS" stream
  ntattr* indexbitmap = nullptr;  // index mode: the $BITMAP of the index blocks in use
  uint8_t indexmode = 0;
  uint32_t objrecsize = 0;  // index block size, the record size of $MFT's data, or a sector
  int64_t recordcount = 0;
  int64_t objsize = 0;
  uint8_t raw = 0;        // shown and edited as stored on disk
  uint8_t efsbackup = 0;  // read as the EFS raw backup stream
  uint8_t efsall = 0;     // the backup holds every data stream of the file
  uint32_t efschunk = 0;  // bytes of a data block
  int64_t efshead = 0;    // the head and the $EFS value
  char16_t title[768] = {};
  uint32_t titlenamelen = 0;
};

// Entries of the attribute type codes.
enum : int {
  kTypeStdInfo,
  kTypeAttrList,
  kTypeFileName,
  kTypeData,
  kTypeIndexRoot,
  kTypeIndexAlloc,
  kTypeBitmap,
  kTypeCodes
};

class tntfs_volume : public tvolume {
 public:
  explicit tntfs_volume(device* dev);
  ~tntfs_volume() override;  // Done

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
  bool record_size_fixed(const objdata* o) override;
  uint32_t objdata_record_size(const objdata* o, int64_t record) override;
  // bodylength: the end of the body inside the record.
  void objdata_recordbody(const objdata* o, uint32_t recsize, int64_t record,
                          uint32_t& bodyoffset, uint32_t& bodylength, bool& hasbody) override;
  logerror objdata_read_record(objdata* o, void* buffer, int64_t record, uint32_t size,
                               uint32_t& dataoffset, uint32_t& bytes, uint32_t flags,
                               uint8_t spare, int32_t owner) override;
  bool objdata_getrun(const objdata* o, int32_t index, int64_t& devposition, int64_t& virtlength,
                      int64_t& bytelength, bool& isinline, uint32_t& kind) override;
  logerror read_disk_data(objdata* o, uint32_t count, int64_t position, void* buffer,
                          uint32_t flags, uint32_t& done, int32_t owner) override;
  // Raw objects only; the bytes become changes held in the device's modification journal.
  logerror write_disk_data(objdata* o, uint32_t count, int64_t position, const void* buffer,
                           uint32_t flags, uint32_t& done) override;
  bool objdata_editable(const objdata* o) override;
  bool objdata_israw(const objdata* o) override;
  uint32_t objdata_rawswitches(const objdata* o) override;
  bool objdata_rawswitch(objdata* o, uint32_t sw) override;

  // Makes the volume from the block and loads its MFT. A volume whose MFT could not be loaded
  // still exists: it has no system files.
  static std::unique_ptr<tntfs_volume> Open(device* dev, const initparams& params,
                                            int32_t owner);

  // The system file (kSysMft, kSysMirr, kSysBitmap), or nil.
  ntfile* sysfile(int i);
  // The unnamed $DATA of $MFT (its first entry), or nil while not loaded.
  ntattr* mftdata();

  int64_t volstart = 0;
  int64_t volsize = 0;  // 0: the block gives no sector count
  std::array<uint32_t, kTypeCodes> attrtypes = {};
  uint32_t sectorsize = 0;
  uint32_t secperclus = 0;
  uint32_t clustersize = 0;
  uint32_t mftrecsize = 0;
  uint32_t clusperrec = 0;   // in the boot sector's encoding (246 for 1 KiB in 4 KiB clusters)
  uint32_t indxrecsize = 0;
  uint32_t clusperindx = 0;  // likewise
  uint32_t rootblocksize = 0;  // the value a new $INDEX_ROOT header holds
  int64_t totalsectors = 0;
  int64_t clustercount = 0;
  int64_t devsectors = 0;  // the volume size in whole device sectors
  int64_t mftcluster = 0;
  int64_t mirrcluster = 0;
  uint8_t mftsource = 0;
  uint8_t mftgrade = 0;
  uint8_t mirrgrade = 0;
  std::vector<char16_t> upcase;  // 65,536 units once built
  // What the table was last built from: the $UpCase bytes read (and how many), or none.
  std::vector<uint8_t> upcaseraw;
  uint32_t upcaserawbytes = 0;
  uint8_t upcasefromfile = 0;
  uint8_t reconstructed = 0;
  int32_t mftfile = -1;  // the MFT file's handle in source mode 2, else -1
  std::unique_ptr<ntfs_sysfiles> sys;
  int32_t mftdataidx = -1;  // of $MFT's unnamed $DATA in the $MFT file's entries
  uint32_t mftrecords = 0;
  uint8_t writeprepared = 0;
  int32_t writeowner = 0;  // the journal owner of the write operation in progress
  std::vector<int32_t> writeowners;  // the owners of every write operation on the volume
  int64_t mftzonestart = 0, mftzoneend = 0;
  initparams params;
  uint8_t scanorigin = 0;
  ntfs_compbuffers compbufs;
};

// Derives the volume's fields from the parameter block and the device.
void ntfs_init_volume(tntfs_volume& vol, const initparams& p, device* dev);
// Loads the system files again from the MFT's first records as the device shows them now
// (after the journal dropped an operation's changes); the volume must be prepared for writing
// again.
logerror ntfs_reload_sysfiles(tntfs_volume& vol, int32_t owner);
// The bytes the volume holds (its size, else its clusters), 0 when neither is known.
int64_t ntfs_volbytes(const tntfs_volume& vol);

// ---- Positions inside attributes and their places on the device ----
// Writes bytes of a non-resident attribute at a byte position into the device's modification
// journal, run piece by run piece (every cluster must be mapped); done: the bytes put there.
logerror ntfs_journal_runs(tntfs_volume& vol, device* dev, ntattr* a, const uint8_t* src,
                           int64_t position, uint32_t count, int32_t owner, uint32_t& done);
// The device offset of a byte of an attribute through its run array, or -1.
int64_t ntfs_run_disk_position(const tntfs_volume* vol, const ntattr* runs, int64_t position);
// Where a position of an attribute (nil: the base FILE record) lies: the attribute to map it
// through (the attribute itself, or $MFT's data for a record known by number), or nil when
// `out` is already a device offset (-1: nowhere). relative: the position counts from the FILE
// record, not from a resident value.
ntattr* ntfs_attribute_attr_allocposition(ntfile& f, ntattr* attr, bool relative, int64_t& out,
                                          int64_t position);
int64_t ntfs_attribute_record_disk_position(ntfile& f, ntattr* attr, bool relative,
                                            int64_t position);
// The attribute and position inside it of an object position (index blocks past the root).
void _ntfs_attr_info_attribute_position(const ntfs_objdata& o, int64_t& position, ntattr*& attr,
                                        int64_t objposition);
// Reads or writes an attribute's bytes: logical (decompressed, holes filled; reads only) or
// raw, as stored; raw writes become journal changes. bytes: the bytes done.
logerror ntfs_readwrite_attribute(ntfile& f, ntattr* attr, uint8_t* buffer, int64_t position,
                                  uint32_t count, bool raw, bool write, uint32_t flags,
                                  uint32_t& bytes, int32_t owner);
logerror read_ntfs_attribute(ntfile& f, ntattr* attr, uint8_t* buffer, int64_t position,
                             uint32_t count, bool raw, uint32_t flags, uint32_t& bytes,
                             int32_t owner);
// Steps to the next $DATA attribute (named or not) of the file; false at the end.
bool ntfs_nextdataattr(ntfile& f, ntattr*& entry, int32_t& index);

}  // namespace vorn
