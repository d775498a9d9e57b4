// The FAT volume parameters dialog, the FAT tables dialog and the messages of the checks.
#include "fat/fatopen_ui.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fat/fatstruct.h"
#include "fat/fattables.h"
#include "foundation/dlgstr.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {
namespace {

// Turns the FAT engine's questions into input boxes and message boxes. The parameters and tables
// dialogs each pack their values into one byte record in the order of their input fields, pass it
// to _InputBoxArrEx and read it back only after OK, so cancelling leaves the caller's data
// unchanged. A single fatui object forwards the engine's virtual calls to the dialog functions,
// and fat_ui_install connects or disconnects it.
constexpr uint32_t kDisableAll = 0x80000000u;  // an enable mask that enables no item

std::u16string text(uint16_t id) {
  uint8_t isw = 0;
  const char16_t* t = _dlgtostrW(TextArg::id(id), &isw);
  return t ? t : u"";
}

// The dialog record: the fields' data in their order.
struct dlgrecord {
  // Values lie back to back without padding, so the put calls must follow the order and data sizes
  // of the dialog's fields.
  std::vector<uint8_t> bytes;
  template <class T>
  size_t put(const T& v) {
    // An offset is returned rather than a pointer, because a later put may move the buffer.
    const size_t at = bytes.size();
    bytes.resize(at + sizeof v);
    std::memcpy(bytes.data() + at, &v, sizeof v);
    return at;
  }
  template <class T>
  T get(size_t at) const {
    T v;
    // Copied out because packed values can be unaligned: in the parameters dialog the 8-byte
    // sector total starts at offset 10 (4 + 2 + 2 + 2).
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
  }
};

void typed(TInputField& f, TextArg label, const char16_t* format, int32_t size) {
  f.label = label;
  f.format = TInputFormat(format);
  f.datasize = size;
}

// Whole percent, rounded down and capped at 100; 3 of 8 gives 37, and an empty whole gives 0. The
// 64-bit product keeps part * 100 from overflowing for 32-bit counts.
uint32_t share(uint64_t part, uint64_t whole) {
  return whole ? uint32_t(std::min<uint64_t>(part * 100 / whole, 100)) : 0;
}

class fatui : public fat_openui {
 public:
  bool initparams_dlg(TUIObjectCtrl* owner, fat_initparams& p, uint32_t devss) override {
    return fat_initparams_dlg(owner, p, devss);
  }
  bool fattables_dlg(TUIObjectCtrl* owner, fat_tablesdlg& d) override {
    return fat_fattables_dlg(owner, d);
  }
  int32_t request(TUIObjectCtrl* owner, uint16_t msg, const FmtArgs* args, bool ask,
                  uint16_t options, int32_t count, bool scanoffer, bool preselectsecond) override {
    // An option box is requested when the caller has its own list or a scan may be offered.
    // Without a list the two default choices stand in, and only then does the preselection of the
    // second one count.
    return DlgParamsCheckRequest(
        owner, TextArg::id(msg), TMsgArg(args), ask, options || scanoffer,
        TListStr::id(options ? options : uint16_t(kFatStrDetectOrContinue)), count ? count : 2,
        ask ? kBoxOk | kBoxCancel : kBoxOk, !options && preselectsecond,
        TextArg::id(kFatStrContinueAnyway));
  }
  int32_t reconstrdlg(TUIObjectCtrl* owner, const fat_reconstroffer& offer) override {
    return fat_reconstrdlg(owner, offer);
  }
};

}  // namespace

bool fat_initparams_dlg(TUIObjectCtrl* owner, fat_initparams& p, uint32_t devss) {
  bool inbytes = false;
  const int64_t start = fat_dlg_startvalue(p.volstart, devss, inbytes);
  dlgrecord r;
  const size_t at_fs = r.put(uint32_t(std::min<uint8_t>(p.fattype, kExFat)));
  // The edit field holds 16 bits, so a larger value is capped; a plain cast would turn 65536 into
  // 0.
  const size_t at_bps = r.put(uint16_t(std::min<uint32_t>(p.bps, UINT16_MAX)));
  const size_t at_spc = r.put(uint16_t(std::min<uint32_t>(p.spc, UINT16_MAX)));
  const size_t at_root = r.put(p.rootentries);
  const size_t at_total = r.put(p.totalsectors);
  const size_t at_first = r.put(p.firstdatasector);
  const size_t at_rootc = r.put(p.rootcluster);
  const size_t at_start = r.put(start);
  const size_t at_unit = r.put(uint32_t(inbytes ? 1 : 0));
  const size_t at_fats = r.put(std::min<uint32_t>(p.fatchoice, kFatUseAuto));
  const size_t at_res = r.put(p.reserved);
  const size_t at_nfats = r.put(p.nfats);
  const size_t at_spf = r.put(p.spf);

  // The two page entries have no value in the record; the other 13 match the 13 put calls above
  // one for one. A field added or moved here needs the same change there.
  TInputField f[15];
  f[0].type = ifPage;
  f[0].label = TextArg::id(kFatStrMain);
  f[1].label = TextArg::id(kFatStrFileSystem);
  f[1].type = ifList;
  f[1].items = TListStr::text(u"FAT12\tFAT16\tFAT32\texFAT");
  typed(f[2], TextArg(u"Sector Size, Sec per Clust:"), u"%hu", 2);
  typed(f[3], kLabelContinue, u"%hu", 2);
  typed(f[4], TextArg(u"Root Dir Entries:"), u"%hu", 2);
  typed(f[5], TextArg(u"Total Sectors:"), u"%I", 8);
  typed(f[6], TextArg(u"First Data Sector:"), u"%u", 4);
  typed(f[7], TextArg(u"Root Cluster:"), u"%u", 4);
  typed(f[8], TextArg(u"Start offset:"), u"%I", 8);
  f[9].label = kLabelContinue;
  f[9].type = ifList;
  f[9].items = TListStr::text(u"LBA\tbytes");
  f[10].type = ifPage;
  f[10].label = TextArg(u"Tables");
  f[11].label = TextArg::id(kFatStrFatTables);
  f[11].type = ifList;
  f[11].items = TListStr::id(kFatStrFatChoices);
  typed(f[12], TextArg(u"Reserved Sectors:"), u"%u", 4);
  typed(f[13], TextArg(u"Number of FATs:"), u"%hu", 2);
  typed(f[14], TextArg(u"Sectors per FAT:"), u"%u", 4);

  const std::u16string title = u"FAT/exFAT - " + text(kFatStrOpenVolume);
  if (_InputBoxArrEx(owner, 0, TextArg(title.c_str()), kBoxOk | kBoxCancel, f, 15,
                     r.bytes.data()) != cmOK)
    return false;
  p.fattype = uint8_t(std::min<uint32_t>(r.get<uint32_t>(at_fs), kExFat));
  p.bps = r.get<uint16_t>(at_bps);
  p.spc = r.get<uint16_t>(at_spc);
  p.rootentries = r.get<uint16_t>(at_root);
  p.totalsectors = r.get<int64_t>(at_total);
  p.firstdatasector = r.get<uint32_t>(at_first);
  p.rootcluster = r.get<uint32_t>(at_rootc);
  // The number is taken in the unit selected at OK, not the one first shown: 63 as LBA with
  // 512-byte sectors means byte 32256.
  p.volstart = fat_dlg_startbytes(r.get<int64_t>(at_start), r.get<uint32_t>(at_unit) == 1, devss);
  p.fatchoice = std::min<uint32_t>(r.get<uint32_t>(at_fats), kFatUseAuto);
  p.reserved = r.get<uint32_t>(at_res);
  p.nfats = r.get<uint16_t>(at_nfats);
  p.spf = r.get<uint32_t>(at_spf);
  return true;
}

