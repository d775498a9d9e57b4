// Ranges files on arbitrary bytes: read into lists of both units, shown, shifted and read again
// into the grown list.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "devices/devsecranges.h"

namespace {

// The input goes into a memory file that is read twice for each unit, the second time onto the
// shifted ranges of the first. The count from before a read must therefore grow by exactly the
// number the read reports.
void check(const vorn::sectranges& list, int32_t appended, int32_t before) {
  if (appended < 0 || list.count() != before + appended || list.count() > vorn::kSecRangesMax)
    __builtin_trap();
  for (int32_t i = 0; i < list.count(); i++) {
    int64_t start = 0, length = 0;
    vorn::sectranges_shown(list, i, start, length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  const int fd = memfd_create("ranges", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  for (uint32_t unit : {1u, 4096u}) {
    sectranges list;
    list.unit = unit;
    lseek(fd, 0, SEEK_SET);
    check(list, sectranges_readfile(list, fd), 0);
    const int32_t before = list.count();
    // The first byte gives a shift from -128 to 127, so ranges move both ways.
    sectranges_shift(list, size ? int64_t(data[0]) - 128 : 1);
    lseek(fd, 0, SEEK_SET);
    check(list, sectranges_readfile(list, fd), before);
  }
  close(fd);
  return 0;
}
