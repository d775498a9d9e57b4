// The I/O parameters dialog's values: filling the controls from the records, reading them
// back, checking them page by page and the capacity shown for the chosen sector size.
#include <algorithm>
#include <cstring>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devioparams.h"
#include "devices/devioparams_ui.h"
#include "devices/devtitle.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/inputs.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {
namespace {

// Moves values between the dialog's controls and its records: the I/O settings and up to two sets
// of device parameters. UpdateValues fills the controls, ValidValues tests their text page by page
// without storing anything, and GetValues writes them back. GetValues leaves a number as it was
// when its text does not scan, so bad input is reported by ValidValues alone. UpdateErrorControls
// and updatecurcapacity work from what the controls show at the moment, not from the stored
// settings. Control pointers may be null, and the helpers below or a test at the place of use
// allow for that.
constexpr int32_t kTextMax = 511;
constexpr uint64_t kMaxBytes = 0x7FFF000000000000ull;  // a byte size that fits 63 bits
constexpr uint32_t kMinBps = 128, kMaxBps = 65536;

// Reads a control's value; false when its text does not scan.
template <class T>
bool scan(TView* v, T& out) {
  if (!v) return false;
  uint8_t buf[kMaxDataSize + 4] = {};
  // The buffer starts with the caller's value, so bytes that GetData leaves alone keep it. The
  // caller's variable changes only after ValidData has agreed.
  std::memcpy(buf, &out, sizeof out);
  v->GetData(buf);
  if (!v->ValidData()) return false;
  std::memcpy(&out, buf, sizeof out);
  return true;
}

// The control gets an address without a length, so T must have the width it expects; hence the
// casts in the calls.
template <class T>
void show(TView* v, T value) {
  if (v) v->SetData(&value);
}

// A missing box reads as not ticked, which GetValues turns into "ask" for the four inverted
// question switches.
bool checked(TCluster* c) { return c && (c->getlvalue() & 1); }
void check(TCluster* c, bool on) {
  if (c) c->setlvalue(on ? 1 : 0);
}

// The first byte is the lowest: 11 22 33 44 (hex) becomes 0x44332211. setfiller is the exact
// reverse.
uint32_t filler(const uint8_t (&f)[4]) {
  return uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16 | uint32_t(f[3]) << 24;
}
void setfiller(uint8_t (&f)[4], uint32_t v) {
  for (int i = 0; i < 4; ++i) f[i] = uint8_t(v >> (8 * i));
}

// The largest jump that can still be read back: the double buffer in sectors.
uint64_t readbacklimit(const devinitparams* p) {
  // A missing or zero sector size counts as 512. The result is rounded up: a buffer of 1,000 bytes
  // would give 2 sectors.
  const uint64_t b = p && p->bps ? p->bps : 512;
  return (uint64_t(devcfg::dblbuffer) + b - 1) / b;
}

}  // namespace

// Each record may be null, and the controls that depend on it alone are then not filled.
void tdevioparamsdlg::UpdateValues(iosets* s, devinitparams* p, devinitparams* d) {
  const bool changeable = isinterfacechangeable();
  if (p) {
    show(blocksize, p->blocksize);
    show(blockcount, p->blockcount);
    show(physcyl, p->phys_cylinders);
    // Capped for a 16-bit control; a plain cast would show 65,536 as 0.
    show(physheads, uint16_t(std::min<uint32_t>(p->phys_heads, 0xFFFF)));
    show(physsectors, uint16_t(std::min<uint32_t>(p->phys_sectors, 0xFFFF)));
    show(bps, p->bps);
    show(lbasize, p->lbasize);
    show(cylinders, p->cylinders);
    show(heads, p->heads);
    show(sectors, p->sectors);
    // Reads the sector size and count back from the controls, so it must follow the show calls
    // above. With false it leaves the count as it is.
    updatecurcapacity(false);
  }
  if (bps) bps->Enable(changeable);
  if (lbasize) lbasize->Enable(changeable);
  if (imagetype) {
    const bool image = d && devinitparams_isimagefile(*d);
    imagetype->Show(image);
    imagetype->Enable(image && changeable);
    if (image) {
      imagetype->SetCurSel(d->imagetype >= 0 && d->imagetype <= 2 ? d->imagetype : 0);
      char16_t title[kTextMax + 1];
      get_devicetitle_ex(req.dev, req.params, title, false, true, kTextMax);
      titletext = title;
      if (titleline) titleline->SetUIText(titletext.c_str(), true);
    }
  }
  if (d) {
    char16_t line[kTextMax + 1];
    devinit_paramstostring(*d, line, true, kTextMax, nullptr, false, true);
    linetext = line;
    if (paramline) paramline->SetUIText(linetext.c_str(), true);
  }
  // Bit 0 stands for the first time-out and bit 1 for the second. GetValues hands the same bits to
  // dev_settimeouts, so they are kept in the member.
  timeoutbits = dev_timeoutbits(req.dev, p);
  if (timeout1) timeout1->Enable(timeoutbits & 1);
  if (timeout2) timeout2->Enable(timeoutbits & 2);
  if (!s) return;
  show(transfer, int32_t(devini_iosecnum(req.dev, p, s)));
  int32_t t1 = -1, t2 = -1;
  dev_gettimeouts(req.dev, p, s, t1, t2);
  show(timeout1, t1);
  show(timeout2, t2);
  // These boxes say the opposite of the settings: a tick means that the question is switched off.
  check(ioalways, !s->queryioerrors);
  check(ionow, !s->queryioerrors_op);
  check(readyalways, !s->querydrivenotready);
  check(readynow, !s->querydrivenotready_op);
  show(retries, int32_t(s->retries));
  show(seekretries, int32_t(s->seekretries));
  check(badfilleron, s->badfilleron);
  show(badfiller, filler(s->badfiller));
  if (badfiller) badfiller->Enable(s->badfilleron);
  show(jump, int32_t(s->deviojump));
  // Filling the dialog can change the record here: without a jump there is nothing to read back,
  // so the flag is dropped.
  if (s->deviojump == 0) s->deviojumpreturn = 0;
  check(jumpreturn, s->deviojumpreturn);
  show(skipfiller, filler(s->skipfiller));
  if (skipfiller) skipfiller->Enable(s->deviojump != 0);
  if (jumpreturn) jumpreturn->Enable(s->deviojump > 0 && s->deviojump <= readbacklimit(p));
  if (handlereset) {
    handlereset->Enable(p && devinit_mayresethandle(*p, false));
    check(handlereset, s->handleresetonerror);
  }
}

