// In-memory NTFS files: a file's base FILE record with a sorted array of attribute entries, one
// entry per attribute segment. An attribute split over several records is one first entry
// followed by its continuation entries; once processed, each segment holds a copy of its header
// and its runs belong to the attribute's run array (ntfsrunarr.h).
//
// Entries stand in order of type, then name (ordinal), then starting VCN. A pointer to an entry
// stays valid until an entry is added to or removed from the file; the run-array routines take
// the attribute's first entry and reach its continuation entries right after it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsruns.h"
#include "volumes/logerror.h"

namespace vorn {

struct device;
class tntfs_volume;

// Where one MFT record is: by device byte position, or (position -1) by MFT number.
struct mftrecloc {
  int64_t pos = -1;
  uint32_t mftno = 0;
};
// Two locators name the same record: by number when the first has no position, else by
// position.
bool is_mftrecs_thesame(const mftrecloc& a, const mftrecloc& b);

// Processing state of an entry.
constexpr uint8_t kAttrUnprocessed = 0;
constexpr uint8_t kAttrProcessed = 1;
constexpr uint8_t kAttrChanged = 2;  // processed, and its runs changed in memory
constexpr uint8_t kAttrRemove = 3;   // to be removed from its record when the file is written

struct ntattr {
  std::u16string name;
  int64_t startvcn = 0;  // as the attribute list or the header gives it
  mftrecloc loc;         // the record that holds the segment
  uint32_t type = 0;
  uint16_t id = 0;
  int32_t segments = 0;  // first entry: entries of the attribute; continuation: 0
  logerror error = 0;     // the first error met loading the segment or (first entry) the attribute
  logerror segerror = 0;  // the segment's own error, handed out with its runs
  uint8_t state = kAttrUnprocessed;
  uint8_t continuation = 0;
  uint8_t notinuse = 0;  // the segment comes from a record not in use
  int64_t datasize = 0, allocsize = 0, initsize = 0;
  uint8_t sizecut = 0;  // a size the header claimed was cut to what can hold it (damaged)
  uint8_t nonresident = 0;
  uint16_t flags = 0;
  uint16_t resflags = 0;  // the indexed-flag word of a resident header
  uint16_t compunit = 0;
  int64_t hdrstartvcn = 0, hdrlastvcn = -1;
  std::vector<uint8_t> hdr;  // standalone copy of the segment's attribute while processed
  uint32_t offset = 0;       // of the attribute in its record
  uint32_t length = 0;
  uint32_t valueofs = 0;     // resident: offset of the value in the attribute
  // Run array (first entry): loaded segments, total runs, and the first run number of each
  // loaded segment.
  int32_t loadedsegs = 0;
  int32_t totalruns = 0;
  std::vector<int32_t> segbase;
  // Run array (every segment): runs counted in the segment (gaps included), the tail gap,
  // clusters covered by its decoded runs, the head gap (first entry only), and the runs decoded
  // once from the header copy.
  int32_t runs = 0;
  uint8_t tailgap = 0;
  int64_t clusters = 0;
  int64_t headgap = 0;
  std::vector<ntfs_maprun> decoded;

  mftattr header() const { return hdr.empty() ? mftattr() : mftattr(hdr); }
  bool processed() const { return state != kAttrUnprocessed; }
};

struct ntfile {
  tntfs_volume* volume = nullptr;  // nil for a record read without a volume
  device* dev = nullptr;
  mftrecloc loc;       // the base record
  uint16_t seqno = 0;  // 0x10 of the base record
  std::vector<uint8_t> rec;  // the base record, fixups applied; its size is the record size
  logerror recerror = 0;     // met reading the base record
  std::vector<ntattr> attrs;
  std::vector<mftrecloc> loaded;  // records whose attributes were taken in

  int32_t count() const { return int32_t(attrs.size()); }
};

// A copy that owns everything it holds; false (dst cleared) when the source has no record.
bool _ntfs_copy_file(ntfile& dst, const ntfile& src);
void ntfs_clear_file(ntfile& f);
// Releases the header copies of an attribute's segments and resets its run array.
void clear_mftattrs(ntattr* first);
// clear_mftattrs of a processed attribute, which becomes unprocessed.
void _ntfs_deprocess_attribute(ntattr* first);

// Appends the locator to the file's loaded records unless it is there already.
void _ntfs_add_mftno(ntfile& f, const mftrecloc& loc, bool& added);

// What ntfs_new_attr_ex is given of a segment.
struct ntattr_new {
  mftrecloc loc;
  mftattr attr;         // its header in the record, or a null view when only listed
  uint32_t offset = 0;  // of the header in its record
  uint32_t length = 0;
  int64_t startvcn = 0;
  std::u16string_view name;
  uint32_t type = 0;
  uint16_t id = 0;
  bool notinuse = false;
};
// Adds a segment to the file's array in its place. `found` tells that the same segment was
// there already (nothing added); `index` is the segment's entry, `first` the attribute's first
// entry. 32773 for a segment that would overlap its neighbour or, in the volume's own $MFT, an
// extension record describing MFT clusters before itself.
logerror ntfs_new_attr_ex(ntfile& f, const ntattr_new& n, int32_t& index, bool& found,
                          int32_t& first);

// Takes the fields of a segment's header into its entry. A resident value that passes the end
// of its attribute is cut there (sizecut set).
void ntfs_set_attributedata(ntattr& e, mftattr a, uint32_t offset, uint32_t length);

// Cuts the sizes a damaged header may claim to what can hold them: none below 0; for a
// non-resident attribute the allocated size at most `mapped` (the bytes its runs map, -1 not
// known) and, unless it is sparse or compressed, at most `volbytes` (the volume's bytes, 0 not
// known), the data size at most the allocated size; the initialized size at most the data
// size. True when a size was cut.
bool ntfs_bound_sizes(bool nonresident, uint16_t flags, int64_t mapped, int64_t volbytes,
                      int64_t& alloc, int64_t& data, int64_t& init);
// The data size a processed non-resident attribute's header claims, before it was cut to what
// holds it (the size in use for any other attribute).
int64_t ntfs_claimed_datasize(const ntattr& first);

// The first entry of the attribute of that type and name, or nil.
ntattr* _ntfs_find_attr_uni(ntfile& f, uint32_t type, std::u16string_view name, int32_t& index);
// The entry of a record's attribute id, or nil.
ntattr* _ntfs_find_attr(ntfile& f, const mftrecloc& loc, uint16_t id, int32_t& index);
// The entry of a record's attribute at that offset, among entries with a header copy.
ntattr* _ntfs_find_attrofs(ntfile& f, const mftrecloc& loc, uint32_t offset, int32_t& index);
// The first entry of the attribute the entry at `index` belongs to (index moved there) and the
// entry's segment number, or nil.
ntattr* ntfs_to_ntattr(ntfile& f, int32_t& index, int32_t& segment);

// The first attribute in a record with the id (when matchid) and, unless type is -1, the type
// and name; a null view when none. With recover a freed record's $DATA header is rebuilt first.
mftattr ntfs_find_mft_attr(std::span<uint8_t> rec, bool matchid, bool& notinuse, bool recover,
                           std::u16string_view name, int64_t type, uint16_t id);

}  // namespace vorn
