// RAID descriptions in files: description files and VMDK descriptors, and the scanned device
// named by a scan log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/devimage.h"
#include "devices/devinitopen.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devvmdk.h"
#include "foundation/_utf8.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"

namespace vorn {

namespace {

// Reads sets and scanned devices out of files. raid_loadinfofromfile opens a path and hands the
// descriptor to raid_loadinfofromHandle, which tries vmdk_loadraidinfo on a VMDK file, falls back
// on raid_loadinfoex, and then marks in the flags whether scan results follow.
// dev_loadfromIniHandle is the separate entry for scan logs and yields one device. Both handle
// functions rewind the file and read it through a TTextFileEx of their own.
constexpr const char* kSectionDevScan = "[devscan]";
constexpr const char* kSectionRaidScan = "[raidscan]";
constexpr const char* kKeyScanDev = "scan_dev=";
constexpr const char* kKeyScanBps = "scan_bps=";
constexpr const char* kKeyScanRange = "scan_range=";

bool startswith(const char* line, const char* key) {
  return std::strncmp(line, key, std::strlen(key)) == 0;
}

// Setting bit 0x20 ignores ASCII case. A shorter extension ends the loop at its closing zero,
// which becomes 0x20 and matches no letter, so nothing past it is read.
bool isvmdkpath(const char16_t* path) {
  const char16_t* ext = extofpathw(path);
  if (!ext) return false;
  const char16_t want[] = u"vmdk";
  for (size_t i = 0; i < 4; i++)
    if ((ext[i] | 0x20) != want[i]) return false;
  return ext[4] == 0;
}

std::u16string folderof(const char16_t* path) {
  const char16_t* name = NameOfPathW(path);
  return std::u16string(path, size_t(name - path));
}

// silent, when given, lasts across calls: a tick sets it, and later calls with the same flag show
// nothing.
void report(TUIObjectCtrl* owner, int32_t msgid, const char16_t* path, bool withcheck, bool* silent) {
  if (!owner || (silent && *silent)) return;
  std::u16string text = loadstrW(msgid);
  text += u"\n";
  text += path;
  const bool ticked = dev_message(owner, text.c_str(), withcheck);
  if (silent) *silent = ticked;
}

// Opens a regular file for reading; -1 for anything else (a FIFO would block the reader).
int32_t openregular(const char16_t* path) {
  char p8[kDevPathMax * 3 + 1];
  wc_to_utf8(path, p8, -1, int(sizeof p8 - 1));
  // O_NONBLOCK lets the open return at once on a FIFO without a writer; the type check then turns
  // it away, and for a regular file the flag is cleared again. The type is asked of the open
  // descriptor, so it belongs to the very file that will be read.
  int fd = ::open(p8, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A number of 64 bits at s; s moves past it.
bool takeu64(const char*& s, uint64_t& v) {
  v = 0;
  const char* b = s;
  for (; *s >= '0' && *s <= '9'; s++) {
    if (v > (UINT64_MAX - uint64_t(*s - '0')) / 10) return false;
    v = v * 10 + uint64_t(*s - '0');
  }
  return s != b;
}

// "scan_range=": two numbers separated by any one character, the pair optionally quoted; the
// end of the range in bytes.
bool rangeend(const char* value, uint64_t& end) {
  const char* s = value;
  bool quoted = *s == '"';
  if (quoted) s++;
  uint64_t start = 0;
  // The end of the text must be ruled out before s++ steps over the separator. The start is parsed
  // for its form and not passed on.
  if (!takeu64(s, start) || !*s) return false;
  s++;
  if (!takeu64(s, end)) return false;
  if (quoted && *s++ != '"') return false;
  while (*s == ' ' || *s == '\t' || *s == '\r') s++;
  return *s == 0 && end > 0;
}

// The scanned device of "scan_dev=": opened when possible, else described without opening.
bool scandevice(TUIObjectCtrl* owner, const char16_t* basepath, const char* value, devinitparams& out) {
  if (devinit_paramsfromstring_ex(owner, out, basepath, true, value)) return true;
  return devinit_paramsfromstring_ex(nullptr, out, basepath, false, value);
}

}  // namespace

bool vmdk_loadraidinfo(TUIObjectCtrl* owner, const char16_t* path, TTextFileEx& reader, char* line,
                       raidparams& r) {
  raid_initparams(r);
  char* l = line ? line : reader.ownline;
  if (!l || !path) return false;
  reader.loadreset(l);
  const std::u16string folder = folderof(path);
  // The extent lines first: a damaged one would shift every member after it, so nothing is
  // opened unless all of them parse. A file without a line that parses is no descriptor.
  std::vector<vmdk_extentline> lines;
  bool damaged = false;
  while (reader.loadgetnextstrex(l, true)) {
    vmdk_extentline e;
    if (!vmdk_isextentline(l)) continue;
    if (!vmdk_parseextent(l, e) || e.sectors == 0) {
      // Reading goes on, so that a damaged descriptor with other good extents, which is reported,
      // can be told from a file with none, which is passed over silently.
      damaged = true;
      continue;
    }
    if (e.name.empty()) continue;
    if (lines.size() >= size_t(kRaidMaxMembers)) break;
    lines.push_back(std::move(e));
  }
  if (lines.empty()) return false;
  if (damaged) {
    report(owner, kMsgVmdkExtentLine, path, false, nullptr);
    return false;
  }
  bool silent = false;
  for (const vmdk_extentline& e : lines) {
    // UTF-8 needs no more UTF-16 units than it has bytes: up to three bytes make one unit, four
    // make two. The byte count is therefore room enough, and resize cuts off the rest.
    std::u16string name(e.name.size() + 1, u'\0');
    name.resize(size_t(utf8_to_wc(e.name.c_str(), name.data(), int(e.name.size()),
                                  int(e.name.size()))));
    std::u16string full = name[0] == u'/' ? name : folder + name;
    if (full.size() > size_t(kDevPathMax)) continue;
    devinitparams p;
    if (get_imagedevice_params(nullptr, p, full.c_str(), -1, -1)) {
      if (_raid_adddisk(owner, r, p, e.offset, e.sectors) < 0) {
        close_device_initparams(p);
        raid_doneparams(r);
        return false;
      }
    } else {
      report(owner, kMsgErrorReadingFile, full.c_str(), true, &silent);
      // The extent keeps its place: when the first of two is unreadable and has 1000 sectors, the
      // second still begins at sector 1000 of the set.
      raid_addnulldiskex(r, nullptr, full.c_str(), e.offset, e.sectors);
    }
  }
  if (r.members.empty()) return false;
  r.raidtype = kRaidJbod;
  raid_updatesize(r, true);
  return true;
}

bool raid_loadinfofromHandle(TUIObjectCtrl* owner, const char16_t* path, int32_t fd, const char* section,
                             bool closereader, const devinitparams* fileparams, raidparams& r,
                             bool& outflag) {
  outflag = false;
  LSeekFile64(fd, 0, 0);  // the file may have been read before
  TTextFileEx reader;
  reader.loadinit(fd, nullptr, kRaidLineMax, '[', 0);
  bool ok = false;
  const bool vmdk = (fileparams && fileparams->imagetype == 2 && fileparams->israidfile) ||
                    (path && isvmdkpath(path));
  if (vmdk) ok = vmdk_loadraidinfo(owner, path, reader, nullptr, r);
  if (!ok) {
    // A VMDK attempt has moved the reader, so the fallback starts from the beginning again.
    reader.loadreset(nullptr);
    ok = raid_loadinfoex(owner, path, section, reader, nullptr, true, r);
  }
  if (ok) {
    r.descpath = path ? path : u"";
    if (r.descpath.size() > kRaidDescPathMax) r.descpath.resize(kRaidDescPathMax);
    // The description reader leaves the heading it stopped on in the reader's own buffer, so this
    // test depends on no other line buffer being passed above.
    const bool scanfollows = reader.ownline && startswith(reader.ownline, kSectionDevScan);
    // raid_loadinfoex removed both scan flags, so they depend on the file's sections. An automatic
    // set of two or more members needs [raidscan] besides [devscan] and gets neither flag without
    // it; other sets need [devscan] alone.
    if ((r.raidflags & kRaidAutoCalc) && r.members.size() >= 2) {
      if (scanfollows && reader.loadseekstr(kSectionRaidScan, nullptr)) r.raidflags |= kRaidCalcScan;
    } else if (scanfollows) {
      r.raidflags |= kRaidScanLog;
    }
  }
  if (!closereader) reader.source = -1;  // the caller keeps the file
  reader.loaddone();
  return ok;
}

bool raid_loadinfofromfile(TUIObjectCtrl* owner, const char16_t* path, const char* section,
                           raidparams& r) {
  const int32_t fd = path ? openregular(path) : -1;
  if (fd < 0) {
    if (path) report(owner, kMsgCouldNotOpen, path, false, nullptr);
    return false;
  }
  bool flag = false;
  // closereader is true, so the reader closes fd whether loading succeeds or not.
  return raid_loadinfofromHandle(owner, path, fd, section, true, nullptr, r, flag);
}

// The first line decides: [devscan] is read directly, an older heading brings in the older keys,
// and otherwise the file is searched for [devscan]. The first device found ends the reading.
bool dev_loadfromIniHandle(TUIObjectCtrl* owner, const char16_t* basepath, int32_t fd, devinitparams& out) {
  LSeekFile64(fd, 0, 0);  // the file may have been read before
  TTextFileEx reader;
  reader.loadinit(fd, nullptr, kRaidLineMax, '[', 0);
  char* l = reader.ownline;
  bool found = false;
  auto devscan = [&] {
    while (!found && reader.loadgetnextstr(l))
      if (startswith(l, kKeyScanDev)) found = scandevice(owner, basepath, l + 9, out);
  };
  if (l && reader.loadgetnextstrex(l, true)) {
    if (startswith(l, kSectionDevScan)) {
      devscan();
    } else if (dev_isolderscansection(l)) {
      // An older log: its first section may also state the sector size and the scanned range.
      uint32_t bps = 512;
      // Lines act in file order, so scan_bps= affects only a scan_range= after it. With 2048 read
      // first, an end of 1048576 gives 512 sectors; with the default it gives 2048.
      while (!found && reader.loadgetnextstr(l)) {
        if (startswith(l, kKeyScanDev)) {
          found = scandevice(owner, basepath, l + 9, out);
        } else if (startswith(l, kKeyScanBps)) {
          const char* s = l + 9;
          uint64_t v = 0;
          // The cast may drop high bits, so v itself is bounded too: 4294971392 would become 4096
          // and pass raid_validbps.
          if (takeu64(s, v) && raid_validbps(uint32_t(v)) && v <= 65536) bps = uint32_t(v);
        } else if (startswith(l, kKeyScanRange)) {
          uint64_t end = 0;
          if (rangeend(l + 11, end) && end / bps > 0) {
            char nul[64];
            std::snprintf(nul, sizeof nul, "0:-1:0:-1:0x0:%u:%llu:", bps,
                          (unsigned long long)(std::min<uint64_t>(end / bps, INT64_MAX)));
            found = devinit_paramsfromstring_ex(nullptr, out, nullptr, true, nul);
          }
        }
      }
    } else if (reader.loadseekstr(kSectionDevScan, l)) {
      devscan();
    }
  }
  reader.source = -1;  // the caller keeps the file
  reader.loaddone();
  return found;
}

}  // namespace vorn
