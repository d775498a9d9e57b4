// The titles of devices: the selection list, captions, the partition list and the I/O
// parameters dialog.
#include <string>

#include "devices/device.h"
#include "devices/devraid.h"
#include "devices/devsenum.h"
#include "devices/devtitle.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

constexpr const char16_t* kSep = u"~-\\$~";  // no-break space, '-', direction mark, no-break space
constexpr int kMsgRaidCalculation = 3060;

std::u16string fmt(const char16_t* format, const FmtArgs& args = FmtArgs()) {
  char16_t buf[1024];
  int n = FormatStrW(buf, format, &args, 1023);
  return std::u16string(buf, size_t(n));
}

// Cuts t to max characters and returns the length after the cut. The terminator comes on top, so
// out must hold max + 1; with max 0 only the terminator is written.
int put(const std::u16string& t, char16_t* out, int max) {
  if (!out || max < 0) return 0;
  int n = std::min<int>(int(t.size()), max);
  std::copy(t.begin(), t.begin() + n, out);
  out[n] = 0;
  return n;
}

std::u16string pathornamew(const char16_t* path, bool nameonly) {
  return nameonly ? std::u16string(NameOfPathW(path)) : std::u16string(path);
}

}  // namespace

// Class 0 writes into out directly through the system's device list; the other classes build t and
// copy it at the end. A recent image is "img" in the short form whatever its index, and an index
// outside the list gives an empty full title. So does a class other than -1 and 0.
int get_devtitle(int32_t devclass, int32_t index, char16_t* out, bool full, int max) {
  std::u16string t;
  if (devclass == -1) {
    if (!full) t = u"img";
    else if (const char16_t* p = devserv_getdevimagepath(index)) t = p;
  } else if (devclass == 0) {
    return devs_getdevicetitle(index, out, max, full);
  }
  return put(t, out, max);
}

// For class 0 a title already on record is taken as it is. Otherwise the plain title is written
// and the suffix is placed over its terminator with the room left: max 100 and a title of 20 leave
// 80.
int get_devtitle_ex(int32_t devclass, int32_t index, char16_t* out, int max) {
  if (devclass == 0 && out && max > 0) {
    int n = devs_getsetdevenhtitle(index, out, max);
    if (n > 0) return n;
  }
  int n = get_devtitle(devclass, index, out, true, max);
  if (devclass == 0 && out && n < max) {
    char16_t suffix[kDevEnhTitleMax + 1];
    int k = devs_enhdevtitle(index, suffix);
    n += put(std::u16string(suffix, size_t(k)), out + n, max - n);
  }
  return n;
}

int get_devtitle_descr(int32_t devclass, int32_t index, char16_t* out, int max) {
  if (devclass == 0) return devs_enhdevtitledescr(index, out, true, max);
  return put(u"", out, max);
}

