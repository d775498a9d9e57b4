// The table of disks: the refresh from sysfs, titles and paths of entries, and the identity
// of a disk read from its sysfs device and its USB ancestor.
#include "devices/devsenum.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/_utf8.h"
#include "foundation/sysfunc.h"
#include "foundation/textcompare.h"

namespace vorn {
namespace {

constexpr size_t kNodePathMax = 511;    // bytes of a node path
constexpr size_t kSysTextMax = 4096;    // bytes read from one sysfs attribute
constexpr int kUsbWalkSteps = 64;       // parents looked at for a USB device
constexpr int kDirEntriesMax = 1 << 16; // entries of the block class looked at in one refresh
constexpr int kUsbSerialMax = 20;       // characters of a USB serial number
constexpr int kScsiTypeOptical = 5;     // SCSI peripheral type of a CD or DVD drive

struct Entry {
  uint8_t present = 0;
  int32_t number = -1;
  std::u16string enhtitle;
  std::u16string path;
  // What the refresh learnt of the node in sysfs.
  std::string sysname;
  std::string dmname;
  bool cdrom = false;
  uint64_t bytes = 0;  // the size sysfs gives (0: unknown)
};

struct Table {
  std::mutex lock;
  std::vector<Entry> entries;
  std::string sysroot = "/sys";
  std::string devroot = "/dev";
};

Table& table() {
  static Table t;  // lives to the end of the process
  return t;
}

// ---- sysfs helpers ----

// A sysfs attribute as text: at most 4 KiB, cut at a NUL, blanks and line ends trimmed at both
// ends; empty when it cannot be read.
std::string readsys(const std::string& path) {
  std::string s;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return s;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[kSysTextMax];
    size_t got = 0;
    while (got < sizeof buf) {
      ssize_t n = ::read(fd, buf + got, sizeof buf - got);
      if (n <= 0) break;  // a zero-byte read ends the file
      got += size_t(n);
    }
    s.assign(buf, got);
  }
  ::close(fd);
  if (size_t z = s.find('\0'); z != std::string::npos) s.resize(z);
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  s = s.substr(b, s.find_last_not_of(ws) - b + 1);
  return s;
}

bool parseu64(const std::string& s, uint64_t& v, int base) {
  if (s.empty() || s.size() > 20) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long r = std::strtoull(s.c_str(), &end, base);
  if (errno || !end || *end || s[0] == '-') return false;
  v = r;
  return true;
}

std::string realpathof(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string parentof(const std::string& path) {
  size_t k = path.find_last_of('/');
  return k == std::string::npos || k == 0 ? std::string("/") : path.substr(0, k);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The node name from a uevent file's DEVNAME line; empty when none or when it could leave the
// device folder.
std::string ueventdevname(const std::string& uevent) {
  size_t at = 0;
  while (at < uevent.size()) {
    size_t end = uevent.find('\n', at);
    if (end == std::string::npos) end = uevent.size();
    std::string line = uevent.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, 8, "DEVNAME=") != 0) continue;
    std::string name = line.substr(8);
    bool ok = !name.empty() && name.size() <= 255 && name[0] != '/' &&
              name.find("..") == std::string::npos;
    for (unsigned char c : name)
      if (c < 0x20 || c == 0x7F) ok = false;
    return ok ? name : std::string();
  }
  return std::string();
}

// Copies text into a field of max bytes and a terminator: control characters become '_', a
// cut never splits a UTF-8 sequence. The bytes written.
int putfield(char* dst, int max, const std::string& text) {
  if (max <= 0) return 0;
  size_t n = std::min(text.size(), size_t(max));
  if (n < text.size())
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;  // text[n] continues a sequence
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = uint8_t(text[i]);
    dst[i] = c < 0x20 || c == 0x7F ? '_' : char(c);
  }
  dst[n] = 0;
  return int(n);
}

// The sysfs folder of the node: by device number for a block device, else by the name the
// table keeps for the path, else by the node's own name.
std::string sysdirof(const char* nodepath, int fd) {
  Table& t = table();
  std::string root, name;
  {
    std::lock_guard<std::mutex> g(t.lock);
    root = t.sysroot;
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
      char num[32];
      std::snprintf(num, sizeof num, "%u:%u", major(st.st_rdev), minor(st.st_rdev));
      return realpathof(root + "/dev/block/" + num);
    }
    char16_t w[kNodePathMax + 1];
    utf8_to_wc(nodepath ? nodepath : "", w, -1, int(kNodePathMax));
    for (const Entry& e : t.entries)
      if (e.path == w) name = e.sysname;
  }
  if (name.empty()) {
    std::string real = realpathof(nodepath ? nodepath : "");
    if (real.empty()) return std::string();
    name = real.substr(real.find_last_of('/') + 1);
  }
  if (name.empty() || name == "." || name == "..") return std::string();
  return realpathof(root + "/class/block/" + name);
}

