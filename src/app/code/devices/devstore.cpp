/*
 * Turns open devices into stored text and stored text back into open devices. Writing splits by
 * kind: a RAID set goes through raid_storeinfo as a section, anything else becomes one parameter
 * line from devinit_paramstostring. The section and key line writers each accept the other kind as
 * a success without output, so a caller can run both on a device. The text made by devicetostr
 * also serves the comparison and the checksum. The loaders parse into temporary parameters, open
 * the device and then release the temporaries.
 */
#include "devices/devstore.h"

#include <cstring>
#include <vector>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devparams.h"
#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "foundation/u_crc32.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

constexpr size_t kPrefixMax = 128;
constexpr int kLineMax = 1023;       // a stored parameter line
// Equal to kPrefixMax + kLineMax, 128 + 1023.
constexpr int kTextLineMax = 1151;   // the parameter line as a description text
constexpr const char* kDefaultHeader = "[RAID]";

}  // namespace

bool device_issectionstore(const device* dev) { return dev && dev_israid(dev); }

// For a single device a result of zero or less from devinit_paramstostring is a failure, and
// nothing has been written by then, not even the prefix.
bool device_storeinfo(device* dev, const char16_t* basepath, int32_t fd, const char* prefix,
                      const char* header, bool unquoted) {
  if (!dev) return false;
  if (dev_israid(dev)) {
    if (!header) return false;
    return raid_storeinfo(dev->params.raid, basepath, fd, header, nullptr, 0, false, unquoted) > 0;
  }
  std::string line;
  if (prefix) line.assign(prefix, strnlen(prefix, kPrefixMax));
  char params[kLineMax + 1] = {};
  if (devinit_paramstostring(dev->params.init, params, false, kLineMax, basepath, false,
                             unquoted) <= 0)
    return false;
  line += params;
  return FWriteNullStr8(fd, line.c_str(), int32_t(line.size()));
}

// The flag is quoted here but unquoted in device_storeinfo, hence the negation. The empty line
// follows only a section that was written. A null device counts as nothing to store and gives
// true.
bool device_storesection(device* dev, const char16_t* basepath, int32_t fd, const char* prefix,
                         const char* header, bool quoted) {
  if (!device_issectionstore(dev)) return true;
  return device_storeinfo(dev, basepath, fd, prefix, header ? header : kDefaultHeader, !quoted) &&
         FWriteNullStr8(fd, "", 0);
}

bool device_storeparam(device* dev, const char16_t* basepath, int32_t fd, const char* prefix,
                       bool quoted) {
  if (!dev || dev_israid(dev)) return true;
  return device_storeinfo(dev, basepath, fd, prefix, nullptr, !quoted);
}

std::string devicetostr(device* dev, bool unquoted, uint32_t* length) {
  if (length) *length = 0;
  if (!dev) return {};
  if (dev_israid(dev)) {
    raidparams& r = dev->params.raid;
    // First pass without a buffer: the return value is the length needed. The second pass fills a
    // zeroed buffer one character longer, so the text is terminated.
    const uint32_t c = raid_storeinfo(r, nullptr, -1, nullptr, nullptr, 0, false, unquoted);
    if (c == 0) return {};
    std::vector<char> buf(size_t(c) + 1, 0);
    if (raid_storeinfo(r, nullptr, -1, nullptr, buf.data(), c + 1, false, unquoted) == 0)
      return {};
    std::string text(buf.data());
    if (length) *length = uint32_t(text.size()) + 1;
    return text;
  }
  char buf[kTextLineMax + 1] = {};
  const int n =
      devinit_paramstostring(dev->params.init, buf, false, kTextLineMax, nullptr, false, unquoted);
  if (n <= 0) return {};
  if (length) *length = uint32_t(n) + 1;
  return std::string(buf, size_t(n));
}

bool device_is_str(device* dev, const char* raidtext, const char* singletext) {
  if (!dev) return false;
  const char* stored = dev_israid(dev) ? raidtext : singletext;
  if (!stored) return false;
  // The stored text may use either quoting style, so both are generated and compared exactly. An
  // empty description never matches, not even an empty stored text.
  for (bool unquoted : {true, false}) {
    const std::string mine = devicetostr(dev, unquoted);
    if (!mine.empty() && mine == stored) return true;
  }
  return false;
}

bool devicetostr_crc32(device* dev, uint32_t& crc) {
  crc = 0;
  uint32_t length = 0;
  const std::string text = devicetostr(dev, true, &length);
  if (text.empty() || length == 0) return false;
  // A three-character text is summed over four bytes. Leaving out the zero would change every
  // checksum.
  crc = crc32(text.c_str(), ptrdiff_t(text.size()) + 1);  // with the terminating zero
  return true;
}

device* device_raidload(TUIObjectCtrl* owner, const char16_t* basepath, const char* section,
                        TTextFileEx& reader, char* line) {
  raidparams r;
  if (!_raid_loadinfo(owner, basepath, section, reader, line, r)) return nullptr;
  // A set with a single member is opened from that member's parameters as a plain device, so
  // dev_israid need not hold for the result.
  device* dev = r.members.size() == 1 ? open_device(&r.members[0].params, nullptr)
                                       : open_device(nullptr, &r);
  // The device holds references of its own to the members' open states.
  raid_doneparams(r);
  return dev;
}

device* _device_load(TUIObjectCtrl* owner, const char16_t* basepath, const char* line) {
  devinitparams p;
  // On a failed parse nothing is opened, and p goes out of scope without close_device_initparams.
  if (!line || !_devinit_paramsfromstring(owner, p, basepath, line)) return nullptr;
  device* dev = open_device(&p, nullptr);
  // The device holds its own reference to the open state; this copy is released.
  close_device_initparams(p);
  return dev;
}

}  // namespace vorn
