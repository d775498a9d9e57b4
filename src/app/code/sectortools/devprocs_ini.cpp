// The copy parameters file.
#include "sectortools/devprocs_ini.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "devices/device.h"
#include "devices/devparams.h"
#include "devices/devstore.h"
#include "foundation/_utf8.h"
#include "foundation/windos32.h"
#include "foundation/windos32_textfile.h"
#include "sectortools/devprocs_objects.h"

namespace vorn {
namespace {

// Converts a copy record to sectioned text and back. devcopyini_store writes the RAID sections,
// then "[DevCopy]", then for a source device "[DevCopyIO]", and devcopyini_load depends on that
// order because it stops looking for RAID sections once it meets "[DevCopy]". While loading,
// devices, objects and files go through the target, but plain numbers go straight into the record,
// so the target is refreshed at the end. devcopyini_remember runs the same store into a memory
// file to get the text as a string.
constexpr const char kSection[] = "[DevCopy]", kIoSection[] = "[DevCopyIO]",
                     kSrcRaid[] = "[srcRAID]", kDstRaid[] = "[dstRAID]";
constexpr int kPathBytesMax = 1000;

// rest is set on a match only, and then points just behind the key.
bool prefixed(const char* line, const char* key, const char*& rest) {
  const size_t n = std::strlen(key);
  if (std::strncmp(line, key, n) != 0) return false;
  rest = line + n;
  return true;
}

// A decimal number (optional sign) up to the end or a stop character; false on overflow or
// anything else.
bool number(const char*& s, int64_t& v, char stop) {
  bool neg = false;
  if (*s == '-' || *s == '+') neg = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  uint64_t u = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    const uint64_t d = uint64_t(*s - '0');
    // Tests before multiplying, so u cannot wrap. A negative number may be one larger:
    // 9223372036854775808 is refused because 922337203685477580 exceeds the bound of
    // 922337203685477579 for its last digit, but with a minus sign the bound is one higher and it
    // passes.
    if (u > (uint64_t(INT64_MAX) + (neg ? 1 : 0) - d) / 10) return false;
    u = u * 10 + d;
  }
  // On success s is left on the stop character, which keypair then steps over.
  if (*s != stop) return false;
  // Negated as unsigned, because the smallest int64_t has no positive counterpart.
  v = neg ? int64_t(0 - u) : int64_t(u);
  return true;
}

bool keynumber(const char* line, const char* key, int64_t& v) {
  const char* rest;
  return prefixed(line, key, rest) && number(rest, v, '\0');
}

// "srcobj=512:1024" gives a = 512 and b = 1024. a may already be changed when the second number
// fails, so use both after true only.
bool keypair(const char* line, const char* key, int64_t& a, int64_t& b) {
  const char* rest;
  if (!prefixed(line, key, rest) || !number(rest, a, ':')) return false;
  ++rest;
  return number(rest, b, '\0');
}

std::u16string utf16(const char* s, int max) {
  std::u16string out(size_t(max) + 1, u'\0');
  const int n = utf8_to_wc(s, out.data(), -1, max);
  // A failed conversion gives an empty string.
  out.resize(size_t(n < 0 ? 0 : n));
  return out;
}

bool writeline(int32_t fd, const std::string& text) {
  return FWriteNullStrEx8(fd, text.c_str(), int32_t(text.size())) > 0;
}

std::string utf8(const char16_t* s, int maxbytes) {
  std::string out(size_t(maxbytes) + 1, '\0');
  out.resize(size_t(wc_to_utf8(s, out.data(), -1, maxbytes)));
  return out;
}

}  // namespace

std::string devcopyini_filter(std::string_view raw) {
  std::string out;
  out.reserve(std::min(raw.size(), kCopyIniFileMax));
  size_t at = 0;
  while (at < raw.size() && at < kCopyIniFileMax) {
    size_t end = at;
    while (end < raw.size() && raw[end] != '\n' && raw[end] != '\r' && raw[end] != '\0') ++end;
    // A line of exactly 1024 bytes is kept, one of 1025 is dropped with its line end.
    if (end - at <= kCopyIniLineMax) {
      out.append(raw.substr(at, end - at));
      out += '\n';
    }
    // CR and LF each end a line, so "a\r\nb" becomes "a", an empty line and "b".
    at = end + 1;
  }
  return out;
}

