// The consistency check of device parameters before they are used: unusable sizes, the sector
// size, the geometry against the size, and the capacity the system and the drive report.
#include <string>
#include <vector>

#include "devices/devtitle.h"
#include "devices/diskdlg_ui.h"
#include "foundation/sysfunc_format.h"
#include "foundation/srcstr.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_msgbox.h"

namespace vorn {
namespace {

using u128 = unsigned __int128;

constexpr uint64_t kMaxBytes = 0x7FFF000000000000ull;  // a byte size that fits 63 bits
constexpr uint32_t kMaxBps = 65536, kMinBps = 128, kOpticalBps = 2048;
constexpr int32_t kDriveOptical = 5;

constexpr uint16_t kStrInvalidParams = 1055, kStrInvalidBps = 1056, kStrRaiseLba = 1057,
                   kStrRaiseCylinders = 1058, kStrNotAccessible = 1060, kStrBpsQuestion = 1067;
constexpr uint16_t kStrCapacity = 1004, kStrNotEntire = 3001, kStrAddressing = 3002,
                   kStrContinue = 3003, kStrReturnCapacity = 1064, kStrInitial = 3008,
                   kStrAvailable = 3009, kStrSelected = 3010;
constexpr int32_t kHelpCapacity = 4098;

constexpr uint32_t kFlagsError = 0x40002;     // help and the error style
constexpr uint32_t kFlagsInfo = 2;
constexpr uint32_t kFlagsQuestion = 0x300;    // Yes and No
constexpr uint32_t kFlagsWarnQuestion = 0x311;  // Yes and No, No the default, a warning
constexpr uint32_t kFlagsInform = 0x400;      // OK
constexpr uint32_t kFlagsCompact = 0x400000;

int32_t say(TUIObjectCtrl* owner, uint16_t text, uint32_t flags) {
  return _MessageBox(owner, TextArg::id(text), TMsgArg(), flags);
}

bool yes(TUIObjectCtrl* owner, uint16_t text) { return say(owner, text, kFlagsQuestion) == cmYes; }

std::u16string valueline(uint16_t label, uint64_t sectors, uint32_t size, u128 bytes) {
  char16_t t[160];
  const FmtArgs args =
      FmtArgs().I(sectors).l(size).I(uint64_t(bytes > UINT64_MAX ? UINT64_MAX : bytes));
  FormatStrW(t, u"%~I~LBA x~%l (%IV)", &args, 159);
  return std::u16string(loadstrW(label)) + u" " + t;
}

// The capacity box: what the drive reports (I sectors of IB bytes), what the system reports
// (O of OB) and what is selected (L of B). False when the user does not go on.
bool capacitybox(TUIObjectCtrl* owner, const devinitparams& p) {
  const uint64_t L = p.lbasize, O = p.blockcount, I = p.exdrv.capacity;
  const uint32_t B = p.bps, OB = p.blocksize, IB = p.exdrv.sectorsize;
  const bool image = devinitparams_isimagefile(p);
  const u128 IBy = u128(I) * IB, OBy = u128(O) * OB, LBy = u128(L) * B;
  const bool a = IBy > LBy || OBy > LBy;
  const bool b = (B != OB && !image) || OBy < LBy || (IB && I && IBy < LBy) ||
                 (!IB && I && I < L) || (IB && !image && B != IB);
  const bool c = (O && L != O) || (OB && OB != B);
  std::u16string notes;
  auto note = [&](uint16_t id) {
    if (!notes.empty()) notes += u"\r";
    notes += loadstrW(id);
  };
  if (a) note(kStrNotEntire);
  if (b) note(kStrAddressing);
  if (c) note(kStrReturnCapacity);
  std::vector<std::u16string> lines;
  if (!notes.empty()) lines.push_back(notes);
  lines.push_back(loadstrW(kStrCapacity));
  if (I || IB) lines.push_back(valueline(kStrInitial, I, IB, IBy));
  lines.push_back(valueline(kStrAvailable, O, OB, OBy));
  lines.push_back(valueline(kStrSelected, L, B, LBy));
  if (c) lines.push_back(loadstrW(kStrContinue));
  std::vector<TInputField> fields(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) fields[i].label = TextArg(lines[i].c_str());
  uint32_t flags = c ? kFlagsWarnQuestion : kFlagsInform + ((a || b) ? 1u : 4u);
  flags |= kFlagsCompact;
  const int32_t r = _InputBoxArrEx(owner, kHelpCapacity, TextArg::id(kStrCapacity), flags,
                                   fields.data(), int32_t(fields.size()), nullptr);
  return !c || r == cmYes || r == cmOK;
}

}  // namespace

bool _device_iscorrect_initparams(TUIObjectCtrl* owner, devinitparams& p) {
  const uint64_t H = p.heads, S = p.sectors, L = p.lbasize;
  const uint32_t B = p.bps;
  // 1. Sizes that cannot address anything.
  if (L == 0 || H == 0 || S == 0 || (B >= 1 && B <= kMaxBps && L > kMaxBytes / B)) {
    say(owner, p.blockcount ? kStrInvalidParams : kStrNotAccessible, kFlagsError);
    return false;
  }
  // 2. A sector size the device layer cannot use.
  if (B == 0 || B > kMaxBps) {
    say(owner, kStrInvalidBps, kFlagsInfo);
    return false;
  }
  // 3. An unusual sector size only when the user insists.
  const bool optical = diskserv_GetDriveType(p) == kDriveOptical;
  const bool bpsok = optical ? B == kOpticalBps : B >= kMinBps && (B & (B - 1)) == 0;
  if (!bpsok && !yes(owner, kStrBpsQuestion)) return false;
  // 4. The geometry must fit in the size.
  const u128 product = u128(p.cylinders) * H * S;
  if (product > L) {
    if (!yes(owner, kStrRaiseLba)) return false;
    // A geometry too large to address is refused rather than wrapped around.
    if (product > kMaxBytes / B) {
      say(owner, kStrInvalidParams, kFlagsError);
      return false;
    }
    p.lbasize = uint64_t(product);
  }
  // 5 to 7. Sizes the system or the drive reports otherwise.
  const bool sameimage = devinitparams_isimagefile(p) &&
                         u128(p.lbasize) * B == u128(p.blockcount) * p.blocksize;
  const uint64_t I = p.exdrv.capacity, O = p.blockcount;
  const uint32_t IB = p.exdrv.sectorsize, OB = p.blocksize;
  const bool agree = (I == 0 || I == p.lbasize) && (IB == 0 || IB == B) &&
                     (O == 0 || O == p.lbasize) && (OB == 0 || OB == B);
  if (!sameimage && !agree && !capacitybox(owner, p)) return false;
  // 8. Cylinders from the size.
  const uint64_t c = p.lbasize / (H * S);
  if (p.cylinders < c && (p.cylinders == 0 || yes(owner, kStrRaiseCylinders))) p.cylinders = c;
  return true;
}

}  // namespace vorn
