// Copy parameters files: any text loaded through the reader of "devcopy.ini" with a target that
// records instead of opening devices. Afterwards the record's log name is terminated and the
// loads asked for stay bounded.
#include <cstring>
#include <string>

#include "../tests/sectortools/ini_recorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  devcopyparams rec;
  test::IniRecorder target;
  target.load(rec, std::string(reinterpret_cast<const char*>(data), size));
  if (std::char_traits<char16_t>::length(rec.copylog) >= std::size(rec.copylog)) __builtin_trap();
  if (target.calls.size() > size + 2) __builtin_trap();
  return 0;
}
