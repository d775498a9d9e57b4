// The dialogs of the volume services: the cluster map's options and its report, the choices of
// a tree reconstruction and the raw-results filter. Each shows the engine's dialog record and
// writes the user's choices back into it.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/dlgstr.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tviews_ctrls.h"
#include "volumes/dlgrec_ui.h"
#include "volumes/tvolservman.h"
#include "volumes/volserv_ui.h"

namespace vorn {
namespace {

// Shows four boxes, each built from an array of TInputField and a flat byte buffer that holds the
// fields' values. part() packs the caller's record into the buffer, _InputBoxArrEx runs the box on
// it, and after an accepted box readpart() walks it with a running offset to refill the record.
// Packing order, field order and reading order must therefore agree. A cancelled box leaves the
// choices in the record alone. Callbacks find their state through rawdlg, or through callbackdata
// and g_reconstrbar.
constexpr uint16_t kStrMapTitle = 1658;       // "Build Cluster Map"
constexpr uint16_t kStrMain = 3140, kStrAdditional = 3141;
constexpr uint16_t kStrCategories = 1690;     // "File Categories:"
constexpr uint16_t kStrMarkedOnly = 1710, kStrStructures = 1617, kStrStreams = 1618,
                   kStrUseReconstruction = 1619;
constexpr uint16_t kStrReportTitle = 1662;    // "Cluster Map Report"
constexpr uint16_t kStrSaveTo = 3574, kStrOptions = 3575, kStrPaths = 3576;
constexpr uint16_t kStrListClusters = 1663, kStrMarkedFiles = 1664, kStrFilesOnly = 1665,
                   kStrInBytes = 1666;
constexpr uint16_t kStrRangesOnly = 3585;
constexpr uint16_t kStrReconstrTitle = 2143;
constexpr uint16_t kStrChoices[4] = {2170, 2171, 2172, 2176};
constexpr uint16_t kStrBlocksButton = 2489;
constexpr uint16_t kStrRawTitle = 3631, kStrRawModes = 3632, kStrRawNote = 3635,
                   kStrRawCustom = 3634, kStrAligned = 3636, kStrMinCluster = 3637,
                   kStrMaxCluster = 3638, kStrExclude = 3639, kStrTruncate = 3640;
// Categories of the map: normal, removed, found, found removed, then the five raw classes.
constexpr uint16_t kStrCategoryNames[9] = {3400, 3401, 3402, 3403, 3410, 3411, 3412, 3413, 3414};
constexpr uint32_t kClusterChecks = kClusterCheck;
// Limits both the length of the path field and the copy back into rec.path, so the two must stay
// the same.
constexpr int kReportPathMax = 254;

std::u16string str(uint16_t id) {
  uint8_t isw = 0;
  const char16_t* s = _dlgtostrW(TextArg::id(id), &isw);
  return s ? s : u"";
}

// An item list text: items separated by tabs, ended by an empty item (so that a single item
// reads as a list too).
std::u16string listtext(std::u16string s) {
  // c_str() puts its own zero after this one, so the reader meets two in a row: "A" is passed on
  // as A, 0, 0.
  s += u'\0';
  return s;
}

std::u16string items(std::initializer_list<uint16_t> ids) {
  std::u16string s;
  for (uint16_t id : ids) {
    if (!s.empty()) s += u'\t';
    s += str(id);
  }
  return listtext(s);
}

using dlgrec::part;
using dlgrec::readpart;

// A field on a row of its own: a group of check boxes (or radio buttons) over the items, the
// enabled ones in a mask (0: all).
constexpr uint32_t kAllEnabled = 0xFFFFFFFFu;
// With kClusterChecks the value is a bit mask with item 0 in bit 0; with flags 0 it is the index
// of the chosen radio button. An enabled mask of 0x3 is stored as 0x80000003 and one of 0 as
// 0x80000000; kAllEnabled leaves the field's mask untouched.
void group(TInputField& f, TListStr items, uint32_t flags, uint32_t enabled = kAllEnabled,
           int32_t count = 0) {
  f.label = kLabelNewRow;
  f.type = ifOptions;
  f.fieldflags = flags;
  f.items = items;
  f.count = count;
  // The builder reads a mask of 0 as all items: a bit above the items keeps an empty mask empty.
  if (enabled != kAllEnabled) f.enablemask = enabled | 0x80000000u;
}

// A tab page.
void page(TInputField& f, uint16_t title) {
  // A page carries no value, so callers add no part() for it.
  f.type = ifPage;
  f.label = TextArg::id(title);
}

// Map categories (link-mask bits 0-3, 7-11) and the check boxes (bits 0-8).
uint32_t categoriestoboxes(uint32_t mask) { return (mask & 0xF) | ((mask >> 3) & 0x1F0); }
// Inverse of categoriestoboxes: boxes 4-8 move up three places to bits 7-11. Boxes 0x11 give 0x1 |
// 0x80 = 0x81, and 0x81 gives 0x11 again. Mask bits 4-6 have no box and are lost on the way
// through the dialog.
uint32_t boxestocategories(uint32_t boxes) { return (boxes & 0xF) | ((boxes & 0x1F0) << 3); }

// The raw filter dialog's fields: the custom values are enabled in the custom mode only, and
// the minimum-results mode shows its preset.
struct rawfilterstate {
  TVolServManager* manager = nullptr;
  TInputField* fields = nullptr;
};
// Filled just before the box runs and cleared right after it; while fields is null the callback
// does nothing. There is one instance, so one such box at a time.
rawfilterstate rawdlg;

void rawfiltercallback(TDialog*, TQueueEvent& ev) {
  if (ev.kind != evCommand || (ev.id != cmItemChanged && ev.id != cmDialogShown) || !rawdlg.fields)
    return;
  auto* modes = dynamic_cast<TCluster*>(rawdlg.fields[1].view);
  if (!modes) return;
  const uint32_t mode = modes->getlvalue();
  // Changes of other controls are ignored. The shown event passes, so the enabled state is right
  // before the user touches anything.
  if (ev.id == cmItemChanged && ev.info != reinterpret_cast<intptr_t>(modes)) return;
  // Mode 1 overwrites fields 4 to 7 with the manager's preset; modes 0 and 2 keep what they hold.
  if (mode == 1) {
    rawfilter preset;
    rawdlg.manager->RawFilterDefault(preset);
    if (auto* c = dynamic_cast<TCluster*>(rawdlg.fields[4].view)) c->setlvalue(preset.aligned);
    if (auto* v = rawdlg.fields[5].view) v->setint64(preset.mincluster);
    if (auto* v = rawdlg.fields[6].view) v->setint64(preset.maxcluster);
    if (auto* c = dynamic_cast<TCluster*>(rawdlg.fields[7].view))
      c->setlvalue((preset.exclude ? 1u : 0u) | (preset.truncate ? 2u : 0u));
  }
  // These indexes are the positions in the array f of rawfilterdlg; moving a field there means
  // changing them here.
  for (int i : {4, 5, 6, 7})
    if (TView* v = rawdlg.fields[i].view) v->Enable(mode == 2);
}

}  // namespace

bool tvolservui::linkvolumedlg(TWindow* parent, tvollinkmanager&, linkvolumedlgrec& rec) {
  std::u16string categories;
  // The position in this table is the box number: entries 0-3 stand for mask bits 0-3, entries 4-8
  // for bits 7-11.
  for (uint16_t id : kStrCategoryNames) {
    if (!categories.empty()) categories += u'\t';
    categories += str(id);
  }
  categories = listtext(categories);
  const std::u16string options =
      items({kStrMarkedOnly, kStrStructures, kStrStreams, kStrUseReconstruction});
  TInputField f[6];
  f[0].label = TextArg::id(rec.textid);
  page(f[1], kStrMain);
  f[2].label = TextArg::id(kStrCategories);
  group(f[3], TListStr::text(categories.c_str()), kClusterChecks,
        categoriestoboxes(rec.classoffer));
  page(f[4], kStrAdditional);
  // The enable mask, the packed value and the reading below share one bit order, which is the
  // order of the texts in options.
  group(f[5], TListStr::text(options.c_str()), kClusterChecks,
        (rec.markedenabled ? 1u : 0u) | (rec.structenabled ? 2u : 0u) |
            (rec.streamsenabled ? 4u : 0u) | (rec.reconenabled ? 8u : 0u));
  std::vector<uint8_t> data;
  part(data, categoriestoboxes(rec.classes));
  part(data, uint32_t((rec.markedonly ? 1 : 0) | (rec.structures ? 2 : 0) | (rec.streams ? 4 : 0) |
                      (rec.reconstruction ? 8 : 0)));
  const int32_t r = _InputBoxArrEx(parent, 0, TextArg::id(kStrMapTitle), 0, f, 6, data.data());
  if (r != kDlgOk) return false;
  size_t at = 0;
  rec.classes = boxestocategories(readpart<uint32_t>(data, at));
  const uint32_t o = readpart<uint32_t>(data, at);
  rec.markedonly = o & 1;
  rec.structures = (o >> 1) & 1;
  rec.streams = (o >> 2) & 1;
  rec.reconstruction = (o >> 3) & 1;
  return true;
}

bool tvolservui::cmapreportdlg(TWindow* parent, tvollinkmanager&, cmapreportdlgrec& rec) {
  const std::u16string first =
      str(kStrListClusters) + u" " + str(rec.markedvariant ? kStrMarkedFiles : kStrFilesOnly);
  const std::u16string options =
      listtext(first + u"\t" + str(kStrPaths) + u"\t" + str(kStrInBytes));
  std::u16string ranges = str(kStrRangesOnly);
  // The number of ranges is added to the note, as in " (12)"; without ranges the bare text stays.
  if (rec.ranges && !rec.ranges->empty()) {
    char16_t n[32];
    FmtArgs a;
    a.l(int32_t(rec.ranges->size()));
    FormatStrW(n, u" (%l)", &a, 31);
    ranges += n;
  }
  std::u16string path(rec.path);
  // The buffer receives the address of this string, not its characters, so it is widened first to
  // give the box room to write. Resizing it after part() could move the storage and leave a
  // dangling pointer in data.
  path.resize(kInputPathMax + 1);
  TInputField f[4];
  f[0].label = TextArg::id(kStrSaveTo);
  f[0].type = ifSaveFile;
  f[0].length = kReportPathMax;
  f[1].label = TextArg::id(kStrOptions);
  group(f[2], TListStr::text(options.c_str()), kClusterChecks);
  f[3].label = TextArg(ranges.c_str());
  std::vector<uint8_t> data;
  part(data, path.data());
  part(data, uint32_t((rec.filesonly ? 1 : 0) | (rec.paths ? 2 : 0) | (rec.inbytes ? 4 : 0)));
  const int32_t r = _InputBoxArrEx(parent, 0, TextArg::id(kStrReportTitle), 0, f, 4, data.data());
  if (r != kDlgOk) return false;
  // Steps over the path pointer, which comes first in the buffer; the text itself is already in
  // path.
  size_t at = sizeof(char16_t*);
  const uint32_t o = readpart<uint32_t>(data, at);
  rec.filesonly = o & 1;
  rec.paths = (o >> 1) & 1;
  rec.inbytes = (o >> 2) & 1;
  // c_str() ends at the first zero, which drops the padding added by the resize.
  cstrW(rec.path, path.c_str(), kReportPathMax);
  rec.filehandle = f[0].filehandle;
  return true;
}

namespace {

reconstrbarhandler g_reconstrbar = nullptr;

// The box's events go to the bar's handler with the record the box keeps.
void reconstrcallback(TDialog* d, TQueueEvent& ev) {
  // callbackdata holds the record's address, put there by reconstrdlg; the record belongs to that
  // function's caller and outlives the box.
  auto* box = dynamic_cast<TInputBoxDlg*>(d);
  auto* rec = box ? reinterpret_cast<reconstrdlgrec*>(box->callbackdata) : nullptr;
  if (rec && g_reconstrbar) g_reconstrbar(d, ev, *rec);
}

}  // namespace

// A box that is already open without a handler gets no events from a new one, because reconstrdlg
// hooks the callback while it builds the fields.
void volman_setreconstrbar(reconstrbarhandler handler) { g_reconstrbar = handler; }

// Returns kDlgOk, kDlgBlocksButton or kDlgCancel; the first two both write the choices back.
// Optional parts are appended through n, and at most seven of the eight fields are used.
int32_t tvolservui::reconstrdlg(TWindow* parent, reconstrdlgrec& rec) {
  std::u16string choices;
  // The first four choices have their own texts, later ones show rec.scantext: with five choices,
  // index 4 is the scan text.
  for (int32_t i = 0; i < rec.choices; i++) {
    if (i) choices += u'\t';
    choices += str(i < 4 ? kStrChoices[i] : rec.scantext);
  }
  choices = listtext(choices);
  TInputField f[8];
  int32_t n = 0;
  page(f[n++], kStrMain);
  rec.groupfield = n;
  group(f[n++], TListStr::text(choices.c_str()), 0, rec.enablemask);
  rec.barfield = -1;
  std::fill(std::begin(rec.barviews), std::end(rec.barviews), nullptr);
  if (g_reconstrbar) {
    f[0].callback = reconstrcallback;
    f[0].callbackdata = reinterpret_cast<intptr_t>(&rec);
    // The bar needs a handler as well as rec.bar; otherwise barfield stays -1. Its custom field
    // adds nothing to the data.
    if (rec.bar) {
      rec.barfield = n;
      f[n].label = kLabelNewRow;
      f[n].type = ifCustom;
      f[n++].width = 40;
    }
  }
  std::vector<uint8_t> data;
  part(data, uint32_t(rec.choice < 0 ? 0xFFFFFFFFu : uint32_t(rec.choice)));
  // A value is packed only together with its field. The readpart calls at the end repeat the same
  // conditions; if they differed, later values would be read from the wrong offset.
  if (rec.mainoptcount > 0) {
    group(f[n++], rec.mainopts, kClusterChecks, kAllEnabled, rec.mainoptcount);
    part(data, rec.mainvalues);
  }
  if (rec.addoptcount > 0) {
    page(f[n++], kStrAdditional);
    group(f[n++], rec.addopts, kClusterChecks, kAllEnabled, rec.addoptcount);
    part(data, rec.addvalues);
  }
  if (rec.button) {
    f[n].label = kLabelNewRow;
    f[n].type = ifButton;
    f[n].text = TextArg::id(kStrBlocksButton);
    f[n++].command = kDlgBlocksButton;
  }
  const int32_t r =
      _InputBoxArrEx(parent, 0, TextArg::id(kStrReconstrTitle), 0, f, n, data.data());
  // The views are gone with the box, so the pointers to them must not stay in the record.
  std::fill(std::begin(rec.barviews), std::end(rec.barviews), nullptr);
  if (r != kDlgOk && r != kDlgBlocksButton) return kDlgCancel;
  size_t at = 0;
  const uint32_t choice = readpart<uint32_t>(data, at);
  rec.choice = choice == 0xFFFFFFFFu ? -1 : int32_t(choice);
  if (rec.mainoptcount > 0) rec.mainvalues = readpart<uint32_t>(data, at);
  if (rec.addoptcount > 0) rec.addvalues = readpart<uint32_t>(data, at);
  return r;
}

bool tvolservui::rawfilterdlg(TWindow* parent, TVolServManager& manager, rawfilter& filter) {
  const std::u16string modes = items({kStrRawModes, uint16_t(kStrRawModes + 1), kStrRawCustom});
  const std::u16string aligned = listtext(str(kStrAligned));
  const std::u16string used = items({kStrExclude, kStrTruncate});
  TInputField f[8];
  page(f[0], kStrMain);
  f[0].callback = rawfiltercallback;
  group(f[1], TListStr::text(modes.c_str()), 0);
  f[2].label = kLabelNewRow;
  f[2].type = ifStatic;
  f[2].text = TextArg::id(kStrRawNote);
  page(f[3], kStrRawCustom);
  group(f[4], TListStr::text(aligned.c_str()), kClusterChecks);
  f[5].label = TextArg::id(kStrMinCluster);
  f[5].type = ifNumber;
  // Eight bytes, matching the int64_t that is read back for both cluster numbers.
  f[5].datasize = 8;
  f[6].label = TextArg::id(kStrMaxCluster);
  f[6].type = ifNumber;
  f[6].datasize = 8;
  group(f[7], TListStr::text(used.c_str()), kClusterChecks);
  std::vector<uint8_t> data;
  part(data, uint32_t(filter.mode));
  part(data, uint32_t(filter.aligned ? 1 : 0));
  part(data, filter.mincluster);
  part(data, filter.maxcluster);
  part(data, uint32_t((filter.exclude ? 1 : 0) | (filter.truncate ? 2 : 0)));
  // The callback gets no pointer to f or the manager, so they are lent to it here; f is local,
  // hence the reset straight after the box.
  rawdlg = {&manager, f};
  const int32_t r = _InputBoxArrEx(parent, 0, TextArg::id(kStrRawTitle), 0, f, 8, data.data());
  rawdlg = {};
  if (r != kDlgOk) return false;
  size_t at = 0;
  filter.mode = uint8_t(readpart<uint32_t>(data, at));
  filter.aligned = readpart<uint32_t>(data, at) & 1;
  filter.mincluster = readpart<int64_t>(data, at);
  filter.maxcluster = readpart<int64_t>(data, at);
  const uint32_t u = readpart<uint32_t>(data, at);
  filter.exclude = u & 1;
  filter.truncate = (u >> 1) & 1;
  return true;
}

}  // namespace vorn
