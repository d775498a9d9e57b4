// The sectioned text-file reader over arbitrary bytes, from memory and from a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "foundation/sysfunc.h"
#include "foundation/windos32.h"
#include "foundation/windos32_textfile.h"

namespace {

// Visits at most 64 sections, then resets the reader and takes the lines to the end. A section's
// reported size counts its terminating zero, and its text belongs to the caller, who frees it.
void walk(vorn::TTextFileEx& r) {
  int steps = 0;
  while (r.loadseeknextsection(nullptr) && steps++ < 64) {
    uint64_t size = 0;
    char* text = r.loadsection(nullptr, size);
    if (text && std::strlen(text) + 1 != size) __builtin_trap();
    vorn::mem::mfree(text);
  }
  r.loadseekstr("[", nullptr);
  r.loadreset(nullptr);
  while (r.loadgetnextstrex(nullptr, true)) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte sets a limit from 1 to 64; byte 65 gives 2.
  uint32_t limit = size ? 1 + data[0] % 64 : 16;
  vorn::TTextFileEx m;
  m.loadinitEx(false, -1, size ? data : nullptr, size, limit, '[', 0);
  if (size) walk(m);
  m.loaddone();

  int fd = memfd_create("textfile", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  // The write left the offset at the end, so reading needs a rewind.
  lseek(fd, 0, SEEK_SET);
  vorn::TTextFileEx f;
  f.loadinit(fd, nullptr, limit, '[', 0);
  walk(f);
  f.loaddone();  // closes fd
  return 0;
}
