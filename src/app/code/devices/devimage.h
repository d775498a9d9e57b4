// The image-reader interface: the reader of a container format (VHD, VHDX, VMDK) that the OS
// service calls instead of reading the file's descriptor. An in-memory device used by tests
// implements it as well.
#pragma once

#include <cstdint>

namespace vorn {

struct devinitparams;

class TImageReader {
 public:
  virtual ~TImageReader() = default;
  // Reads count sectors of bps bytes from sector s. Returns 0 when all were read, else a
  // `devio_status`; done receives the sectors read without error before the failure. Never
  // called with a range outside the device.
  virtual int32_t read(uint64_t s, uint32_t count, uint32_t bps, void* buffer, uint32_t& done) = 0;
  // Writes likewise; readers of read-only formats answer -257.
  virtual int32_t write(uint64_t s, uint32_t count, uint32_t bps, const void* buffer,
                        uint32_t& done) = 0;
};

// Attaches the reader of p.imagetype to the parameters of an opened image file; false when the
// file is not of that type or no reader for the type exists.
bool devimage_open(devinitparams& p);

}  // namespace vorn