struct SysDisk {
  std::string root;     // the real sysfs root
  std::string block;    // the disk's folder (a partition's parent)
  std::string device;   // the disk's device folder; empty for loop, md and dm devices
  bool partition = false;
};

bool sysdiskof(const char* nodepath, int fd, SysDisk& d) {
  std::string dir = sysdirof(nodepath, fd);
  if (dir.empty()) return false;
  {
    std::lock_guard<std::mutex> g(table().lock);
    d.root = realpathof(table().sysroot);
  }
  if (d.root.empty() || dir.compare(0, d.root.size(), d.root) != 0) return false;
  d.partition = exists(dir + "/partition");
  d.block = d.partition ? parentof(dir) : dir;
  d.device = realpathof(d.block + "/device");
  if (!d.device.empty() && d.device.compare(0, d.root.size(), d.root) != 0) d.device.clear();
  return true;
}

// The first folder from dev upwards that holds a USB device's ids; empty when none. The walk
// stays inside the sysfs root.
std::string usbancestor(const SysDisk& d) {
  std::string p = d.device;
  for (int step = 0; step < kUsbWalkSteps && p.size() > d.root.size(); ++step) {
    if (p.compare(0, d.root.size(), d.root) != 0) break;
    if (exists(p + "/idVendor") && exists(p + "/idProduct")) return p;
    p = parentof(p);
  }
  return std::string();
}

// Vendor name, blank, product name into the model field; a missing name may be replaced by
// its id ("%04hx"). The Part's layout: the vendor at 0 (length p), the product at p + 1, and
// the blank at p only when a product follows.
void composemodel(char* model, int max, const std::string& vendor, uint16_t vid,
                  const std::string& product, uint16_t pid) {
  std::memset(model, 0, size_t(max) + 1);
  int p = putfield(model, max, vendor);
  char id[8];
  if (p == 0 && vid != 0) {
    std::snprintf(id, sizeof id, "%04hx", vid);
    p = putfield(model, max, id);
  }
  if (p + 1 >= max) return;
  int n = putfield(model + p + 1, max - p - 1, product);
  if (n == 0 && pid != 0) {
    std::snprintf(id, sizeof id, "%04hx", pid);
    n = putfield(model + p + 1, max - p - 1, id);
  }
  if (n > 0) model[p] = ' ';
}

bool usbstrings(const SysDisk& d, char* model, int modelmax, char* revision, int revisionmax,
                char* serial, int serialmax, uint32_t& ids) {
  std::string usb = usbancestor(d);
  if (usb.empty()) return false;
  uint64_t vid = 0, pid = 0, bcd = 0;
  parseu64(readsys(usb + "/idVendor"), vid, 16);
  parseu64(readsys(usb + "/idProduct"), pid, 16);
  ids = uint32_t(vid & 0xFFFF) | uint32_t(pid & 0xFFFF) << 16;
  putfield(serial, std::min(serialmax, kUsbSerialMax), readsys(usb + "/serial"));
  composemodel(model, modelmax, readsys(usb + "/manufacturer"), uint16_t(vid),
               readsys(usb + "/product"), uint16_t(pid));
  if (parseu64(readsys(usb + "/bcdDevice"), bcd, 16)) {
    char rev[16];
    std::snprintf(rev, sizeof rev, "%u.%u", unsigned(bcd >> 8 & 0xFF), unsigned(bcd & 0xFF));
    putfield(revision, revisionmax, rev);
  }
  return true;
}

Entry* entryat(int32_t index) {
  Table& t = table();
  return index >= 0 && size_t(index) < t.entries.size() ? &t.entries[size_t(index)] : nullptr;
}

std::u16string longtitle(const Entry& e) {
  std::u16string t = e.path;
  if (!e.dmname.empty()) {
    char16_t w[kNodePathMax + 1];
    utf8_to_wc(e.dmname.c_str(), w, -1, int(kNodePathMax));
    t += u" (";
    t += w;
    t += u")";
  }
  return t;
}

std::u16string shorttitle(const Entry& e) {
  if (!e.dmname.empty()) {
    char16_t w[kNodePathMax + 1];
    utf8_to_wc(e.dmname.c_str(), w, -1, int(kNodePathMax));
    return w;
  }
  size_t k = e.path.find_last_of(u'/');
  return k == std::u16string::npos ? e.path : e.path.substr(k + 1);
}

int put(const std::u16string& t, char16_t* out, int max) {
  if (!out || max < 0) return 0;
  int n = std::min<int>(int(t.size()), max);
  std::copy(t.begin(), t.begin() + n, out);
  out[n] = 0;
  return n;
}

