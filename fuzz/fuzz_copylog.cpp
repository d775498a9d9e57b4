// Copy logs: any text loaded through devcopy_loadranges with a source offset and size taken
// from the input's first 16 bytes. Afterwards the range list must be sorted and free of
// overlaps, its totals equal to its sums, and the resume position inside the source.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "sectortools/devprocs_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 16) return 0;
  int64_t ofs, len;
  std::memcpy(&ofs, data, 8);
  std::memcpy(&len, data + 8, 8);
  devcopyparams rec;
  rec.srcofs = int64_t(uint64_t(ofs) % (uint64_t(1) << 50));
  rec.srcsize = int64_t(uint64_t(len) % (uint64_t(1) << 50));
  const int fd = ::memfd_create("copylog", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data + 16, size - 16) != ssize_t(size - 16)) {
    ::close(fd);
    return 0;
  }
  rec.loghandle = fd;
  rec.logopen = 1;
  devcopy_loadranges(nullptr, false, rec);
  ::close(fd);
  const devcopyrange_list& l = rec.ranges;
  int64_t copied = 0, errors = 0, last = INT64_MIN;
  for (int32_t p = 0; p < l.count(); p++) {
    const devcopyrange_item& it = l.byplace(p);
    if (it.start >= it.end || it.start < last) __builtin_trap();
    last = it.end;
    (it.status == kRangeCopied ? copied : errors) += it.end - it.start;
  }
  if (copied != l.copied || errors != l.errors) __builtin_trap();
  const devcopyresume& r = rec.resume;
  if ((r.cancontinue || r.canretry) && (r.resumepos < 0 || r.resumepos > rec.srcsize))
    __builtin_trap();
  return 0;
}