namespace {

// The description of a device: its size, what identifies it (its node path when it has no
// model and no serial; not when the title it follows begins with that path), model, firmware
// and serial.
int titledescr(const devinitparams& p, char16_t* out, bool withpath, int max) {
  std::u16string t;
  // Can go negative, because parts are appended whole and only put cuts the result. Calls that
  // pass it on as a size therefore raise it to at least 0.
  auto room = [&] { return max - int(t.size()); };
  auto join = [&](const std::u16string& part) {
    if (!t.empty()) t += fmt(kSep);
    t += part;
  };
  const ExDrvParams& x = p.exdrv;
  // The first source that gives a nonzero size wins. The ATA capacity is 0 for ATAPI drives, for
  // instance, so these fall through to the file size, the block count and finally the logical
  // geometry.
  uint64_t size = x.capacity * x.sectorsize;
  if (size == 0) size = p.filesize;
  if (size == 0) size = p.blockcount * p.blocksize;
  if (size == 0) size = p.lbasize * p.bps;
  if (size > 0) t = fmt(u"%IV", FmtArgs().I(size));
  // Parts are added only while a useful amount of room is left, instead of ending in a fragment.
  // With max 20 and a size text of 11 characters, 9 remain and the size stands alone.
  if (room() < 10) return put(t, out, max);
  if (p.devclass == 0) {
    char16_t d[kDevEnhTitleMax + 1];
    // The limit is the smaller of the local buffer and the room left. The path is asked for only
    // when neither model nor serial can identify the disk.
    int n = devs_enhdevtitledescr(p.devindex, d, withpath && !x.model[0] && !x.serial[0],
                                  std::min(kDevEnhTitleMax, std::max(0, room())));
    if (n > 0) join(std::u16string(d, size_t(n)));  // nothing: no separator either
  } else if (withpath && !x.model[0] && !x.serial[0] && p.path[0]) {
    join(p.path);
  }
  if (room() < 8) return put(t, out, max);
  if (x.model[0]) join(fmt(u"%s8", FmtArgs().s8(x.model)));
  if (room() < 8) return put(t, out, max);
  if (x.firmware[0] || x.serial[0]) {
    t += fmt(u"~:\\$");
    if (x.firmware[0]) t += fmt(u" %s8", FmtArgs().s8(x.firmware));
    if (x.serial[0]) {
      if (x.firmware[0]) t += fmt(u"~");
      t += fmt(u":\\$ %s8", FmtArgs().s8(x.serial));
    }
  }
  return put(t, out, max);
}

}  // namespace

// The unnamed flag, forenum in the header, has no effect: the path is allowed in either case.
int get_device_titledescr(const devinitparams& p, char16_t* out, bool, int max) {
  return titledescr(p, out, true, max);
}

// An open device takes precedence over pp. The cases are tried in order: RAID set, title on
// record, null device, image file, then any other device by class and index or by path. With
// neither dev nor pp the title is empty. An asterisk marks pending changes and can appear only
// when dev is given.
int get_devicetitle_enh(device* dev, const devinitparams* pp, char16_t* out, bool nameonly,
                        bool withdescr, bool full, int max) {
  std::u16string t;
  auto room = [&] { return max - int(t.size()); };
  if (dev && dev_israid(dev)) {
    const raidparams& r = dev->params.raid;
    if (!full) {
      t = r.raidtype == 12 ? u"JBOD" : r.raidtype == 13 ? u"DVHD" : u"RAID";
    } else {
      switch (r.raidtype) {
        case 0: t = (r.raidflags & 1) ? loadstrW(kMsgRaidCalculation) : u"RAID-0"; break;
        case 1: t = u"RAID-1"; break;
        case 2: t = u"RAID-4"; break;
        case 3: case 4: case 5: case 6: t = u"RAID-5"; break;
        case 7: case 8: case 9: case 10: t = u"RAID-6"; break;
        case 12: t = u"JBOD"; break;
        case 13: t = u"DIFF-VHD"; break;
        default: t = u"RAID"; break;
      }
      // The number is stored one higher than it is shown: configuration 3 appears as 2, and 0
      // means there is none to show.
      if (!(r.raidflags & 1) && r.configuration > 0)
        t += fmt(u"~-~Conf~%l", FmtArgs().l(r.configuration - 1));
      if (!r.descpath.empty() && room() >= 5) {
        std::u16string name = pathornamew(r.descpath.c_str(), nameonly);
        // With max 30 and "RAID-5", 24 characters are left, so up to 20 of the name fit. Title,
        // brackets and name then take 29, and the last place is free for the asterisk.
        int fit = std::max(0, room() - 4);  // " (", ")" and one character to spare
        t += u" (" + name.substr(0, size_t(fit)) + u")";
      }
    }
    if (devmod_modified(dev)) t += u"*";
    return put(t, out, max);
  }
  // Taken for bare parameters only. An open device has its title built anew below, so that the
  // asterisk reflects its present state.
  if (!dev && pp && full && withdescr && pp->devclass == 0 && !pp->isnull) {
    // The title stored for the disk when its parameters were last read.
    int n = devs_getsetdevenhtitle(pp->devindex, out, max);
    if (n > 0) return n;
  }
  const devinitparams* p = dev ? &dev->params.init : pp;
  if (!p) return put(t, out, max);
  bool modified = dev && devmod_modified(dev);
  if (p->isnull) {
    t = u"NULL";
    if (modified) t += u"*";
    return put(t, out, max);
  }
  if (devinitparams_isimagefile(*p)) {
    if (!nameonly) t = p->imagetype == 1 ? u"VHD" : p->imagetype == 2 ? u"VMDK" : u"Image";
    // The name is never left out: a short title with pending changes is the name and "*".
    const bool named = (full && room() >= 10) || t.empty();
    // The asterisk is set once: after the type word when there is one ("VHD*"), otherwise after
    // the name, as with nameonly, which leaves the type word out.
    if (modified && !t.empty()) t += u"*";
    if (named) {
      if (!t.empty()) t += fmt(kSep);
      t += fmt(u"%IV\\$ - ", FmtArgs().I(p->filesize));
      t += pathornamew(p->path, nameonly);
      if (modified && nameonly) t += u"*";
    }
    return put(t, out, max);
  }
  if (p->devclass != -1) {
    char16_t buf[1024];
    int n = get_devtitle(p->devclass, p->devindex, buf, full, 1023);
    t.assign(buf, size_t(n));
  } else {
    t = pathornamew(p->path, nameonly);
  }
  if (full) {
    if (modified) t += u"*";
    if (room() >= 10) {
      t += fmt(u"\\$ - ");
      char16_t buf[1024];
      // The title begins with the device's path or name: the description does not repeat it.
      int n = titledescr(*p, buf, false, std::min(1023, std::max(0, room())));
      t.append(buf, size_t(n));
    }
  }
  int n = put(t, out, max);
  // Passes the finished title with max 0, while the lookup further up passes the room available in
  // out.
  if (withdescr && p->devclass == 0 && out) devs_getsetdevenhtitle(p->devindex, out, 0);
  return n;
}