bool devcopyini_load(devcopyparams& rec, devcopyini_target& t, TTextFileEx& reader, char* line) {
  // The section, and the RAID sets described before it.
  device* raid[2] = {nullptr, nullptr};
  // The caller may already have the section header in line; otherwise the search starts again from
  // the top.
  bool found = std::strncmp(line, kSection, sizeof kSection - 1) == 0;
  if (!found) {
    reader.loadreset(line);
    bool have = reader.loadseeknextsection(line);
    while (have) {
      if (std::strncmp(line, kSection, sizeof kSection - 1) == 0) {
        found = true;
        break;
      }
      const bool src = std::strncmp(line, kSrcRaid, sizeof kSrcRaid - 1) == 0;
      const bool dst = std::strncmp(line, kDstRaid, sizeof kDstRaid - 1) == 0;
      // The first set that opens for a side is kept, and later sections for that side are passed
      // over.
      if ((src || dst) && !raid[src ? 0 : 1]) {
        raid[src ? 0 : 1] = t.raidload(reader, line);
        // The loader stopped on the next section's header, or at the end.
        have = line[0] == '[' || reader.loadseeknextsection(line);
        continue;
      }
      have = reader.loadseeknextsection(line);
    }
  }
  if (!found) {
    // These sets were not yet handed to the target, so they have to be closed here.
    for (device* d : raid)
      if (d) t.closedevice(d);
    return false;
  }
  // Handed over before the section is read, so that hasdevice already answers true when a
  // "srcdev=" or "dstdev=" line comes.
  for (int side = 0; side < 2; ++side)
    if (raid[side]) t.setdevice(side == 0, raid[side]);
  // Cleared because a file without "copylog=" would otherwise leave the previous path in the
  // record.
  rec.copylog[0] = 0;
  while (reader.loadgetnextstrex(line, true)) {
    if (std::strcmp(line, kIoSection) == 0) {
      devinit_cleariosets(rec.copyiosets);
      devinit_loadiosets(rec.copyiosets, reader, line);
      break;
    }
    if (line[0] == '[') break;
    const char* rest;
    int64_t a, b;
    for (int side = 0; side < 2; ++side) {
      const bool source = side == 0;
      if (prefixed(line, source ? "srcdev=" : "dstdev=", rest)) {
        // The side keeps the device it has; continue moves on to the other side, not to the next
        // line.
        if (t.hasdevice(source)) continue;
        device* dev = t.loaddevice(rest);
        if (!dev) return false;
        t.setdevice(source, dev);
      } else if (keypair(line, source ? "srcobj=" : "dstobj=", a, b)) {
        // Needs the side's device, which is why the store writes the device line before the object
        // line.
        t.setobject(source, a, b);
      } else if (prefixed(line, source ? "srcfile=" : "dstfile=", rest)) {
        t.setfile(source, utf16(rest, 1023).c_str());
      }
    }
    // The store writes these after the device and object lines, so the numbers of the file are
    // assigned last.
    if (keynumber(line, "srcofs=", a)) rec.srcofs = a;
    else if (keynumber(line, "srcsize=", a)) rec.srcsize = a;
    else if (keynumber(line, "dstofs=", a)) rec.dstofs = a;
    else if (keynumber(line, "copyback=", a)) rec.copyback = a != 0;
    else if (keynumber(line, "copythreads=", a)) rec.copythreads = a != 0;
    else if (keynumber(line, "copylogblock=", a)) rec.copylogblock = a;
    else if (prefixed(line, "copylog=", rest)) {
      const std::u16string path = utf16(rest, 254);
      std::copy(path.begin(), path.end(), rec.copylog);
      rec.copylog[path.size()] = 0;
    }
    // "copyautostart=" is accepted and changes nothing: a copy starts only from the dialog.
  }
  t.refresh();
  return true;
}

