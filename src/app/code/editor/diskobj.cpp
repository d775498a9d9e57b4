// The viewer factory, the view-type normalisation, the navigation history, the window title and
// the bottom-line texts of the disk-editor windows.
#include "editor/diskobj.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devtitle.h"
#include "editor/bootview.h"
#include "editor/edtemplates.h"
#include "editor/fatview.h"
#include "editor/mftview.h"
#include "editor/partview.h"
#include "editor/runsview.h"
#include "editor/templview.h"
#include "editor/textview.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "partitions/partboot.h"

namespace vorn {
namespace {

// Supplies the window-independent half of the disk editor: the history, the choice of a viewer for
// a view type, and the texts and positions shown. A drvdata record ties these together: the
// history stores copies of it, UpdateTemplateParams settles its view type, and _NewViewer builds
// the viewer that type calls for. Between calls a history's count equals the size of entries, and
// position is the current entry or, after a clear, possibly count. Positions use -1 for none.
constexpr int kStrModified = 1998, kStrHiddenChanges = 1999;
constexpr int32_t kPieceMax = 32, kObjPieceMax = 64;

void releaseentry(edhistentry& e) {
  // Only an entry that owns its drive object clears it. The reset below drops that flag, so
  // releasing the entry twice does no harm.
  if (e.owns)
    _clear_drive_object(e.dd);
  e.dd = drvdata{};
  e.data.clear();
  e.data.shrink_to_fit();
  e.owns = false;
}

}  // namespace

// ---- History ----

edithist& edithist::operator=(edithist&& other) noexcept {
  // Without this test a self-assignment would clear the very entries it is meant to keep.
  if (this == &other) return *this;
  // Entries held so far are released one by one, so owned drive objects are cleared before the
  // vector is replaced.
  edithist_clear(*this, 0, count);
  count = other.count;
  position = other.position;
  lastback = other.lastback;
  entries = std::move(other.entries);
  other.entries.clear();
  // A count of 0 leaves the moved-from history's destructor nothing to release.
  other.count = 0;
  other.position = 0;
  other.lastback = 0;
  return *this;
}

edithist::~edithist() { edithist_clear(*this, 0, count); }

void edithist_clear(edithist& h, int32_t from, int32_t to) {
  to = std::min(to, h.count);
  from = std::max(from, 0);
  if (from >= to) return;
  for (int32_t i = from; i < to; i++) releaseentry(h.entries[size_t(i)]);
  h.entries.erase(h.entries.begin() + from, h.entries.begin() + to);
  const int32_t removed = to - from;
  // Keeps position on the same entry when earlier ones go: position 4 becomes 3 after clearing 0
  // to 1. If the current entry itself is removed, position falls to from, which can equal the new
  // count.
  if (h.position >= to)
    h.position -= removed;
  else if (h.position >= from)
    h.position = from;
  h.count -= removed;
}

bool edithist_push(edithist& h, const drvdata& desc, const void* data, int32_t size, bool owns) {
  // A push drops everything ahead of the current entry: with three entries and position 0,
  // position becomes 1, entries 1 and 2 are released and the new one takes index 1.
  h.position++;
  h.lastback = 0;
  if (h.position < h.count) edithist_clear(h, h.position, h.count);
  // A full history loses its oldest entry, and edithist_clear lowers position to match.
  if (h.count >= kHistoryMax) edithist_clear(h, 0, 1);
  // In an empty history the step above gave 1; this brings it back to 0 for the first entry.
  h.position = std::min(h.position, h.count);
  edhistentry e;
  e.dd = desc;
  if (data && size > 0) {
    const auto* p = static_cast<const uint8_t*>(data);
    e.data.assign(p, p + size);
  }
  e.owns = owns;
  h.entries.resize(size_t(h.position));
  h.entries.push_back(std::move(e));
  h.count = h.position + 1;
  return true;
}

bool edithist_pop(edithist& h, bool forward, drvdata& dst) {
  // At either end nothing changes and dst is left alone.
  if (forward ? h.position + 1 >= h.count : h.position <= 0) return false;
  h.position += forward ? 1 : -1;
  // Remembers the direction for Escape: after a step back it goes forward, otherwise back, so
  // repeated Escape swaps between two entries.
  h.lastback = forward ? 0 : 1;
  dst = h.entries[size_t(h.position)].dd;
  return true;
}

bool edithist_can(const edithist& h, const TSpecViewer* viewer, bool escape, bool forward) {
  if (escape) {
    // A viewer with a previous record allows Escape whatever the history holds.
    if (viewer && viewer->prevrec != -1) return true;
    forward = h.lastback != 0;
  }
  return forward ? h.position + 1 < h.count : h.position > 0;
}

bool edithist_take(edithist& h, TSpecViewer* viewer, edithist& dst, drvdata* target,
                   bool takeonly, bool escape, bool forward) {
  // takeonly wins over escape, because no step is made.
  if (takeonly) escape = false;
  if (escape) forward = h.lastback != 0;
  if (viewer && h.position >= 0 && h.position < h.count) {
    edhistentry& e = h.entries[size_t(h.position)];
    // The current entry is refreshed from the viewer first, so a later return finds the place and
    // data as they were left. The posted flag is masked out of the stored type.
    e.dd = viewer->dd;
    e.dd.viewkind &= ~kViewPosted;
    int32_t size = 0;
    const auto* p = static_cast<const uint8_t*>(viewer->gethistdata(size));
    if (p && size > 0)
      e.data.assign(p, p + size);
    else
      e.data.clear();
  }
  if (!takeonly) {
    drvdata scratch;
    // On failure h keeps its entries, including the refreshed one, and dst is untouched.
    if (!edithist_pop(h, forward, target ? *target : scratch)) return false;
  }
  // The move releases whatever dst held and leaves h empty.
  dst = std::move(h);
  h.position = 0;
  return true;
}

// ---- View types and viewers ----

void UpdateTemplateParams(drvdata& desc) {
  const viewt v = desc.viewkind & ~kViewPosted;
  if (v == kViewTemplateType) {
    // For a template view, viewflags carries the template's type and is recomputed from the
    // template number.
    desc.viewflags = gettempltype_for_template(desc.viewflags, desc.templatenum);
    return;
  }
  // These types have viewers of their own and stay as they are.
  if ((v >= kViewHex && v <= kViewAttrList) || v == kViewRunsMap) return;
  // Any other type is turned into a template view with the old type kept in viewflags, or into the
  // default view if no template exists for it.
  const int32_t n = gettemplate_for_templtype(v);
  desc.templatenum = n;
  if (n >= 0) {
    desc.viewflags = v;
    desc.viewkind = kViewTemplateType;
  } else {
    desc.viewflags = 0;
    desc.viewkind = defviewtype;
  }
}

std::unique_ptr<TSpecViewer> _NewViewer(drvdata& desc, tvolmanager* volman) {
  const viewt v = desc.viewkind & ~kViewPosted;
  std::unique_ptr<TSpecViewer> viewer;
  if (v == kViewHex || v == kViewText) {
    viewer = std::make_unique<TTextViewer>(desc);
  } else if (v >= kViewGpt && v <= kViewMbr) {
    viewer = std::make_unique<TPartViewer>(desc);
  } else if (v >= kViewFatBoot && v <= kViewNtfsCopy) {
    viewer = std::make_unique<TBootViewer>(desc);
  } else if (v == kViewFatDir) {
    viewer = std::make_unique<TDirViewer>(desc);
  } else if (v >= kViewFat12 && v <= kViewFat32) {
    viewer = std::make_unique<TFATViewer>(desc);
  } else if (v == kViewMftRecord) {
    viewer = std::make_unique<TMFTViewer>(desc);
  } else if (v == kViewIndex) {
    viewer = std::make_unique<TIndexViewer>(desc);
  } else if (v == kViewAttrList) {
    viewer = std::make_unique<TAttrListViewer>(desc);
  } else if (v == kViewRunsMap) {
    viewer = std::make_unique<TRunsViewer>(desc, volman);
  } else if (v == kViewTemplateType) {
    // Both values are read before desc goes to the constructor, so they are the caller's whatever
    // the constructor does with it.
    const int32_t n = desc.templatenum;
    const uint32_t ofs = desc.viewextra;
    auto t = std::make_unique<TTemplateViewer>(desc);
    if (n != -1) t->setTemplate(n, ofs);
    viewer = std::move(t);
  } else {
    // Every unknown type shows the default view at the same position.
    desc.viewkind = defviewtype;
    viewer = std::make_unique<TTextViewer>(desc);
  }
  // Set only after construction, so a constructor cannot read it; TRunsViewer therefore gets
  // volman as an argument.
  viewer->volman = volman;
  return viewer;
}

// ---- Title and bottom line ----

std::u16string viewer_gettitle(TSpecViewer* viewer, bool modified, bool shortform,
                               int32_t capacity) {
  if (!viewer || capacity <= 0) return {};
  std::vector<char16_t> buf(size_t(capacity) + 1, 0);
  char16_t* b = buf.data();
  const drvdata& dd = viewer->dd;
  device* dev = dd.dev;
  // A RAID device with kRaidToCalculate set gets the compact object title even in the long form.
  const bool compact = shortform || (dev && dev_israid(dev) && (dev->raidstate & kRaidToCalculate));
  int32_t n = std::clamp(drvdata_gettitle(dd, b, capacity, compact, true), 0, capacity);
  if (n > 0) {
    // In the long form the hidden-changes note replaces the modified note; the short form shows
    // only "*" for modifications.
    if (hidechanges && !shortform) {
      n += getstrW(b + n, kStrHiddenChanges, capacity - n);
    } else if (modified || drvdata_modified(dd)) {
      if (shortform)
        n += CStrLCopy(b + n, u"*", capacity - n);
      else
        n += getstrW(b + n, kStrModified, capacity - n);
    }
    n = std::min(n, capacity);
  }
  // The device's name follows in the long form, or stands alone when the object has no title,
  // provided at least 5 characters are left.
  if ((n == 0 || !shortform) && capacity - n >= 5 && dev) {
    FmtArgs none;
    if (n > 0) n += FormatStrW(b + n, u"~\\$- ", &none, capacity - n);
    n = std::min(n, capacity);
    n += get_devicetitle_ex(dev, nullptr, b + n, shortform, !shortform, capacity - n);
    n = std::min(n, capacity);
    if (!shortform && n < capacity) {
      n += get_devicetitle_details(dev, false, b + n, capacity - n);
      n = std::min(n, capacity);
    }
  }
  return std::u16string(b, size_t(n));
}

int64_t viewer_devposition(TSpecViewer* viewer) {
  if (!viewer) return -1;
  // The cursor's record counts only while curvalid is set; otherwise the record stored in dd is
  // used.
  const int64_t rec = viewer->curvalid ? viewer->cur.record : viewer->dd.currec;
  return viewer->record_to_disk_position(int32_t(viewer->dd.recofs), rec);
}

int64_t viewer_objposition(TSpecViewer* viewer) {
  if (!viewer) return -1;
  const int64_t rec = viewer->curvalid ? viewer->cur.record : viewer->dd.currec;
  return _drvdata_record_position(viewer->dd, viewer->dd.recofs, rec);
}

std::u16string editor_lbatext(int64_t p, uint32_t sectorsize) {
  // A sector size of 0 is raised to 1 to avoid dividing by zero. For position 1030 and 512-byte
  // sectors the result is sector 2, offset 6; a negative position gives sector -1, offset 0.
  const int64_t s = std::max<int64_t>(sectorsize, 1);
  int64_t lba = -1, ofs = 0;
  if (p >= 0) {
    lba = p / s;
    ofs = p % s;
  }
  char16_t piece[kPieceMax + 1];
  std::u16string out;
  FmtArgs a;
  a.I(lba);
  out.append(piece, size_t(FormatStrW(piece, u"LBA: 0x%08Ix", &a, kPieceMax)));
  out.append(piece, size_t(FormatStrW(piece, u" = %~I  ", &a, kPieceMax)));
  FmtArgs o;
  o.l(uint32_t(ofs));
  out.append(piece, size_t(FormatStrW(piece, u"Pos: 0x%04lx", &o, kPieceMax)));
  out.append(piece, size_t(FormatStrW(piece, u" = %lu", &o, kPieceMax)));
  return out;
}

std::u16string editor_objtext(int64_t objpos) {
  char16_t piece[kObjPieceMax + 1];
  std::u16string out;
  FmtArgs a;
  a.I(objpos);
  out.append(piece, size_t(FormatStrW(piece, u"0x%012Ix", &a, kPieceMax)));
  out.append(piece, size_t(FormatStrW(piece, u" = %~I", &a, kObjPieceMax)));
  return out;
}

void viewer_keepposition(TSpecViewer& v, int64_t position, int64_t oldrecord, int64_t& record,
                         uint32_t& offset) {
  drvdata_position2record(v.dd, record, offset, position);
  // The old record number is tried only if it differs and exists in the new view.
  if (record == oldrecord || oldrecord < 0 || oldrecord >= v.records_number()) return;
  const int64_t start = _drvdata_record_position(v.dd, 0, oldrecord);
  if (start < 0 || start > position) return;
  const uint32_t size = v.calc_record_size(oldrecord, kReadNoWait);
  // Records may overlap, so one position can belong to two. If the position maps to record 6,
  // offset 28, but old record 5 starts at 2560 and has 1024 bytes, position 3100 is kept as record
  // 5, offset 540.
  if (position - start < int64_t(size)) {
    record = oldrecord;
    offset = uint32_t(position - start);
  }
}

// ---- View-mode commands ----

viewt editor_modeviewt(int32_t command, viewt current, device* dev, int64_t devpos) {
  switch (command) {
    case 5744: return kViewHex;
    case 5745: return kViewText;
    // Repeating the command cycles from MBR to GPT, to the GPT copy and back to MBR.
    case 5746: return current == kViewMbr ? kViewGpt : current == kViewGpt ? kViewGptCopy : kViewMbr;
    case 5747: {
      if (devpos == -1 || !dev || dev->sectorsize == 0) return kViewNtfsBoot;
      const int64_t ss = dev->sectorsize;
      // Rounds down to a sector start, for negative positions too: with 512-byte sectors 1000
      // gives 512 and -1 gives -512.
      const int64_t start = (devpos >= 0 ? devpos / ss : -((-devpos + ss - 1) / ss)) * ss;
      const viewt t = _get_bootsector_viewtype(dev, start);
      // A sector not recognised as a volume's boot sector is shown as NTFS boot.
      return (t == defviewtype || t == 0 || t == kViewMbr) ? kViewNtfsBoot : t;
    }
    case 5748: return current == kViewFatDir ? kViewIndex : kViewFatDir;
    case 5749: return kViewFat32;
    case 5750: return kViewIndex;
    case 5751: return kViewMftRecord;
    default: return 0;
  }
}

int32_t editor_modecommand(viewt t) {
  if (t == kViewHex) return 5744;
  if (t == kViewText) return 5745;
  if (t >= kViewGpt && t <= kViewMbr) return 5746;
  if (t >= kViewFatBoot && t <= kViewNtfsCopy) return 5747;
  if (t == kViewFatDir) return 5748;
  if (t >= kViewFat12 && t <= kViewFat32) return 5749;
  if (t == kViewMftRecord) return 5751;
  if (t == kViewIndex) return 5750;
  if (t == kViewTemplateType) return 5755;
  // Types without a command of their own, such as the runs map and the attribute list, give 0.
  return 0;
}

bool editor_undomoves(int64_t p, int64_t c, int32_t itemsize) {
  if (p == -1 || p == c) return false;
  // A change inside the item that starts at c needs no move; one before the cursor does.
  if (c < p && itemsize > 0 && c + itemsize > p) return false;
  return true;
}

}  // namespace vorn
