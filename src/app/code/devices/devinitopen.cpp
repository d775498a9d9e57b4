// Opening a device node or image file read-only, measuring it, and the shared open state.
#include "devices/devinitopen.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/devcfg.h"
#include "devices/devimage.h"
#include "devices/devreadahead.h"
#include "devices/devsenum.h"
#include "devices/devtitle.h"
#include "foundation/_utf8.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "foundation/uihooks.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

constexpr int kMsgErrorReading = 1653;

// The text, the path it is about and, when given, the file or line within it (UTF-8).
void report(TUIObjectCtrl* owner, const char16_t* path, int32_t msgid = kMsgErrorReading,
            const std::string& detail = {}) {
  if (!owner) return;
  std::u16string text = loadstrW(msgid);
  text += u"\n";
  text += path;
  if (!detail.empty()) {
    std::u16string d(detail.size() + 1, u'\0');
    d.resize(size_t(std::max(0, utf8_to_wc(detail.c_str(), d.data(), int(detail.size()),
                                           int(detail.size())))));
    text += u"\n";
    text += d;
  }
  FoundationMessageBox(text.c_str(), kMbOk);
}

}  // namespace

namespace {

// With direct reads of images asked for, a raw image file gets a direct descriptor beside its
// own (containers read their files through their readers). A file system that does not take
// O_DIRECT (tmpfs) leaves the file in the page cache without a word: nothing is lost but speed.
void opendirectimage(devinitparams& p) {
  if (!devcfg::imagedirect || !p.openstate || p.openstate->handle() < 0) return;
  const int direct = ::open(p.path8, O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY);
  if (direct >= 0) p.openstate->setdirect(direct);
}

// Fills p from the node or file named by its paths (both set), for a disk of the device list
// when index is not -1.
bool openparams(TUIObjectCtrl* owner, devinitparams& p, int32_t devclass, int32_t imagetype,
                int32_t index) {
  p.devclass = devclass;
  p.devindex = index;
  p.serviceid = kServiceOS;
  p.isphysical = index != -1 || std::strncmp(p.path8, "/dev/", 5) == 0;

  int fd = ::open(p.path8, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    report(owner, p.path);
    return false;
  }
  struct stat st;
  uint64_t size = 0;
  uint32_t bps = 512;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && S_ISBLK(st.st_mode)) {
    int ss = 0;
    ok = ::ioctl(fd, BLKGETSIZE64, &size) == 0 && ::ioctl(fd, BLKSSZGET, &ss) == 0 && ss >= 128 &&
         ss <= 65536;
    if (ok) {
      bps = uint32_t(ss);
      p.blocksize = p.exdrv.blocksize = bps;
      p.blockcount = p.exdrv.blockcount = size / bps;
    }
  } else if (ok && S_ISREG(st.st_mode)) {
    size = uint64_t(st.st_size);
    // A file is an image wherever it lies (/dev/shm holds files too): read in one piece per
    // request and through its container's reader.
    if (index == -1) p.isphysical = 0;
  } else {
    ok = false;  // FIFOs, character devices, directories: never a device
  }
  if (!ok) {
    ::close(fd);
    report(owner, p.path);
    return false;
  }
  if (p.isphysical) {
    linux_GetExDrvParams(p.path8, fd, p.exdrv);
    if (p.blocksize == 0 && p.exdrv.sectorsize) {
      p.blocksize = p.exdrv.sectorsize;
      p.blockcount = p.exdrv.blockcount;
      if (p.blockcount > size / p.blocksize) size = p.blockcount * p.blocksize;
    }
  }
  p.filesize = size;
  p.iosets.handleresetonerror = 0;
  p.iosets.autoresume = 0;
  _PhysToLogicGeometry(p.phys_heads, p.phys_sectors, p.blocksize ? p.blocksize : bps, false, p,
                       p.phys_cylinders, p.blockcount, p.filesize);
  p.openstate = std::make_shared<devopenstate>(fd);
  if (S_ISBLK(st.st_mode)) {
    // Disks are read directly, so that one bad sector does not take the good ones of its page
    // with it; image files stay in the page cache unless asked otherwise (below).
    int direct = ::open(p.path8, O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY);
    if (direct >= 0) p.openstate->setdirect(direct);
    else p.openstate->refusedirect(p.path8, errno);
  }
  if (index != -1) {
    // The title the device list shows for this disk, with what was just read.
    devs_getsetdevenhtitle(index, nullptr, 0);
    char16_t title[kDevEnhTitleMax + 1];
    get_devicetitle_enh(nullptr, &p, title, false, true, true, kDevEnhTitleMax);
  }
  if (p.isphysical || devclass != -1) return true;

  // Images: the extension chooses the reader unless the caller named one.
  bool byext = imagetype < 0 || imagetype > 2;
  if (byext) {
    imagetype = 0;
    if (pathhasextw(p.path, u"vhd") || pathhasextw(p.path, u"vhdx")) imagetype = 1;
    else if (pathhasextw(p.path, u"vmdk")) imagetype = 2;
    else if (pathhasextw(p.path, u"ini") || pathhasextw(p.path, u"log"))
      p.israidfile = p.isinifile = 1;
  }
  if (imagetype == 0) {
    if (!p.israidfile) opendirectimage(p);
    return true;
  }
  p.imagetype = imagetype;
  imgnote note;
  imgopen o = devimage_open(p, note);
  if (o == imgopen::refused) {
    close_device_initparams(p);
    report(owner, p.path, note.msgid ? note.msgid : kMsgErrorReading, note.detail);
    return false;
  }
  // What was damaged, and what is done about it.
  if (note.msgid != 0) report(owner, p.path, note.msgid, note.detail);
  if (o == imgopen::notformat) {
    p.imagetype = 0;
    // A "vmdk" file that is no extent may be a descriptor naming a spanned set.
    if (byext && imagetype == 2) p.israidfile = 1;
  }
  if (o == imgopen::accepted && devimage_isstale(p)) report(owner, p.path, kMsgVhdxStale);
  if (p.imagetype == 0 && !p.israidfile) opendirectimage(p);
  return true;
}

}  // namespace