void tdevioparamsdlg::GetValues(iosets* s, devinitparams* p, devinitparams* d) {
  if (d && devinitparams_isimagefile(*d) && imagetype) {
    const int32_t t = imagetype->GetCurSel();
    d->imagetype = t >= 0 && t <= 2 ? t : 0;
  }
  if (p) {
    if (isinterfacechangeable()) {
      scan(bps, p->bps);
      scan(lbasize, p->lbasize);
      // A file whose size ends inside the last sector keeps the bytes of that sector.
      const uint64_t b = p->bps;
      // The products need 128 bits because count times sector size can exceed 64. With 512-byte
      // sectors, a count of 3 and a file of 1,100 bytes, the bounds are 1,024 and 1,536 and the
      // tail is 76; a file of exactly 1,536 bytes has tail 0.
      const unsigned __int128 lo = (unsigned __int128)(p->lbasize ? p->lbasize - 1 : 0) * b;
      const unsigned __int128 hi = (unsigned __int128)p->lbasize * b;
      p->tailbytes = b && p->lbasize && lo < p->filesize && p->filesize < hi
                         ? uint32_t(p->filesize % b)
                         : 0;
    }
    scan(cylinders, p->cylinders);
    scan(heads, p->heads);
    scan(sectors, p->sectors);
    device* dev = req.dev;
    // Only the device's own record carries over to the geometry in use; a copy being edited must
    // not touch it.
    if (dev && !dev_israid(dev) && p == &dev->params.init) {
      dev->geometry.cylinders = p->cylinders;
      dev->geometry.heads = p->heads;
      dev->geometry.sectors = p->sectors;
      dev->geometry.chsdisplay = p->chsdisplay;
    }
  }
  if (!s) return;
  s->queryioerrors = !checked(ioalways);
  s->querydrivenotready = !checked(readyalways);
  s->queryioerrors_op = !checked(ionow);
  s->querydrivenotready_op = !checked(readynow);
  // Only here do the two "now" boxes count: the dialog's own settings, on a device with an open
  // operation.
  const bool ownrunning = s == req.settings && req.dev && req.dev->oplockcount > 0;
  if (!ownrunning) {
    // Outside a running operation the working copies follow their settings.
    s->queryioerrors_op = s->queryioerrors;
    s->querydrivenotready_op = s->querydrivenotready;
  }
  // One variable serves several fields. That works because scan writes it only on success and each
  // store depends on its own scan; negative numbers leave the old setting.
  int32_t v = 0;
  if (scan(retries, v) && v >= 0) s->retries = uint32_t(v);
  if (scan(seekretries, v) && v >= 0) s->seekretries = uint32_t(v);
  s->badfilleron = checked(badfilleron);
  uint32_t f = 0;
  if (scan(badfiller, f)) setfiller(s->badfiller, f);
  if (scan(jump, v) && v >= 0) s->deviojump = uint32_t(v);
  s->deviojumpreturn = checked(jumpreturn);
  if (scan(skipfiller, f)) setfiller(s->skipfiller, f);
  if (scan(transfer, v)) dev_setiosecnum(req.dev, req.params, s, uint32_t(std::max(v, 0)));
  int32_t t1 = -1, t2 = -1;
  // Both time-outs must scan, otherwise neither is set.
  if (scan(timeout1, t1) && scan(timeout2, t2))
    dev_settimeouts(req.dev, req.params, s, timeoutbits, t1, t2);
  const bool reset = checked(handlereset);
  if (reset != (s->handleresetonerror != 0)) {
    s->handleresetonerror = reset;
    // Only raised here, so a later call that finds no difference does not take it back.
    handleresetchanged = true;
  }
}

