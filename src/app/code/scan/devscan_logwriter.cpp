// The scan log's line writers: in memory, and buffered to a file.
#include "scan/devscan_logwriter.h"

#include <algorithm>
#include <cstring>

#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"

namespace vorn {

namespace {
constexpr size_t kFileBuffer = 64 * 1024;

// Null text counts as empty whatever length says.
size_t lengthof(const char* text, int32_t length) {
  if (!text) return 0;
  return length < 0 ? std::strlen(text) : size_t(length);
}
}  // namespace

bool logwriter_memory::writeline(const char* text, int32_t length) {
  // With failafter 2, two lines succeed and the third fails; 0 fails the first.
  if (failafter >= 0 && lines_ >= failafter) return false;
  lines_++;
  this->text.append(text ? text : "", lengthof(text, length));
  this->text += newlinestr;
  return true;
}

// The result is lost here, so call flush first to learn of a failure. The handle must still be
// open.
logwriter_file::~logwriter_file() { flush(); }

// True may mean only that the line is buffered.
bool logwriter_file::writeline(const char* text, int32_t length) {
  if (failed_) return false;
  buffer_.append(text ? text : "", lengthof(text, length));
  buffer_ += newlinestr;
  return buffer_.size() < kFileBuffer || flush();
}

bool logwriter_file::flush() {
  if (failed_) return false;
  size_t put = 0;
  while (put < buffer_.size()) {
    const uint32_t piece = uint32_t(std::min<size_t>(buffer_.size() - put, 1u << 30));
    uint32_t done = 0;
    // Zero bytes written counts as failure, otherwise the loop would never end.
    if (!WriteFile(handle_, buffer_.data() + put, piece, done) || done == 0) {
      failed_ = true;
      break;
    }
    put += done;
  }
  // Unwritten text is dropped after a failure too.
  buffer_.clear();
  return !failed_;
}

}  // namespace vorn
