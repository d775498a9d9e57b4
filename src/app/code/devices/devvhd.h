// Readers of VHD (fixed, dynamic, differencing) and VHDX images. Images are opened read-only;
// the block allocation table is cached, the bitmap of the last block read is kept.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/devimage.h"
#include "devices/devio.h"

namespace vorn {

struct devinitparams;

// The reader state of one opened VHD or VHDX image. The file descriptor belongs to the
// `devinitparams` that owns the reader.
class TVhdReader : public TContainerReader {
 public:
  int readsectors(uint32_t bps, uint64_t s, uint32_t& count, void* buffer) override;

  bool isvhdx = false;
  bool hasparent = false;
  uint32_t sectorsize = 512;
  uint32_t blocksize = 0;
  uint32_t sectorsperblock = 0;
  uint64_t tableoffset = 0;
  uint32_t tableentrysize = 4;
  uint32_t chunkratio = 0;      // VHDX only
  uint32_t bitmapbytes = 0;
  uint32_t bitmapsectors = 0;   // VHD only
  // What the readers check against.
  int fd = -1;
  uint64_t filesize = 0;     // bytes of the image file
  uint64_t virtualsize = 0;  // bytes of the virtual disk
  uint64_t tableentries = 0; // entries of the table inside the file
  std::vector<uint8_t> table;  // the whole table when it was cached at open, else empty

 private:
  bool tableentry(uint64_t index, uint64_t& value);
  // Loads bitmapbytes at file offset off into the bitmap buffer (kept while off stays the same).
  bool loadbitmap(uint64_t off);
  // The length of the run of equal bits from position p (at most n).
  uint64_t bitmaprun(uint64_t p, uint64_t n, bool& present) const;
  // Where the run of sectors from p of block b lies: kImgRead with the data's file offset, or
  // the result for absent sectors; n may shrink to a bitmap run.
  int locatevhd(uint64_t b, uint64_t p, uint64_t& n, bool probe, uint64_t& dataoff);
  int locatevhdx(uint64_t b, uint64_t p, uint64_t& n, bool probe, uint64_t& dataoff);
  std::vector<uint8_t> bitmap_;
  uint64_t bitmapoff_ = UINT64_MAX;
};

// Tries VHDX, then VHD, on the opened image of p (handle, filesize and path set).
// note receives the text that tells what was damaged: the footer was taken from its copy at
// the start or the VHDX identifier is damaged (accepted), a recognised image is too damaged to
// read and opens as a raw image (not the format), or a fixed disk's footer gives a size other
// than its data's (not the format, detail: the sizes).
imgopen get_vhd_params(devinitparams& p, imgnote& note);
imgopen get_vhdx_params(devinitparams& p, int32_t& msgid);
// Reads the metadata region (offset and length in the file): block size, file flags, logical
// sector size and virtual size; false unless all three items were found and read.
bool vhdx_processmetadata(int fd, uint64_t filesize, uint64_t offset, uint64_t length,
                          uint32_t& blocksize, uint32_t& fileflags, uint32_t& sectorsize,
                          uint64_t& virtualsize);
// One run of sectors of sectorsize bytes from first: 1 read (present when probing), 0 not
// allocated (zeros), -2 not in this image, -1 error; count in and out. Reads only.
int dev_vhd_readsectors(devio_op mode, bool probe, devinitparams& p, uint32_t sectorsize,
                        int64_t first, uint32_t& count, void* buffer);
// Frees the reader state of p.
void get_vhd_clearparams(devinitparams& p);

// Tables up to this size are read whole at open.
constexpr uint64_t kImgTableCacheMax = 64ull << 20;

}  // namespace vorn