bool get_imagedevice_params(TUIObjectCtrl* owner, devinitparams& p, const char16_t* path,
                            int32_t devclass, int32_t imagetype) {
  p = devinitparams{};
  devinit_setdefiosets(p.iosets);
  if (!path) return false;
  int len = WideStrLen(path, kDevPathMax + 1);
  if (len == 0 || len > kDevPathMax) return false;
  std::memcpy(p.path, path, size_t(len) * sizeof(char16_t));
  p.path[len] = 0;
  int n8 = wc_to_utf8(path, p.path8, len, kDevPathMax);
  if (wc_to_utf8(path, nullptr, len, 0) != n8) {  // the UTF-8 form does not fit
    p.path8[0] = 0;
    return false;
  }
  return openparams(owner, p, devclass, imagetype, -1);
}

bool get_imagedevice_params(TUIObjectCtrl* owner, devinitparams& p, devlistindex index,
                            int32_t devclass) {
  p = devinitparams{};
  devinit_setdefiosets(p.iosets);
  if (!devs_getdevicepath8(index.index, p.path8, kDevPathMax) || !p.path8[0]) return false;
  utf8_to_wc(p.path8, p.path, -1, kDevPathMax);
  return openparams(owner, p, devclass, -1, index.index);
}

devopenstate::devopenstate(int fd) : handle_(fd), descriptor_(fd) {}

devopenstate::~devopenstate() {
  readahead_.reset();  // its thread reads the descriptor
  reader_.reset();     // before the descriptor it may use
  if (descriptor_ >= 0) ::close(descriptor_);
  if (directdescriptor_ >= 0) ::close(directdescriptor_);
}

void devopenstate::setdirect(int fd) {
  if (directdescriptor_ >= 0) ::close(directdescriptor_);
  directdescriptor_ = fd;
  direct_.store(fd, std::memory_order_release);
}

void devopenstate::refusedirect(const char* path, int err) {
  direct_.store(-1, std::memory_order_release);
  if (!refused_.exchange(true))
    std::fprintf(stderr, "vorn: %s: direct reads refused (%s); reading through the page cache\n",
                 path, std::strerror(err));
}

void devopenstate::setreader(std::unique_ptr<TImageReader> r) { reader_ = std::move(r); }

devreadahead* devopenstate::readahead() {
  if (readaheadknown_.load(std::memory_order_acquire)) return readahead_.get();
  std::lock_guard<std::mutex> l(readaheadlock_);
  if (!readaheadknown_.load(std::memory_order_relaxed)) {
    struct stat st {};
    const int fd = handle();
    if (fd < 0 || ::fstat(fd, &st) != 0) return nullptr;  // asked again once it is open
    if (S_ISREG(st.st_mode)) readahead_ = std::make_unique<devreadahead>();
    readaheadknown_.store(true, std::memory_order_release);
  }
  return readahead_.get();
}

void devopenstate::allowreadahead(bool on) {
  if (on) {
    readaheadusers_.fetch_add(1, std::memory_order_acq_rel);
  } else if (readaheadusers_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    dropreadahead();
  }
}

void devopenstate::dropreadahead() {
  if (readaheadknown_.load(std::memory_order_acquire) && readahead_) readahead_->drop();
}

bool devopenstate::reopen(int fd) {
  dropreadahead();  // what was read ahead came from the old descriptor
  if (descriptor_ < 0) {
    descriptor_ = fd;
  } else {
    // In place of the old descriptor, so that readers that hold its number keep working.
    int r = ::dup3(fd, descriptor_, O_CLOEXEC);
    ::close(fd);
    if (r < 0) {
      markclosed();
      return false;
    }
  }
  handle_.store(descriptor_, std::memory_order_release);
  return true;
}

void close_device_initparams(devinitparams& p) { p.openstate.reset(); }

void devinit_attachreader(devinitparams& p, std::unique_ptr<TImageReader> reader) {
  p.openstate = std::make_shared<devopenstate>();
  p.openstate->setreader(std::move(reader));
}

int32_t devinit_openforwrite(devinitparams& p) {
  const int handle = p.handle();
  if (handle < 0) return EBADF;
  int fl = ::fcntl(handle, F_GETFL);
  if (fl < 0) return errno;
  if ((fl & O_ACCMODE) == O_RDWR) return 0;
  int fd = ::open(p.path8, O_RDWR | O_EXCL | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  // The path must still name the file that was opened and measured.
  struct stat a, b;
  bool same = ::fstat(handle, &a) == 0 && ::fstat(fd, &b) == 0 &&
              ((a.st_mode & S_IFMT) == (b.st_mode & S_IFMT)) &&
              (S_ISBLK(a.st_mode) ? a.st_rdev == b.st_rdev
                                  : a.st_dev == b.st_dev && a.st_ino == b.st_ino);
  int err = 0;
  if (!same) err = ESTALE;
  else if (::dup3(fd, handle, O_CLOEXEC) < 0) err = errno;
  ::close(fd);
  return err;
}

}  // namespace vorn