int32_t adddevice(Table& t, const std::u16string& path) {
  for (size_t i = 0; i < t.entries.size(); ++i) {
    Entry& e = t.entries[i];
    if (e.path != path) continue;
    if (!e.present) {
      e.present = 1;
      e.number = 0;
    }
    return int32_t(i);
  }
  if (t.entries.size() >= size_t(kDevsEnumMax)) return -1;
  Entry e;
  e.present = 1;
  e.number = 0;
  e.path = path;
  t.entries.push_back(std::move(e));
  return int32_t(t.entries.size() - 1);
}

}  // namespace

void devsenum_setroots(const std::string& sysroot, const std::string& devroot) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  t.sysroot = sysroot;
  t.devroot = devroot;
}

void devsenum_reset() {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  t.entries.clear();
}

void devs_getdevices() {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  for (Entry& e : t.entries) {
    e.present = 0;
    e.number = -1;
    e.enhtitle.clear();
  }
  const std::string classdir = t.sysroot + "/class/block";
  DIR* dir = ::opendir(classdir.c_str());
  if (!dir) return;  // nothing listed: the caller reports no disks
  int seen = 0;
  while (const dirent* de = ::readdir(dir)) {
    if (++seen > kDirEntriesMax) break;
    std::string name = de->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (name.compare(0, 3, "ram") == 0 || name.compare(0, 4, "zram") == 0) continue;
    const std::string sys = classdir + "/" + name;
    uint64_t size = 0;
    if (!parseu64(readsys(sys + "/size"), size, 10) || size == 0) continue;  // no medium
    std::string devname = ueventdevname(readsys(sys + "/uevent"));
    if (devname.empty()) devname = name;
    std::string node = t.devroot + "/" + devname;
    if (node.size() > kNodePathMax) continue;
    char16_t w[kNodePathMax + 1];
    utf8_to_wc(node.c_str(), w, -1, int(kNodePathMax));
    int32_t index = adddevice(t, w);
    if (index < 0) continue;  // the table is full
    Entry& e = t.entries[size_t(index)];
    e.sysname = name;
    // sysfs counts 512-byte units whatever the sector size.
    e.bytes = size <= (UINT64_MAX >> 9) ? size << 9 : 0;
    e.dmname = name.compare(0, 3, "dm-") == 0 ? readsys(sys + "/dm/name") : std::string();
    for (char& c : e.dmname)
      if (uint8_t(c) < 0x20 || c == 0x7F) c = '_';
    uint64_t type = 0;
    e.cdrom = name.compare(0, 2, "sr") == 0 && parseu64(readsys(sys + "/device/type"), type, 10) &&
              type == kScsiTypeOptical;
  }
  ::closedir(dir);
}

int devsenum_get_devices(std::vector<int32_t>& list, int32_t& def) {
  def = -1;
  list.clear();
  devs_getdevices();
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  struct Item {
    int32_t index;
    std::u16string title;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < t.entries.size(); ++i) {
    if (!t.entries[i].present) continue;
    std::u16string title = longtitle(t.entries[i]).substr(0, kDevLongTitleCompare);
    items.push_back({int32_t(i), std::move(title)});
  }
  // Equal titles keep table order.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return CompareWStringsAsNumeric(a.title.c_str(), b.title.c_str()) < 0;
  });
  for (const Item& it : items) {
    if (list.size() >= size_t(kDevsEnumMax)) break;
    list.push_back(it.index);
  }
  if (!list.empty()) def = list[0];
  return int(list.size());
}

int devs_getdevicetitle(int32_t index, char16_t* out, int max, bool longflag) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  const Entry* e = entryat(index);
  if (!e || !e->present) return put(u"", out, max);
  return put(longflag ? longtitle(*e) : shorttitle(*e), out, max);
}

int devs_comparetitle(const char16_t* title, int32_t index) {
  std::u16string other;
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (const Entry* e = entryat(index)) other = longtitle(*e).substr(0, kDevLongTitleCompare);
  }
  return CompareWStringsAsNumeric(title ? title : u"", other.c_str());
}

int devs_getsetdevenhtitle(int32_t index, char16_t* text, int max) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  Entry* e = entryat(index);
  if (max != 0) {
    if (!e) return put(u"", text, max);
    return put(e->enhtitle, text, max);
  }
  if (!e) return 0;
  e->enhtitle.clear();
  if (text) e->enhtitle.assign(text, size_t(WideStrLen(text, kDevEnhTitleMax)));
  return 0;
}

int devs_enhdevtitle(int32_t, char16_t* out) {
  if (out) out[0] = 0;
  return 0;
}

