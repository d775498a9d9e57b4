// Split images: part names and the JBOD set of the parts.
#include "sectortools/devprocs_split.h"

#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "foundation/windos32.h"
#include "volumes/rcvnames.h"

namespace vorn {
namespace {

// Where the extension of the name part of a path starts (its end when there is none) and
// whether there is one.
size_t extension(const std::u16string& path, bool& has) {
  // A dot counts only after the last slash, so a dot in a directory name is not taken for an
  // extension: "/a.b/img" has none and gives its length, 8.
  const size_t slash = path.rfind(u'/');
  const size_t dot = path.rfind(u'.');
  has = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
  return has ? dot + 1 : path.size();
}

}  // namespace

// With 512-byte sectors, a size of 5000 and a part size of 1000, partsize becomes 512 and parts 9
// + 1 = 10, the last one short. Callers must go on with the changed partsize.
bool split_partcount(int64_t size, uint32_t sectorsize, int64_t& partsize, int64_t& parts) {
  parts = 0;
  if (sectorsize == 0) return false;
  partsize = partsize / sectorsize * sectorsize;
  if (partsize == 0) partsize = sectorsize;
  if (partsize <= 0 || size < partsize) return false;
  parts = size / partsize + (size % partsize != 0);
  return parts <= kSplitPartsMax;
}

std::vector<std::u16string> split_partnames(const std::u16string& base, int64_t n) {
  std::vector<std::u16string> names;
  if (n <= 0 || n > kSplitPartsMax) return names;
  bool has = false;
  size_t at = extension(base, has);
  // Up to 99 parts the first character of the extension stays.
  if (n <= 99 && has && at < base.size()) ++at;
  // For "image.bin", head is "image.b" up to 99 parts and "image." above that. Without an
  // extension it is the whole base, so the number is appended.
  const std::u16string head = base.substr(0, at);
  names.push_back(base);
  for (int64_t count = 1; count < n; ++count) {
    std::u16string number;
    if (n <= 99) {
      number = {char16_t(u'0' + count / 10), char16_t(u'0' + count % 10)};
      // Two digits replace the next two characters of the extension; the rest stays.
      std::u16string name = base;
      // The min covers an extension with fewer than two characters left: "image.b" has none after
      // the kept one and becomes "image.b01".
      name.replace(at, std::min<size_t>(2, name.size() - at), number);
      names.push_back(name);
      continue;
    }
    if (count <= 999) {
      number = {char16_t(u'0' + count / 100), char16_t(u'0' + count / 10 % 10),
                char16_t(u'0' + count % 10)};
    } else {
      // The offset makes count 1000 into 12960 = 10 * 1296, the digits 10, 0, 0. The highest
      // count, 32766, gives 44726 and a first digit of 34, so three digits suffice.
      const int32_t v = int32_t(count + 11960);
      number = {inttobase36(v / 1296 % 36), inttobase36(v / 36 % 36), inttobase36(v % 36)};
    }
    names.push_back(head + number);
  }
  return names;
}

std::u16string split_descname(const std::u16string& base) {
  bool has = false;
  const size_t at = extension(base, has);
  return has ? base.substr(0, at) + u"ini" : base + u".ini";
}

bool split_prepare(raidparams& r, const std::u16string& base, int64_t size, uint32_t sectorsize,
                   int64_t partsize) {
  raid_initparams(r);
  r.raidtype = kRaidJbod;
  r.raidbps = sectorsize;
  r.stripe = 4096;
  r.raidflags = 7;
  r.delay = 1;
  // Divides by partsize, which must not be zero; split_partcount gives a usable one.
  const int64_t n = size / partsize + (size % partsize != 0);
  const std::vector<std::u16string> names = split_partnames(base, n);
  int64_t left = size;
  for (const std::u16string& name : names) {
    // The last part takes the remainder: 5000 bytes in parts of 2048 give 2048, 2048 and 904,
    // which are 4, 4 and 2 sectors of 512.
    const int64_t bytes = std::min(left, partsize);
    const uint64_t sectors = uint64_t(bytes / sectorsize + (bytes % sectorsize != 0));
    const int32_t index = raid_addimagepath(r, name.c_str(), 0, sectors);
    if (index < 0 || size_t(index) >= r.members.size()) {
      raid_doneparams(r);
      return false;
    }
    r.members[size_t(index)].flags |= kMemberOpenRead | kMemberOpenWrite | kMemberImage;
    left -= bytes;
  }
  raid_updatesize(r, false);
  // A count that split_partnames refuses leaves the set without members and gives false.
  return !names.empty();
}

bool split_createparts(const raidparams& r, std::u16string& failed) {
  for (const raidmember& m : r.members) {
    const uint64_t bytes = m.size * uint64_t(r.raidbps);
    const int32_t fd = ExtOpenFileExW(m.params.path, kAccessWrite, kOpenAlways, 0);
    // A size above INT64_MAX is refused before the cast, which would make it negative. The handle
    // is closed before the result is looked at, so a failure leaves none open; parts made earlier
    // stay.
    const bool ok = fd >= 0 && bytes <= uint64_t(INT64_MAX) && TruncateFileEx(fd, int64_t(bytes));
    if (fd >= 0) CloseHandle(fd);
    if (!ok) {
      failed = m.params.path;
      return false;
    }
  }
  return true;
}

}  // namespace vorn