bool tdevioparamsdlg::ValidValues(bool checkgeometry, bool movetopage) {
  auto fail = [&](int32_t page) {
    if (movetopage && tabs) tabs->SelectPage(page);
    return false;
  };
  if (checkgeometry) {
    int64_t c = 0;
    uint16_t h = 0, s = 0;
    uint64_t l = 0;
    uint32_t b = 0;
    // Cylinders may be 0, which updatecurcapacity itself enters; heads, sectors, sector count and
    // sector size must be at least 1.
    if (!scan(cylinders, c) || c < 0 || !scan(heads, h) || h == 0 || !scan(sectors, s) ||
        s == 0 || !scan(lbasize, l) || l == 0 || !scan(bps, b) || b == 0)
      return fail(kPageInterface);
  }
  int32_t r = 0, sr = 0, j = 0;
  uint32_t f1 = 0, f2 = 0;
  if (!scan(retries, r) || r < 0 || !scan(seekretries, sr) || sr < 0 || !scan(jump, j) || j < 0 ||
      !scan(badfiller, f1) || !scan(skipfiller, f2))
    return fail(kPageErrors);
  int32_t n = 0, t1 = 0, t2 = 0;
  // The transfer size must lie between 1 and the device's maximum, while the time-outs only have
  // to scan.
  if (!scan(transfer, n) || n < 1 || uint32_t(n) > dev_iomaxsecnum(req.dev, req.params) ||
      !scan(timeout1, t1) || !scan(timeout2, t2))
    return fail(kPageAdditional);
  return true;
}

void tdevioparamsdlg::UpdateErrorControls() {
  int32_t j = 0, r = -1, sr = -1;
  const bool jumpok = scan(jump, j);
  if (jumpreturn) {
    if (jumpok && j > 0 && uint64_t(j) <= readbacklimit(req.params)) {
      jumpreturn->Enable(true);
    } else {
      // The tick goes as well as the access, or GetValues would still store it from a disabled
      // box.
      check(jumpreturn, false);
      jumpreturn->Enable(false);
    }
  }
  // An unreadable retry count is not taken for zero.
  const bool noretries = scan(retries, r) && r == 0 && scan(seekretries, sr) && sr == 0;
  if (skipfiller) skipfiller->Enable(noretries || (jumpok && j > 0));
}

void tdevioparamsdlg::updatecurcapacity(bool bpschanged) {
  uint32_t b = 0;
  const bool bpsok = scan(bps, b);
  // A power of two has no bit in common with its predecessor: 512 & 511 is 0, but 520 & 519 is
  // 512. Other sizes, and those out of range, leave the sector count alone; the capacity below is
  // still worked out.
  if (!bpsok || b < kMinBps || b > kMaxBps || (b & (b - 1)) != 0) bpschanged = false;
  devinitparams* p = req.params;
  if (bpschanged && p) {
    // The system's size of the medium; images report none, so their file size counts.
    const unsigned __int128 blocks = (unsigned __int128)p->blockcount * p->blocksize;
    const unsigned __int128 bytes = blocks ? blocks : p->filesize;
    // Rounded up so that a partial last sector counts: 1,000,000 bytes make 1,954 sectors of 512
    // or 245 of 4,096. Starting from the medium's size, not the count shown, keeps repeated
    // changes from adding up rounding.
    const uint64_t l = uint64_t((bytes + b - 1) / b);
    show(lbasize, l);
    show(cylinders, uint64_t(0));
  }
  uint64_t l = 0;
  const bool lok = scan(lbasize, l);
  uint64_t bytes = 0;
  // Dividing the limit first keeps the product from overflowing. Anything out of range leaves 0,
  // and the capacity is shown blank.
  if (bpsok && lok && b >= 1 && b <= kMaxBps && l <= kMaxBytes / b) bytes = l * b;
  capacitytext.clear();
  if (bytes > 0) {
    char16_t t[64];
    const FmtArgs args = FmtArgs().I(bytes);
    FormatStrW(t, u"%IV", &args, 63);
    capacitytext = t;
  }
  if (capacity) capacity->SetUIText(capacitytext.c_str(), true);
  if (display && bpsok && lok) {
    // The preview line is made from a copy, so typing does not alter the record on display.
    devinitparams copy = *display;
    copy.bps = b;
    copy.lbasize = l;
    char16_t line[kTextMax + 1];
    devinit_paramstostring(copy, line, true, kTextMax, nullptr, false, true);
    linetext = line;
    if (paramline) paramline->SetUIText(linetext.c_str(), true);
  }
}

}  // namespace vorn
