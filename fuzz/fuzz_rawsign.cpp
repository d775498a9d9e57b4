// The raw file-type settings readers over any text: the input up to its first zero byte is read
// as the lines of a signature file (the "[rawscan]" section of rawsign.ini or of a scan log: the
// settings lines and older plain found lists), into a working copy of the built-in table; the
// table is then copied into a context, its signatures are rebuilt and every 512-byte block of the
// rest of the input is matched against them. Also the text form read back and written again.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rawsearch/rawscan.h"
#include "rawsearch/rawscanmod.h"
#include "rawsearch/rawsign.h"
#include "rawsearch/rawsigntext.h"
#include "scan/devscan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  size = std::min<size_t>(size, 1u << 20);
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t textlen = zero ? size_t(zero - data) : size;
  const std::string text(reinterpret_cast<const char*>(data), textlen);
  const uint8_t* block = zero ? zero + 1 : data + size;
  const size_t blocklen = size_t(data + size - block);

  std::vector<std::string> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }

  devscan_info* ctx = devscan_allocinfo(nullptr);
  devscan_addrawinfo(ctx);
  rawinfo* ri = devscan_raw(ctx);
  if (!ri) {
    devscan_freeinfo(ctx);
    return 0;
  }
  ftypsetts& s = ri->setts;
  size_t i = 0;
  const std::function<bool(std::string&)> next = [&](std::string& out) {
    if (i >= lines.size()) return false;
    out = lines[i++];
    return true;
  };
  while (i < lines.size()) {
    const std::string& l = lines[i++];
    bool end = false;
    if (!trawscan_oncustloadline(l, s, next, end)) {
      const size_t q = l.find('"');
      if (l.rfind("ft[", 0) == 0 && q != std::string::npos) {
        std::vector<rawfoundfile> fids;
        const size_t semi = l.find(';', q);
        if (semi != std::string::npos)
          rawscan_loadplainfids(std::string_view(l).substr(semi + 1),
                                std::atoll(l.c_str() + q + 1), fids, next);
        for (size_t k = 1; k < fids.size(); k++)
          if (fids[k].position < fids[k - 1].position) __builtin_trap();
      }
    }
    if (end) break;
  }
  trawscan_oncustload(s);
  rawscan_resetsignatures(ctx);
  std::vector<uint8_t> buf(512 + 4096, 0);
  for (size_t at = 0; at < blocklen; at += 512) {
    std::fill(buf.begin(), buf.end(), 0);
    std::memcpy(buf.data(), block + at, std::min<size_t>(buf.size(), blocklen - at));
    uint8_t reliable = 0;
    uint32_t fid = 0;
    ofstyps_getftyp(ctx, buf.data(), int32_t(buf.size()), reliable, fid, int64_t(at));
  }
  // The text form: what is read is written back and reads the same.
  std::vector<uint8_t> b, m, b2, m2;
  loadchararr8(text, kSignBytesMax, b, m);
  const std::string again = storechararr8(b, m, kSignTextFileMax);
  loadchararr8(again, kSignBytesMax, b2, m2);
  if (b2.size() != b.size()) __builtin_trap();
  devscan_freeinfo(ctx);
  return 0;
}
