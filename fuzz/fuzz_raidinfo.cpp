// RAID descriptions on arbitrary bytes: read (members only as NULL devices, so that nothing is
// opened), mapped, written back into a buffer and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"

namespace {

// Keeps a member line only when its device is a NULL device.
bool nullmember(const std::string& line) {
  if (line.compare(0, 4, "dev=") != 0) return true;
  if (line.compare(4, 3, "0,\"") == 0) return true;
  size_t at = line.find("::", 4);
  return at != std::string::npos && line.compare(at + 2, 2, "0:") == 0;
}

bool load(const std::string& text, vorn::raidparams& r) {
  vorn::TTextFileEx reader;
  reader.loadinitEx(false, -1, text.data(), text.size(), vorn::kRaidLineMax, '[', 0);
  bool ok = vorn::raid_loadinfoex(nullptr, u"/base/raidinfo.ini", nullptr, reader, nullptr, true, r);
  reader.loaddone();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  std::string in(reinterpret_cast<const char*>(data), size), text;
  in = in.substr(0, in.find('\0'));
  for (size_t at = 0; at < in.size();) {
    size_t nl = in.find('\n', at);
    std::string line = in.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (nullmember(line)) text += line + "\n";
    at = nl == std::string::npos ? in.size() : nl + 1;
  }
  raidparams r;
  if (!load(text, r)) return 0;
  for (uint64_t s : {uint64_t(0), r.lbasize / 3, r.lbasize / 2, r.lbasize ? r.lbasize - 1 : 0}) {
    raidmapping m = raid_mapsector(r, s, 1000, false);
    if (m.kind == raidmapkind::member && (m.member < 0 || size_t(m.member) >= r.members.size()))
      __builtin_trap();
    raid_mapsector(r, s, 7, true);
  }
  static char buf[1 << 16];
  if (raid_storeinfo(r, u"/base/raidinfo.ini", -1, "[RAID]", buf, sizeof buf, true, false)) {
    raidparams again;
    load(std::string(buf) + "\n", again);
    raid_doneparams(again);
  }
  raid_doneparams(r);
  return 0;
}