int get_devicetitle_ex(device* dev, const devinitparams* p, char16_t* out, bool nameonly,
                       bool full, int max) {
  return get_devicetitle_enh(dev, p, out, nameonly, false, full, max);
}

// Gives the layout details that follow a RAID title: the parity rotation for types 3 to 10, then
// the stripe size, then the delay. Types without a rotation other than 0 yield nothing. For type 0
// with flag 1 there is only the optional hint.
int get_devicetitle_details(const device* dev, bool withhint, char16_t* out, int max) {
  std::u16string t;
  if (!dev || !dev_israid(dev) || max < 8) return put(t, out, max);
  const raidparams& r = dev->params.raid;
  if (r.raidtype == 0 && (r.raidflags & 1)) {
    if (withhint) t = fmt(u"~\\$ [Enter]...");
    return put(t, out, max);
  }
  const char16_t* rot = nullptr;
  switch (r.raidtype) {
    case 3: case 7: rot = u"f"; break;
    case 4: case 8: rot = u"b"; break;
    case 5: case 9: rot = u"bd"; break;
    case 6: case 10: rot = u"fd"; break;
    default: break;
  }
  if (rot) t = fmt(u"~") + rot;
  if (rot || r.raidtype == 0) {
    // Widened to 64 bits before the product. 512 bytes by 128 sectors is 65536 and prints as 64 in
    // the K form; 512 by 1 stays below 1024 and prints as 512.
    uint64_t bytes = uint64_t(r.raidbps) * r.stripe;
    t += bytes < 1024 ? fmt(u"/%l", FmtArgs().l(uint32_t(bytes)))
                      : fmt(u"/%IK", FmtArgs().I(bytes / 1024));
  }
  // A delay of 0 or 1 is left out.
  if (rot && r.delay > 1) t += fmt(u"/%l", FmtArgs().l(r.delay));
  return put(t, out, max);
}

}  // namespace vorn
