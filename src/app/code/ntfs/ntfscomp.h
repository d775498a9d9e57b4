// Reading a byte range of a compressed attribute. NTFS keeps such an attribute in compression
// units of 16 clusters, each stored plainly (all 16 clusters allocated), wholly sparse, or as
// LZNT1 chunks in fewer clusters followed by sparse ones. Only the chunks that hold the wanted
// bytes are expanded.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "volumes/logerror.h"

namespace vorn {

constexpr uint32_t kCompUnitClusters = 16;
// Extra room kept after each unit buffer.
constexpr uint32_t kCompBufferSlack = 1024;

// The two unit buffers of a volume, one for a unit as stored and one for it expanded; made once
// and grown when a larger unit is asked for.
struct ntfs_compbuffers {
  uint32_t storedsize = 0;  // the sizes the buffers were made for
  uint32_t expandedsize = 0;
  std::vector<uint8_t> stored;
  std::vector<uint8_t> expanded;
};

// Makes sure both buffers hold at least the asked sizes (both are made again, with the slack,
// when either is smaller) and hands them out.
void _ntfs_prepare_compbuffers(ntfs_compbuffers& b, uint32_t storedsize, uint32_t expandedsize,
                               std::span<uint8_t>& expanded, std::span<uint8_t>& stored);

// What a compressed read needs of its attribute: the sizes, the run array and a reader of its
// clusters. The NTFS attribute model implements it over an attribute's run array.
class ntfs_compattr {
 public:
  virtual ~ntfs_compattr() = default;
  virtual int64_t datasize() const = 0;
  virtual int64_t initsize() const = 0;
  virtual uint32_t clustersize() const = 0;
  // The run holding a VCN: its number, the LCN at the VCN (-1 no data recorded, -2 sparse) and
  // the clusters left in the run from there; -1 when no run holds it.
  virtual int32_t getclusrun(int64_t vcn, int64_t& lcn, int64_t& left) = 0;
  // Run `run` by number: its first LCN (-1, -2 as above) and its clusters; false past the end.
  virtual bool getrun(int32_t run, int64_t& lcn, int64_t& length) = 0;
  // Reads `count` bytes of the attribute's clusters at byte position `pos` into buf, zeros
  // where nothing can be read; `count` becomes the bytes done. Returns a file-system code.
  virtual logerror readclus(uint8_t* buf, uint32_t& count, uint32_t flags, int64_t pos) = 0;
};

// Reads `count` bytes at `pos` of a compressed attribute into `buffer` with the device read
// flags `flags`. The whole buffer is always defined: zeros past the initialized size and where
// no data could be produced. `count` becomes the bytes handled (cut at the data size; after a
// break with the stop-at-error flag, the bytes before the failing piece). Returns the first
// error: 32773 missing runs, 32774 damaged compressed data, 32787 the user's break, or a read
// error of `attr`.
logerror _ntfs_read_compressed(ntfs_compbuffers& bufs, ntfs_compattr& attr, uint8_t* buffer,
                              uint32_t& count, uint32_t flags, int64_t pos);

}  // namespace vorn