std::u16string fat_copyline(uint32_t copy, const fat_testresult& t, uint32_t fatsize) {
  const uint32_t* w = t.words;
  // An end at or before the start counts as an empty run, which avoids an unsigned wrap and makes
  // its percentage 0.
  const uint64_t run = w[kFtRunEnd] > w[kFtRunStart] ? w[kFtRunEnd] - w[kFtRunStart] : 0;
  const uint64_t runok = run > w[kFtRunBad] ? run - w[kFtRunBad] : 0;
  const uint32_t good = share(w[kFtGood], fatsize), bad = share(w[kFtBad], fatsize),
                 empty = share(w[kFtEmpty], fatsize);
  FmtArgs a;
  // The order of the arguments must match the placeholders of the string; the copy number is shown
  // from 1.
  a.l(copy + 1).l(w[kFtRunStart]).l(w[kFtRunEnd]).l(share(runok, run)).l(good).l(bad).l(empty);
  // What the three shares leave over, including what their rounding dropped: 70, 5 and 20 leave 5.
  // Each share is capped separately, so their sum can pass 100 and the result is held at 0.
  a.l(uint32_t(std::max<int32_t>(100 - int32_t(good + bad + empty), 0)));
  std::vector<char16_t> buf(256, 0);
  DlgFormatStrW(buf.data(), TextArg::id(kStrFatCopyLine), &a, int(buf.size()) - 1);
  return buf.data();
}

bool fat_fattables_dlg(TUIObjectCtrl* owner, fat_tablesdlg& d) {
  // The results array has two entries, so a larger count must not reach the loop.
  const uint32_t copies = std::min<uint32_t>(d.copies, 2);
  std::u16string lines;
  // The tab ends each copy's line, so the "do not use" text added last gets the index equal to
  // copies, which is how d.choice encodes it.
  for (uint32_t k = 0; k < copies; k++) lines += fat_copyline(k, d.results[k], d.fatsize) + u"\t";
  lines += text(kStrNoFatTables);
  const std::u16string check = text(kStrCheckBadSectors);
  FmtArgs size;
  size.l(d.fatsize);
  TInputField f[3];
  f[0].label = TextArg::id(kStrFatTableSize);
  // Only the address is stored, so size must live until the box has closed.
  f[0].labelargs = &size;
  f[1].label = kLabelNewRow;
  f[1].type = ifOptions;
  f[1].items = TListStr::text(lines.c_str());
  f[1].count = int32_t(copies + 1);
  f[2].label = kLabelNewRow;
  f[2].type = ifOptions;
  f[2].fieldflags = kClusterCheck;
  f[2].items = TListStr::text(check.c_str());
  f[2].count = 1;
  if (!d.checkenabled) f[2].enablemask = kDisableAll;
  dlgrecord r;
  // A choice beyond the copies becomes "do not use"; the same limit is applied to the answer.
  const size_t at_choice = r.put(std::min(d.choice, copies));
  const size_t at_check = r.put(uint32_t(d.check ? 1 : 0));
  if (_InputBoxArrEx(owner, 0, TextArg::id(kStrFatTablesTitle), kBoxOk | kBoxCancel, f, 3,
                     r.bytes.data()) != cmOK)
    return false;
  d.choice = std::min(r.get<uint32_t>(at_choice), copies);
  d.check = r.get<uint32_t>(at_check) != 0;
  return true;
}

void fat_ui_install(bool on) {
  // Static because the engine is handed its address and calls it long after this function returns.
  // Switching off passes null, which brings back the engine's state without dialogs.
  static fatui ui;
  fatopenui_install(on ? &ui : nullptr);
}

}  // namespace vorn