bool devcopyini_store(devcopyparams& rec, int32_t fd, const char16_t* basepath,
                      bool (&objectlost)[2]) {
  objectlost[0] = objectlost[1] = false;
  // Has to come before the "[DevCopy]" header, or the loader would not find the set.
  if (rec.srcdev && !device_storesection(rec.srcdev, basepath, fd, nullptr, kSrcRaid, false))
    return false;
  if (rec.dstdev && !device_storesection(rec.dstdev, basepath, fd, nullptr, kDstRaid, false))
    return false;
  if (!writeline(fd, kSection)) return false;
  char text[128];
  for (int side = 0; side < 2; ++side) {
    const bool source = side == 0;
    device* dev = source ? rec.srcdev : rec.dstdev;
    const char16_t* file = source ? rec.srcfilename : rec.dstfilename;
    if (dev) {
      if (!device_storeparam(dev, basepath, fd, source ? "srcdev=" : "dstdev=", false))
        return false;
      if (source ? rec.srcobj : rec.dstobj) {
        int64_t start, size;
        if (CopyDataObjectToRange(rec, source, start, size)) {
          std::snprintf(text, sizeof text, "%s=%lld:%lld", source ? "srcobj" : "dstobj",
                        (long long)start, (long long)size);
          if (!writeline(fd, text)) return false;
        } else {
          // No failure: the store goes on without the object line, and the caller learns of it
          // from the flag.
          objectlost[side] = true;
        }
      }
    } else if (file) {
      if (!writeline(fd, std::string(source ? "srcfile=" : "dstfile=") + utf8(file, kPathBytesMax)))
        return false;
    }
  }
  // Five lines in one write. With three numbers of 20 characters the text has 109 characters,
  // which fits the buffer.
  std::snprintf(text, sizeof text, "srcofs=%lld\nsrcsize=%lld\ndstofs=%lld\ncopyback=%d\ncopythreads=%d",
                (long long)rec.srcofs, (long long)rec.srcsize, (long long)rec.dstofs,
                rec.copyback ? 1 : 0, rec.copythreads ? 1 : 0);
  if (!writeline(fd, text)) return false;
  if (rec.srcdev) {
    if (rec.copylog[0] && !writeline(fd, "copylog=" + utf8(rec.copylog, kPathBytesMax)))
      return false;
    std::snprintf(text, sizeof text, "copylogblock=%lld\n\n%s", (long long)rec.copylogblock,
                  kIoSection);
    if (!writeline(fd, text) || !devinit_storeiosets(rec.copyiosets, fd)) return false;
  }
  return true;
}

std::string devcopyini_remember(devcopyparams& rec) {
  const int fd = ::memfd_create("devcopy", MFD_CLOEXEC);
  if (fd < 0) return {};
  // Without a destination device in the text: the destination is chosen anew.
  device* dst = rec.dstdev;
  drvdata* dstobj = rec.dstobj;
  const int64_t dstofs = rec.dstofs;
  // The record itself is changed for the store and put back right after it, before any return. A
  // destination file stays in the text.
  if (dst) {
    rec.dstdev = nullptr;
    rec.dstobj = nullptr;
    rec.dstofs = 0;
  }
  bool lost[2];
  bool ok = devcopyini_store(rec, fd, nullptr, lost);
  rec.dstdev = dst;
  rec.dstobj = dstobj;
  rec.dstofs = dstofs;
  // The log of a file source too (the parameters file keeps it for a source device only).
  if (ok && !rec.srcdev) {
    // These lines still belong to "[DevCopy]", because the store opens "[DevCopyIO]" for a source
    // device only.
    if (rec.copylog[0]) ok = writeline(fd, "copylog=" + utf8(rec.copylog, kPathBytesMax));
    ok = ok && writeline(fd, "copylogblock=" + std::to_string(rec.copylogblock));
  }
  std::string text;
  // The writes left the offset at the end, so reading has to start over from 0.
  if (ok && ::lseek(fd, 0, SEEK_SET) == 0) {
    char buf[4096];
    for (ssize_t n; text.size() < kCopyIniFileMax && (n = ::read(fd, buf, sizeof buf)) > 0;)
      text.append(buf, size_t(n));
  }
  ::close(fd);
  return ok ? text : std::string();
}

}  // namespace vorn