int devs_enhdevtitledescr(int32_t index, char16_t* out, bool ident, int max) {
  if (!ident) return 0;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  const Entry* e = entryat(index);
  return put(e ? e->path : std::u16string(), out, max);
}

uint64_t devs_devicebytes(int32_t index) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  const Entry* e = entryat(index);
  return e && e->present ? e->bytes : 0;
}

bool devs_getdevicepath8(int32_t index, char* out, int max) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  const Entry* e = entryat(index);
  if (!out || max < 0) return false;
  out[0] = 0;
  if (!e) return false;
  wc_to_utf8(e->path.c_str(), out, int(e->path.size()), max);
  return true;
}

bool devs_deviceiscdrom(int32_t index) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  const Entry* e = entryat(index);
  return e && e->cdrom;
}

int32_t FindDeviceByDevicePath(const char16_t* path) {
  if (!path) return -1;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  for (size_t i = 0; i < t.entries.size(); ++i)
    if (t.entries[i].path == path) return int32_t(i);
  return -1;
}

int32_t posix_AddDevice(const char16_t* path) {
  if (!path || !*path) return -1;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  return adddevice(t, path);
}

bool devs_USBGetDeviceStringsEx(const char* nodepath, char* model, int modelmax, char* revision,
                                int revisionmax, char* serial, int serialmax, uint32_t& ids) {
  ids = 0;
  if (model && modelmax >= 0) std::memset(model, 0, size_t(modelmax) + 1);
  if (revision && revisionmax >= 0) std::memset(revision, 0, size_t(revisionmax) + 1);
  if (serial && serialmax >= 0) std::memset(serial, 0, size_t(serialmax) + 1);
  if (!nodepath || !*nodepath || !model || !revision || !serial) return false;
  SysDisk d;
  if (!sysdiskof(nodepath, -1, d) || d.device.empty()) return false;
  return usbstrings(d, model, modelmax, revision, revisionmax, serial, serialmax, ids);
}

bool devs_USBGetDeviceStrings(const char* nodepath, ExDrvParams& x) {
  uint32_t ids = 0;
  return devs_USBGetDeviceStringsEx(nodepath, x.model, int(sizeof x.model) - 1, x.firmware,
                                    int(sizeof x.firmware) - 1, x.serial,
                                    int(sizeof x.serial) - 1, ids);
}

void linux_GetExDrvParams(const char* nodepath, int fd, ExDrvParams& x) {
  x = ExDrvParams{};
  SysDisk d;
  if (sysdiskof(nodepath, fd, d)) {
    const int modelmax = int(sizeof x.model) - 1, fwmax = int(sizeof x.firmware) - 1,
              serialmax = int(sizeof x.serial) - 1;
    uint32_t ids = 0;
    if (d.device.empty() ||
        !usbstrings(d, x.model, modelmax, x.firmware, fwmax, x.serial, serialmax, ids)) {
      // A SCSI disk has vendor, model and rev; an NVMe controller model, serial and
      // firmware_rev; a virtio disk only a serial beside its block folder.
      std::string vendor = d.device.empty() ? std::string() : readsys(d.device + "/vendor");
      if (vendor == "ATA") vendor.clear();  // what libata reports for every SATA disk
      std::string model = d.device.empty() ? std::string() : readsys(d.device + "/model");
      if (vendor.empty()) composemodel(x.model, modelmax, model, 0, std::string(), 0);
      else composemodel(x.model, modelmax, vendor, 0, model, 0);
      std::string rev = d.device.empty() ? std::string() : readsys(d.device + "/rev");
      if (rev.empty() && !d.device.empty()) rev = readsys(d.device + "/firmware_rev");
      putfield(x.firmware, fwmax, rev);
      std::string serial = d.device.empty() ? std::string() : readsys(d.device + "/serial");
      if (serial.empty()) serial = readsys(d.block + "/serial");
      putfield(x.serial, std::min(serialmax, kUsbSerialMax), serial);
    }
    x.removable = readsys(d.block + "/removable") == "1";
    // ATA commands reach a whole disk through the SCSI layer (SATA disks, USB bridges).
    const std::string subsystem = realpathof(d.device + "/subsystem");
    x.satpossible = !d.partition && !d.device.empty() &&
                    subsystem.size() >= 5 && subsystem.compare(subsystem.size() - 5, 5, "/scsi") == 0;
  }
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
    int ss = 0;
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKSSZGET, &ss) == 0 && ss >= 128 && ss <= 65536) {
      x.sectorsize = uint32_t(ss);
      if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) x.capacity = bytes / x.sectorsize;
      x.blockcount = x.capacity;
      x.blocksize = x.sectorsize;
    }
    unsigned int pss = 0;
    if (::ioctl(fd, BLKPBSZGET, &pss) == 0) x.physsectorsize = pss;
  }
}

}  // namespace vorn
