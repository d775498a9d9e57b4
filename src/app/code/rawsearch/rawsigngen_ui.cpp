// "Auto detect...": the directory box, the progress of the walk and the messages of a detection.
#include "rawsearch/rawsigngen_ui.h"

#include <algorithm>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_queue.h"

namespace vorn {

namespace {

// Gathers samples over one or more directory boxes, then runs detection on them and reports the
// outcome. raw_signgenerate owns the one signgen_set that all walks add to, and loops until the
// user picks detection, cancels, or the set is full. signgen_detect writes the rows itself. The
// kSgCovered flags it leaves in the set then decide which paths the closing message lists.
constexpr uint16_t kStrExperimental = 3802, kStrSpecifyDir = 3601, kStrExtensions = 3364,
                   kStrSourceDir = 3566, kStrSubdirs = 3567, kStrAsk = 3600, kStrDetect = 3602,
                   kStrAdd = 3603, kStrLoaded = 3604, kStrNoSignature = 3605,
                   kStrOnlySome = 3606, kStrCancel = 1305;
constexpr int32_t kDirMax = 991;
constexpr size_t kUncoveredListMax = 8192;

// The directory box: the extension text and a directory; false when not confirmed.
bool adddir(TUIEventTarget* owner, std::u16string& ext, signgen_set& set) {
  std::u16string extbuf = ext;
  // The box edits this buffer through a raw pointer, so it needs room for 63 characters plus the
  // terminator. The caller's text stays unchanged until the box is confirmed.
  extbuf.resize(size_t(kSignGenExtMax) + 1);
  std::u16string dir(size_t(kInputPathMax) + 1, u'\0');
  TInputField f[5];
  f[0].label = TextArg::id(kStrExperimental);
  f[1].label = TextArg::id(kStrSpecifyDir);
  f[2].label = TextArg::id(kStrExtensions);
  f[2].format = TInputFormat::text();
  f[2].length = kSignGenExtMax;
  f[3].label = TextArg::id(kStrSourceDir);
  f[3].type = ifFolder;
  f[3].length = kDirMax;
  f[4].label = kLabelNewRow;
  f[4].type = ifOptions;
  f[4].datasize = 4;
  f[4].fieldflags = 1;
  f[4].items = TListStr::id(kStrSubdirs);
  f[4].count = 1;
  // The members follow the order of the fields that carry data, f[2], f[3] and f[4]; the first two
  // fields are labels only. The last member must stay 4 bytes wide to match f[4].datasize.
  struct {
    char16_t* ext;
    char16_t* dir;
    uint32_t subdirs;
  } record{extbuf.data(), dir.data(), 1};
  if (_InputBoxArrEx(owner, 0, TextArg(), 0, f, 5, &record) != cmOK) return false;
  ext.assign(extbuf.c_str());
  const std::u16string masks = signgen_tidyext(ext);
  const std::u16string path(dir.c_str());
  // An empty directory means the current one, and is walked without subdirectories whatever the
  // option says.
  signgen_adddir(set, path.empty() ? std::filesystem::path(".") : std::filesystem::path(path),
                 masks, !path.empty() && (record.subdirs & 1), nullptr);
  return true;
}

void message(TUIEventTarget* owner, uint16_t id, const FmtArgs* args, const std::u16string& extra,
             uint32_t flags) {
  MessageBoxEx(owner, TextArg(), TextArg::id(id), TMsgArg(args),
               extra.empty() ? TextArg() : TextArg(extra.c_str()), flags, TListStr());
}

}  // namespace

bool raw_signgenerate(TUIEventTarget* owner, std::u16string& ext, std::vector<editsignrow>& rows) {
  signgen_set set;
  for (;;) {
    // Leaving the box with samples already loaded only returns to the count message, so earlier
    // directories are kept.
    if (!adddir(owner, ext, set) && set.samples.empty()) return false;
    if (set.full()) break;
    FmtArgs a;
    a.l(int32_t(set.samples.size()));
    a.l(kSignGenSamplesMax);
    // "Detect", "Add..." and "&Cancel" in place of Yes, No and Cancel.
    const std::u16string captions = std::u16string(loadstrW(kStrDetect)) + u'\0' +
                              loadstrW(kStrAdd) + u'\0' + loadstrW(kStrCancel) + u'\0';
    // Each caption ends in a null and c_str() adds one more, which closes the list.
    const int32_t r = MessageBoxEx(owner, TextArg(), TextArg::id(kStrLoaded), TMsgArg(a), TextArg(),
                                   kMsgYes | kMsgNo | kMsgCancel, TListStr::text(captions.c_str()));
    if (r == cmYes) break;
    if (r != cmNo) return false;
  }
  const signgen_result res = signgen_detect(set, rows, [&](int32_t maxc, int32_t uncovered) {
    FmtArgs a;
    a.l(maxc);
    a.l(uncovered);
    return _MessageBox(owner, TextArg::id(kStrAsk), TMsgArg(a), kMsgYes | kMsgNo | 3) == cmYes;
  });
  // Detection empties the rows only when it writes its first one, so here the editor still has its
  // old rows.
  if (res.produced == 0) {
    message(owner, kStrNoSignature, nullptr, u"", kMsgOk | 4);
    return false;
  }
  if (res.uncovered > 0) {
    std::u16string list;
    for (const signgen_sample& s : set.samples) {
      if (s.flags & kSgCovered) continue;
      // Paths are at most 254 characters, so an entry started at 8191 can reach 8447; the cut
      // after the loop brings that back to 8192.
      if (list.size() >= kUncoveredListMax) break;
      if (!list.empty()) list += u"; ";
      list += s.path;
    }
    if (list.size() > kUncoveredListMax) list.resize(kUncoveredListMax);
    FmtArgs a;
    a.l(int32_t(set.samples.size()) - res.uncovered);
    a.l(int32_t(set.samples.size()));
    message(owner, kStrOnlySome, &a, list, kMsgOk | 4);
  }
  return true;
}

}  // namespace vorn
