// The line writer of the scan log: every writer of a log section hands it whole physical lines.
// A log of millions of packed values has tens of thousands of lines, so the file writer buffers
// them and writes in large pieces; the memory writer serves tests and the fuzz targets.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

class logwriter {
 public:
  virtual ~logwriter() = default;
  // Writes text (length < 0: up to its zero) and a line feed; false when it cannot be written,
  // and from then on.
  virtual bool writeline(const char* text, int32_t length) = 0;
};

// Lines collected in memory.
class logwriter_memory : public logwriter {
 public:
  bool writeline(const char* text, int32_t length) override;
  std::string text;
  // Fails every line after this many (tests of write failures); -1 never.
  int64_t failafter = -1;

 private:
  int64_t lines_ = 0;
};

// Lines written to an open file handle through a 64 KiB buffer.
class logwriter_file : public logwriter {
 public:
  explicit logwriter_file(int32_t handle) : handle_(handle) {}
  ~logwriter_file() override;
  logwriter_file(const logwriter_file&) = delete;
  logwriter_file& operator=(const logwriter_file&) = delete;
  bool writeline(const char* text, int32_t length) override;
  // Writes what is buffered; false when it could not be written (or an earlier write failed).
  bool flush();

 private:
  int32_t handle_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace vorn
