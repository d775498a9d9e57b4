// Readers of VMDK images: single sparse extents ("KDMV" hosted, "COWD" ESX) and descriptor
// files whose extents (flat, sparse, zero) are files beside the descriptor. Read-only; grain
// directories and the grain tables read are cached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "devices/devimage.h"
#include "devices/devio.h"

namespace vorn {

struct devinitparams;

// One sparse extent, in 512-byte sectors.
class VmdkSparseExtent {
 public:
  ~VmdkSparseExtent();
  // Reads the header of the extent in fd (filesize bytes). Refused: compressed grains
  // (msgid set); a known magic with impossible fields is refused as damaged.
  static imgopen open(int fd, uint64_t filesize, bool ownsfd,
                      std::unique_ptr<VmdkSparseExtent>& out, int32_t& msgid);
  // One run from sector sec: n in and out (cut at a grain's end, or at the end of a run of
  // contiguous grains). Without a buffer only probes.
  int read512(uint64_t sec, uint64_t& n, uint8_t* buffer);

  uint64_t directoryoffset = 0;  // bytes
  uint64_t grainsize = 0;        // sectors per grain
  uint64_t sectorspertable = 0;  // grain size x entries per table
  uint64_t directoryentries = 0;
  std::vector<uint32_t> directory;  // the whole directory, or empty when read per entry
  uint32_t tableentries = 512;      // 512 ("KDMV") or 4,096 ("COWD")
  uint64_t capacity = 0;            // sectors
  bool hasparent = false;           // the embedded descriptor names a parent

 private:
  const std::vector<uint32_t>* table(uint64_t t, uint32_t entry);
  // Takes the grain directory at the sector when it is sound: inside the file, readable, and
  // naming grain tables inside the file. False otherwise (nothing taken).
  bool usedirectory(int fd, uint64_t filesize, uint64_t sector);
  int fd_ = -1;
  bool ownsfd_ = false;
  uint64_t filesize_ = 0;
  std::unordered_map<uint64_t, std::vector<uint32_t>> tables_;
  uint64_t cachedbytes_ = 0;
};

// The reader state of an opened VMDK: its extents laid one after another.
class TVmdkReader : public TContainerReader {
 public:
  ~TVmdkReader() override;
  int readsectors(uint32_t bps, uint64_t s, uint32_t& count, void* buffer) override;

  enum kind { flat, sparse, zero, noaccess };
  struct Extent {
    uint64_t start = 0;    // first virtual sector
    uint64_t sectors = 0;
    kind type = flat;
    int fd = -1;           // flat: the file (owned by the reader)
    uint64_t offset = 0;   // flat: sectors into the file
    std::unique_ptr<VmdkSparseExtent> sparse;
  };
  std::vector<Extent> extents;
  uint64_t totalsectors = 0;
  bool hasparent = false;    // absent grains belong to a parent that is not read
  bool descriptor = false;   // opened from a descriptor file
};

// One extent line of a descriptor: access ("RW", "RDONLY", "NOACCESS"), size in sectors, type,
// the file name in double quotes (none for "ZERO"), an optional offset in sectors.
struct vmdk_extentline {
  std::string access, type, name;
  uint64_t sectors = 0, offset = 0;
};
bool vmdk_parseextent(std::string_view line, vmdk_extentline& out);
// True when the line starts like an extent line (its access word): a line that does and does
// not parse is a damaged extent line, never one to pass over.
bool vmdk_isextentline(std::string_view line);

// Opens an extent file named by a descriptor (the path as the descriptor gives it, joined to the
// descriptor's folder): a read-only descriptor that the reader then owns and its size, or -1.
using vmdk_opener = std::function<int(const std::string& path, uint64_t& size)>;
// The extents' files on disk: regular files only.
int vmdk_openfile(const std::string& path, uint64_t& size);

// Opens p's file as a sparse extent or, failing that, as a descriptor file. Refused: a
// compressed (streamOptimized), cut or damaged extent, or a descriptor with a damaged extent
// line, without extents, or whose extent cannot be opened or read; note says which.
imgopen get_vmdk_params(devinitparams& p, imgnote& note, const vmdk_opener& open = vmdk_openfile);
// Parses a descriptor's text and opens its extents relative to folder (ending in '/'). Text
// that is no descriptor (no header line, no extent line) is not the format; a descriptor that
// cannot be read whole is refused with note naming the line or the extent file. An extent file
// that holds fewer sectors than its line gives is accepted, with note naming it.
imgopen vmdk_opendescriptor(const std::string& text, const std::string& folder,
                            std::unique_ptr<TVmdkReader>& out, imgnote& note,
                            const vmdk_opener& open = vmdk_openfile);
// The same contract as `dev_vhd_readsectors`; the caller's sector size is a multiple of 512.
int dev_vmdk_readsectors(devio_op mode, bool probe, devinitparams& p, uint32_t sectorsize,
                         int64_t first, uint32_t& count, void* buffer);
void get_vmdk_clearparams(devinitparams& p);

constexpr int32_t kMsgImageDamaged = 3236;

}  // namespace vorn
