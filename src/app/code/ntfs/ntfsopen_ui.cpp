// The NTFS volume parameters dialog and the messages of the parameter checks.
#include "ntfs/ntfsopen_ui.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/dlgstr.h"
#include "ntfs/ntfsmktree_ui.h"
#include "ntfs/ntfsmkreq_ui.h"
#include "ntfs/ntfswriteproc_ui.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_base.h"
#include "uwforms/twindows_queue.h"

namespace vorn {
namespace {

// Puts the questions of the NTFS parameter checks on screen. ntfs_ui_install registers one static
// ntfsui with the engine, whose checks then reach the dialogs through its virtual methods. The
// parameters dialog copies the block's values into a packed byte record, has _InputBoxArrEx edit
// that record, and copies the values back only after OK, so cancelling leaves the block as it was.
// The field descriptions carry no offsets, so the put calls must keep the order and sizes of the
// fields.
constexpr int32_t kPathChars = int32_t(kNtfsMftPathUnits) - 1;
constexpr int32_t kGotoRecordDigits = 10;

// The parts of the dialog's record, in the order of the fields.
struct dlgrecord {
  std::vector<uint8_t> bytes;
  template <class T>
  size_t put(const T& v) {
    // The offset is returned rather than a pointer, because a later put may move the vector's
    // storage.
    const size_t at = bytes.size();
    bytes.resize(at + sizeof v);
    std::memcpy(bytes.data() + at, &v, sizeof v);
    return at;
  }
  template <class T>
  T get(size_t at) const {
    T v;
    // Values are packed without padding and may lie unaligned, hence memcpy instead of a cast.
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
  }
};

std::u16string text(uint16_t id) {
  uint8_t isw = 0;
  const char16_t* t = _dlgtostrW(TextArg::id(id), &isw);
  return t ? t : u"";
}

class ntfsui : public ntfs_openui {
 public:
  bool initparams_dlg(TUIObjectCtrl* owner, initparams& p, uint32_t devss) override {
    return ntfs_initparams_dlg(owner, p, devss);
  }
  int32_t request(TUIObjectCtrl* owner, uint16_t msg, const FmtArgs* args, bool ask,
                  uint16_t options, int32_t count, bool scanrange) override {
    // scanrange alone is enough to offer choices: with options 0 the list falls back to
    // kStrDetectOrContinue, and a count of 0 becomes 2, the number of entries in that list.
    return DlgParamsCheckRequest(
        owner, TextArg::id(msg), TMsgArg(args), ask, options || scanrange,
        TListStr::id(options ? options : uint16_t(kStrDetectOrContinue)), count ? count : 2,
        kBoxOk | kBoxCancel, false, TextArg::id(kStrContinueAnyway));
  }
  bool gotorecord(TUIObjectCtrl* owner, uint32_t maxrec, uint32_t& value) override {
    FmtArgs a;
    a.l(maxrec);
    // The box edits a copy, so cancelling leaves the caller's number unchanged.
    uint32_t v = value;
    if (!_InputBox(owner, TextArg::id(kStrGotoRecordTitle), TextArg::id(kStrGotoRecordAsk), &a,
                   u"%l", kGotoRecordDigits, 4, &v))
      return false;
    value = v;
    return true;
  }
};

}  // namespace

bool ntfs_initparams_dlg(TUIObjectCtrl* owner, initparams& p, uint32_t devss) {
  bool inbytes;
  // With 512-byte sectors a start of 1048576 appears as 2048 sectors, while 1048577 stays in
  // bytes.
  const int64_t start = ntfs_dlg_startvalue(p.volstart, devss, inbytes);
  std::u16string path(kNtfsMftPathUnits + 1, u'\0');
  std::u16string_view given(p.mftpath, WideStrLen(p.mftpath, kPathChars));
  std::copy(given.begin(), given.end(), path.begin());

  dlgrecord r;
  const size_t at_ss = r.put(p.sectorsize), at_cs = r.put(p.clustersize);
  const size_t at_rec = r.put(p.mftrecsize), at_idx = r.put(p.indxrecsize);
  const size_t at_mft = r.put(p.mftcluster), at_mirr = r.put(p.mirrcluster);
  // The record holds the address of the text, not the text itself, so path must not be resized or
  // destroyed before the box returns.
  r.put(path.data());
  const size_t at_total = r.put(p.totalsectors), at_start = r.put(start);
  // Index into the list of the last field: 0 is sectors, 1 is bytes.
  const size_t at_unit = r.put(int32_t(inbytes ? 1 : 0));

  TInputField f[10];
  f[0].label = TextArg(u"Sector Size, Cluster Size:");
  f[0].format = TInputFormat(u"%l");
  f[0].datasize = 4;
  f[1].label = kLabelContinue;
  f[1].format = TInputFormat(u"%l");
  f[1].datasize = 4;
  f[2].label = TextArg(u"Bytes per MFT, per Index:");
  f[2].format = TInputFormat(u"%l");
  f[2].datasize = 4;
  f[3].label = kLabelContinue;
  f[3].format = TInputFormat(u"%l");
  f[3].datasize = 4;
  f[4].label = TextArg(u"MFT, MFTMirr Cluster (or 0):");
  f[4].format = TInputFormat(u"%I");
  f[4].datasize = 8;
  f[5].label = kLabelContinue;
  f[5].format = TInputFormat(u"%I");
  f[5].datasize = 8;
  f[6].label = TextArg(u"MFT External File:");
  f[6].type = ifOpenFile;
  f[6].length = kPathChars;
  f[7].label = TextArg(u"Total Sectors Number:");
  f[7].format = TInputFormat(u"%I");
  f[7].datasize = 8;
  f[8].label = TextArg(u"Start Offset:");
  f[8].format = TInputFormat(u"%I");
  f[8].datasize = 8;
  f[9].label = kLabelContinue;
  f[9].type = ifList;
  f[9].items = TListStr::text(u"sectors\tbytes");

  const std::u16string title = u"NTFS - " + text(kStrOpenVolume);
  if (_InputBoxArrEx(owner, 0, TextArg(title.c_str()), kBoxOk | kBoxCancel, f, 10,
                     r.bytes.data()) != cmOK)
    return false;
  p.sectorsize = r.get<uint32_t>(at_ss);
  p.clustersize = r.get<uint32_t>(at_cs);
  p.mftrecsize = r.get<uint32_t>(at_rec);
  p.indxrecsize = r.get<uint32_t>(at_idx);
  p.mftcluster = r.get<int64_t>(at_mft);
  p.mirrcluster = r.get<int64_t>(at_mirr);
  p.totalsectors = r.get<int64_t>(at_total);
  // Uses the unit chosen in the box, which may differ from the one it opened with.
  p.volstart = ntfs_dlg_startbytes(r.get<int64_t>(at_start), r.get<int32_t>(at_unit) == 1, devss);
  // Clears the whole array, since operator== of initparams also compares the units after the
  // terminator.
  std::fill(std::begin(p.mftpath), std::end(p.mftpath), u'\0');
  for (int32_t i = 0; i < kPathChars && path[size_t(i)]; i++) p.mftpath[i] = path[size_t(i)];
  // A named file replaces both copies on the volume; an empty path leaves the source as it was.
  if (p.mftpath[0]) p.mftsource = kMftSourceNone;
  return true;
}

void ntfs_ui_install() {
  // Static, because the engine keeps the pointer after this function returns.
  static ntfsui ui;
  ntfsopenui_install(&ui);
  ntfs_mktree_ui_install();
  ntfs_mkreq_ui_install();
  ntfs_writeproc_ui_install();
}

}  // namespace vorn
