// The RAID calculation's parameter dialog.
#include "scan/raidscan_dlg_ui.h"

#include <string>
#include <vector>

#include "devices/devraid.h"
#include "devices/device.h"
#include "scan/devscan_req_ui.h"
#include "foundation/srcstr.h"
#include "uwforms/inputs.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_msgbox.h"
#include "volumes/dlgrec_ui.h"

namespace vorn {
namespace {

constexpr uint16_t kStrTitle = 3064, kStrMain = 3070, kStrDisks = 3072, kStrLevels = 3073,
                   kStrStripes = 3074, kStrDelays = 3076, kStrStep = 3078, kStrAdditional = 3141,
                   kStrOffset = 3100, kStrOptions = 3144, kStrFixedOrder = 3080,
                   kStrSeparate = 3081, kStrAlgorithms = 3082, kStrSample = 3083,
                   kStrTooMany = 3087, kStrAskMany = 3086;
constexpr int32_t kHelp = 4748;
constexpr uint32_t kChecks = 1;  // option-group flag: check boxes
// Counts characters without the terminator, so the buffer in raidscan_paramsdlgex is one element
// longer.
constexpr int32_t kOrderTextMax = 160;

using dlgrec::part;
using dlgrec::readpart;

// size is the number of bytes the field takes in the packed data record. It must match the type
// pushed for the field there: 4 for the int32_t values, 8 for the offset.
TInputField number(TextArg label, const char16_t* format, int32_t size) {
  TInputField f;
  f.label = label;
  f.format = TInputFormat(format);
  f.datasize = size;
  return f;
}

// The value of such a field is one 32-bit mask, bit 0 for the first item in the list, bit 1 for
// the next.
TInputField checks(TextArg label, const char16_t* items) {
  TInputField f;
  f.label = label;
  f.type = ifOptions;
  f.fieldflags = kChecks;
  f.items = TListStr::text(items);
  return f;
}

// The rotation bits of a level (shift 4 or 8) as four boxes: all four when only the level's bit
// is set.
uint32_t rotations(uint32_t mask, int shift, uint32_t levelbit) {
  // Mask 0x30 with shift 4 gives 3, the first two boxes. Only when all four bits are clear does
  // levelbit decide between all boxes and none.
  const uint32_t r = (mask >> shift) & 0xF;
  return r ? r : ((mask & levelbit) ? 0xF : 0);
}

std::u16string ordertext(const raidscan_params& p) {
  // An order of nothing but zeros counts as not set and gives an empty text, which
  // raidscan_readorder later answers with the default order. Three disks in the order 0, -1, 1
  // give "0,-1,1".
  bool any = false;
  for (int8_t v : p.order) any |= v != 0;
  std::u16string s;
  if (!any) return s;
  for (int32_t i = 0; i < p.disks && i < kRsFixedOrderMax; i++) {
    if (i) s += u',';
    const std::string n = std::to_string(p.order[size_t(i)]);
    s.append(n.begin(), n.end());
  }
  return s;
}

}  // namespace

// Each round packs p into a byte record, shows the box, unpacks the record into p and lets
// raidscan_dlgcheck choose between accepting and another round. Cancelling returns false but
// leaves in p what earlier rounds wrote, so a caller that needs the old values must save them
// first.
bool raidscan_paramsdlgex(TUIObjectCtrl* owner, raidparams& set, raidscan_params& p) {
  int32_t usable = 0;
  for (const raidmember& m : set.members)
    if (!m.params.isnull) usable++;
  // Must be taken before the defaults fill the record, because raidscan_dlgaccept removes missing
  // members only for a new one.
  const bool wasnew = p.disks == 0;
  const uint32_t ss = set.raidbps ? set.raidbps : 512;
  if (wasnew) raidscan_defparams(p, int32_t(set.members.size()), ss);
  if (usable < 2 || usable > kRsFixedOrderMax) return false;
  // Item lists: tab-separated, ended by an empty item.
  const std::u16string items5 = std::u16string(u"bkdyn\tfwdyn\tbk\tfw") + u'\0';
  const std::u16string levels = std::u16string(u"RAID-0\tRAID-4") + u'\0';
  // The item order fixes the bits: separate is bit 0 and fixed order is bit 1, as packed and
  // unpacked below.
  const std::u16string options =
      std::u16string(loadstrW(kStrSeparate)) + u"\t" + loadstrW(kStrFixedOrder) + u'\0';
  int32_t page = 0;
  bool confirmed = false;
  // Lives outside the loop because the data record holds only a pointer to it and the box edits
  // the text in place. At most kOrderTextMax characters are copied in, so the last element stays
  // zero.
  std::vector<char16_t> order(kOrderTextMax + 1, 0);
  {
    const std::u16string t = ordertext(p);
    std::copy(t.begin(), t.begin() + std::min<size_t>(t.size(), kOrderTextMax), order.begin());
  }
  for (;;) {
    std::vector<TInputField> f;
    TInputField main;
    main.type = ifPage;
    main.label = TextArg::id(kStrMain);
    // Page to open first: 0 is the main one, 1 the additional one, chosen by the result of the
    // previous round.
    main.command = page;
    f.push_back(main);
    f.push_back(number(TextArg::id(kStrDisks), u"%l", 4));
    f.push_back(checks(TextArg::id(kStrLevels), levels.c_str()));
    f.push_back(checks(TextArg(u"RAID-5"), items5.c_str()));
    f.push_back(checks(TextArg(u"RAID-6"), items5.c_str()));
    f.push_back(number(TextArg::id(kStrStripes), u"%l", 4));
    f.push_back(number(kLabelContinue, u"%l", 4));
    f.push_back(number(TextArg::id(kStrDelays), u"%l", 4));
    f.push_back(number(kLabelContinue, u"%l", 4));
    f.push_back(number(TextArg::id(kStrStep), u"%l", 4));
    TInputField extra;
    extra.type = ifPage;
    extra.label = TextArg::id(kStrAdditional);
    f.push_back(extra);
    f.push_back(number(TextArg::id(kStrOffset), u"%I", 8));
    f.push_back(checks(TextArg::id(kStrOptions), options.c_str()));
    TInputField text;
    text.label = TextArg::id(kStrFixedOrder);
    text.format = TInputFormat::text();
    text.length = kOrderTextMax;
    f.push_back(text);
    // The written \0 and the literal's own terminator together form the empty item that ends the
    // list.
    f.push_back(checks(TextArg::id(kStrAlgorithms), u"NTFS/MFT\0"));
    f.push_back(number(TextArg::id(kStrSample), u"%l", 4));

    // The values are packed without names, so their order and sizes must follow the fields above
    // exactly. The two page entries take no data.
    std::vector<uint8_t> data;
    part(data, int32_t(p.disks));
    part(data, uint32_t(p.levelmask & 3));
    part(data, rotations(p.levelmask, 4, kRsAllRaid5));
    part(data, rotations(p.levelmask, 8, kRsAllRaid6));
    part(data, int32_t(p.minstripe));
    part(data, int32_t(p.maxstripe));
    part(data, int32_t(p.mindelay));
    part(data, int32_t(p.maxdelay));
    part(data, int32_t(p.samplespan));
    part(data, int64_t(p.offset));
    part(data, uint32_t((p.nullperstripe ? 1u : 0u) | (p.fixedorder ? 2u : 0u)));
    part(data, order.data());
    part(data, uint32_t(p.ntfstest ? 1 : 0));
    part(data, int32_t(p.blocksize));
    if (_InputBoxArrEx(owner, kHelp, TextArg::id(kStrTitle), 0, f.data(), int32_t(f.size()),
                       data.data()) != cmOK)
      return false;
    size_t at = 0;
    p.disks = readpart<int32_t>(data, at);
    // The initialisers of one declaration run from left to right, so these three reads keep the
    // order of the record.
    const uint32_t lv = readpart<uint32_t>(data, at), r5 = readpart<uint32_t>(data, at),
                   r6 = readpart<uint32_t>(data, at);
    // Puts the rotation boxes back at shifts 4 and 8 and sets a level's own bit if at least one of
    // its boxes is checked. With r5 = 3 the mask gets 0x30 and kRsAllRaid5; with r5 = 0 it gets
    // neither.
    p.levelmask = (lv & 3) | ((r5 & 0xF) << 4) | ((r6 & 0xF) << 8) | (r5 & 0xF ? uint32_t(kRsAllRaid5) : 0u) |
                  (r6 & 0xF ? uint32_t(kRsAllRaid6) : 0u);
    p.minstripe = uint32_t(readpart<int32_t>(data, at));
    p.maxstripe = uint32_t(readpart<int32_t>(data, at));
    p.mindelay = uint32_t(readpart<int32_t>(data, at));
    p.maxdelay = uint32_t(readpart<int32_t>(data, at));
    p.samplespan = uint32_t(readpart<int32_t>(data, at));
    p.offset = readpart<int64_t>(data, at);
    const uint32_t o = readpart<uint32_t>(data, at);
    p.nullperstripe = o & 1;
    p.fixedorder = (o >> 1) & 1;
    // Steps over the text pointer, since the edited text is already in order. Without this the two
    // values after it would be read from the wrong place.
    at += sizeof(char16_t*);
    p.ntfstest = readpart<uint32_t>(data, at) & 1;
    p.blocksize = uint32_t(readpart<int32_t>(data, at));
    const raidscan_dlgstep step = raidscan_dlgcheck(p, set, std::u16string(order.data()), confirmed);
    page = 0;
    switch (step) {
      case raidscan_dlgstep::accept:
        raidscan_dlgaccept(set, p, wasnew);
        return true;
      case raidscan_dlgstep::showmain: break;
      case raidscan_dlgstep::showadditional: {
        page = 1;
        // p.order now holds what raidscan_readorder made of the text, so the field is rewritten
        // from it. The buffer is cleared first, or the tail of a longer old text would remain
        // behind the new one.
        const std::u16string t = ordertext(p);
        std::fill(order.begin(), order.end(), 0);
        std::copy(t.begin(), t.begin() + std::min<size_t>(t.size(), kOrderTextMax), order.begin());
        break;
      }
      case raidscan_dlgstep::toomany:
        _MessageBox(owner, TextArg::id(kStrTooMany), TMsgArg(), 2);
        break;
      case raidscan_dlgstep::askmany:
        confirmed = _MessageBox(owner, TextArg::id(kStrAskMany), TMsgArg(),
                                kMsgYes | kMsgNo | 3) == cmYes;
        break;
    }
  }
}

// The record is attached first and edited in place, so p in the dialog is the set's own record. A
// failure, including a set with too few or too many usable members, detaches it again.
bool raidscan_newparamsdlg(TUIObjectCtrl* owner, raidparams& set) {
  set.calc = raidscan_newcalcparams();
  if (set.calc && raidscan_paramsdlgex(owner, set, *set.calc)) return true;
  set.calc = nullptr;
  return false;
}

bool raidscan_paramsdlg(TUIObjectCtrl* owner, device* dev, devscan_modparams*& holder,
                        uint32_t& choices) {
  if (!dev || !dev_israid(dev) || !dev->params.raid.calc) return false;
  raidparams& set = dev->params.raid;
  // A holder that is empty or carries another module's record gives null here, and a fresh pending
  // copy of the set's parameters is edited instead.
  auto* held = dynamic_cast<raidscan_modparams*>(holder);
  raidscan_modparams* rec = held ? held : raidscan_pendingparams(dev);
  if (!rec) return false;
  const raidscan_params kept = rec->params;
  // The dialog's acceptance writes the set's record and read stripe: the set keeps its own
  // until the scan takes the new record.
  const raidscan_params current = *set.calc;
  const uint32_t stripe = set.stripe;
  for (;;) {
    // The two assignments after this call run for every outcome, before the result is looked at,
    // so that the set is never left with the edited values.
    const bool ok = raidscan_paramsdlgex(owner, set, rec->params);
    *set.calc = current;
    set.stripe = stripe;
    if (!ok) {
      rec->params = kept;
      return false;
    }
    // Unchanged parameters skip the restart question. After a refusal the loop shows the dialog
    // again with the edited values, because rec->params is put back only on cancel.
    if (rec->params == current || devscan_restartquery(owner, choices)) {
      holder = rec;
      return true;
    }
  }
}

}  // namespace vorn
