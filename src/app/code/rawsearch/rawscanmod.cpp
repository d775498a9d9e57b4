// The raw scan module: the block scan over the buffers the scan loop reads, the files it keeps
// open and closes, the rows of the found-volumes list and the module's slots.
#include "rawsearch/rawscanmod.h"

#include <algorithm>
#include <cstring>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uihooks.h"
#include "rawsearch/rawscan.h"
#include "rawsearch/rawsignedit.h"
#include "scan/clustyps_calc.h"
#include "scan/devscan.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_req.h"

namespace vorn {

namespace {

constexpr uint16_t kStrFoundBySignature = 2496, kStrNotFound = 2497;
constexpr uint16_t kStrEntriesDropped = 2501;  // "%I found files could not be recorded ..."
constexpr uint32_t kVersionFirst = 0x10000, kVersionNow = 0x10003;
constexpr uint32_t kLookaheadBytes = 4096;
// The low 30 bits of partofs and of a measured fid hold a byte offset, the bits above hold flags.
// The mask strips the flags before the offset is added to a position.
constexpr uint32_t kPartMask = 0x3FFFFFFFu;

rawscan_expertfn expertfn = nullptr;
bool expert() { return expertfn && expertfn(); }

// The cap does not count the terminator, so the buffer needs cap + 1 places: "Raw" with cap 3
// writes four units. Longer text is cut, and a null buffer or a negative cap writes nothing.
int copytext(char16_t* buf, int cap, std::u16string_view text) {
  if (!buf || cap < 0) return 0;
  const int n = int(std::min<size_t>(text.size(), size_t(cap)));
  std::copy_n(text.data(), n, buf);
  buf[n] = 0;
  return n;
}

}  // namespace

trawscan_module* trawscan_module::New(devscan_info* ctx) {
  // ri() dereferences the raw record without a test, so a module is not created for a context that
  // has none.
  if (!devscan_raw(ctx)) return nullptr;
  trawscan_module* m = devscan_newmodule<trawscan_module>(ctx);
  if (m) m->onSetDevScanInfo();
  return m;
}

trawscan_module::trawscan_module(devscan_info* context)
    : tdevscan_module(context, kScanModuleRaw) {
  sectionversion = kVersionFirst;
  writerversion = kVersionNow;
  lookaheadneed = kLookaheadBytes;
  blockthreads = 1;  // a block's search fills the module's own tables
  firstshown = expert() ? 3 : 11;
  if (rawinfo* r = devscan_raw(ctx)) r->module = this;
  lastend = 0;
  // The volume-start calculations of the file-system modules match their file extents against
  // the found files of the types linked to an extension (read on the scan thread, which also
  // adds the finds).
  devscan_info* c = ctx;
  // The callback captures the context, not the module, and looks the record up on each call. The
  // result points into the type's own list of finds, so adding a find can move the storage and
  // leave an earlier result stale.
  ctx->rawtypeof = [c](int32_t type, clustyp_rawtype& out) {
    const rawinfo* r = devscan_raw(c);
    if (!r || !rawtype_valid(type) || type >= r->typesnum) return false;
    const ofstyp& t = r->rec(type);
    if (t.isgroup || t.disabled || t.nofscalc) return false;
    out = clustyp_rawtype{t.fids.data(), int32_t(std::min<size_t>(t.fids.size(), INT32_MAX)), 0,
                          0, 0};
    return true;
  };
}

rawscan_params* rawscan_paramsof(devscan_info* ctx) {
  trawscan_module* m = rawscan_module(ctx);
  rawinfo* r = devscan_raw(ctx);
  if (!m || !r) return nullptr;
  if (!m->params) m->params = std::make_unique<rawscan_params>();
  // Until the parameters are marked filled, each call loads the working table again from the
  // current settings.
  if (!m->params->filled) m->params->table.init(r->setts);
  return m->params.get();
}

trawscan_module::~trawscan_module() {
  // The back pointer is cleared only while it still names this module, so a module that has taken
  // its place stays reachable.
  if (rawinfo* r = devscan_raw(ctx); r && r->module == this) r->module = nullptr;
  ctx->rawtypeof = nullptr;
}

void rawscan_setexpertfn(rawscan_expertfn fn) { expertfn = fn; }

void rawscan_registermodule(bool install) {
  if (!install) {
    devscan_registermodule(kScanModuleRaw, nullptr, nullptr);
    return;
  }
  devscan_registermodule(
      kScanModuleRaw,
      [](devscan_info* ctx) -> tdevscan_module* {
        // The raw record has to exist before the lookup, which reads the module pointer out of it.
        devscan_addrawinfo(ctx);
        return rawscan_module(ctx);
      },
      [](const char* line) { return rawscan_isloadsection(line) != nullptr; });
}

trawscan_module* rawscan_module(devscan_info* ctx) {
  rawinfo* r = devscan_raw(ctx);
  return r ? r->module : nullptr;
}

rawinfo& trawscan_module::ri() const { return *devscan_raw(ctx); }

// Types outside the valid range are dropped here, so callers can pass an end-marker type
// unchecked.
void trawscan_module::record(int32_t type, uint32_t fid, int64_t position) {
  if (rawtype_valid(type)) ofstyp_add(ctx, ri().rec(type), fid, position);
}

// ---- Slots ----

int64_t trawscan_module::memallocated(bool quick) {
  if (quick) return 0;
  const rawinfo& r = ri();
  int64_t bytes = 0;
  for (int32_t t = kRawTypeFirst; t < r.typesnum && t < kRawTypeEnd; t++)
    bytes += int64_t(r.rec(t).fids.capacity()) * int64_t(sizeof(rawfoundfile));
  return bytes;
}

int trawscan_module::GetTitle(char16_t* buf, int cap) { return copytext(buf, cap, u"Raw"); }

int trawscan_module::GetVTitle(int32_t index, char16_t* buf, bool, int cap) {
  // Rows count from the first shown type: with firstshown 11, row 0 is type 11. onvolumeschanged
  // uses the inverse, t - firstshown, and the two must agree.
  const int32_t t = firstshown + index;
  const rawinfo& r = ri();
  if (index < 0 || !rawtype_valid(t) || t >= r.typesnum) return copytext(buf, cap, u"");
  return copytext(buf, cap, r.rec(t).title);
}

int trawscan_module::GetText(const foundvolume&, int32_t, char16_t* buf, int cap) {
  return copytext(buf, cap, u"");
}

int trawscan_module::GetStatusText(int32_t index, int32_t, char16_t* buf, int cap) {
  if (index != -1 || !buf || cap <= 0) return 0;
  const int64_t found = ctx->fidsfound.load();
  if (found <= 0 && !enabled) {
    buf[0] = 0;
    return 0;
  }
  FmtArgs a;
  a.I(found);
  return FormatStrW(buf, u"Raw:\\$ %I", &a, cap);
}

void trawscan_module::onvolumeschanged() {
  rawinfo& r = ri();
  if (!r.recalcchanged && r.typesnum <= r.exportedtypes) return;
  r.recalcchanged = 0;
  for (int32_t t = std::max(firstshown, kRawTypeFirst); t < r.typesnum && t < kRawTypeEnd; t++) {
    ofstyp& rec = r.rec(t);
    // Types below exportedtypes are sent again only when changed; those from it on have no row yet
    // and go out even without finds.
    if (t < r.exportedtypes && !rec.changed) continue;
    rec.changed = 0;
    if (rec.title.empty() || rec.isgroup) continue;
    if (!expert() && ((rec.eoftype && rec.defext.empty()) || rec.auxmark)) continue;
    // A type's row has no place on the device: its count goes to the Files column.
    foundvolparams p;
    p.values[kValStart] = -1;
    p.values[kValFilesCount] = rec.fidsnum();
    // The last argument is one of the two groups added in onSetDevScanInfo: 1 for types with
    // finds, 2 for those without.
    devscan_exportvolumeparams(ctx, this, t - firstshown, p, rec.fidsnum() > 0 ? 1 : 2);
    if (t >= r.exportedtypes) r.exportedtypes = t + 1;
  }
}

bool trawscan_module::onSetScanParams(bool apply, devscan_modparams* params) {
  auto* p = dynamic_cast<rawscan_params*>(params);
  if (!p || !p->filled) return true;
  rawinfo& r = ri();
  if (apply) {
    // Growth of the type table can move its records, so the settings are pointed at the current
    // ones before the copy.
    r.setts.records = r.types.data();
    r.setts.recordsnum = &r.typesnum;
    rawscan_copyftypsetts(r.setts, p->table.settings(), true, true, false);
    rawscan_resetsignatures(ctx);
  } else {
    rawscan_clearcustsetts(p->table.settings());
  }
  // The record belongs to the scan parameters; its working copy is used up either way.
  p->filled = false;
  return true;
}

void trawscan_module::onDlgStop(bool, bool, TPopStatusRec*) {
  const int64_t dropped = ri().dropped;
  // Only drops since the last message are told: with 5 told and 8 dropped by now, the text says 3.
  // A stop without new drops shows nothing.
  if (dropped <= droppedtold) return;
  FmtArgs a;
  a.I(dropped - droppedtold);
  droppedtold = dropped;
  char16_t text[512];
  DlgFormatStrW(text, TextArg::id(kStrEntriesDropped), &a, 511);
  FoundationMessageBox(text, kMbOk | 2);
}

void trawscan_module::onSetDevScanInfo() {
  blk_ftyp_reset(true);
  modchanged = 0;
  addvolgroup(1, TextArg::id(kStrFoundBySignature));
  addvolgroup(2, TextArg::id(kStrNotFound));
  tdevscan_module::onSetDevScanInfo();
}

intptr_t trawscan_module::onCmd(uint32_t command, intptr_t, bool) {
  if (command == kRawRecalcCmd) {
    // The size rules run first, then the walks, as at the end of a scan. The walk pass returns
    // early when each walkable find has its entry already.
    ofstyps_recalcfsizes(ctx);
    ofstyps_walksizes(ctx);
  }
  return 0;
}

// Open files cannot be followed across a jump, so they are recorded with what is known of them.
void trawscan_module::onscanjump() { currblkinfo_flush(); }
void trawscan_module::onflushlog() { currblkinfo_flush(); }

void trawscan_module::update_volumes_sync(bool, TPopStatusRec*) {
  const rawinfo& r = ri();
  if (r.recalcchanged || r.typesnum > r.exportedtypes) onvolumeschanged();
}


// ---- The block scan ----

bool trawscan_module::processblock(uint32_t readable, uint32_t unreadable, int64_t sector,
                                   int64_t gapfree, uint8_t flag) {
  rawinfo& r = ri();
  // A call with less than 512 readable bytes and nothing unreadable carries no data. It serves to
  // export changed counts and, once the scan is complete, to finish the results.
  if (readable < 512 && unreadable == 0) {
    if (modchanged) r.recalcchanged = 1;
    if (r.recalcchanged) onvolumeschanged();
    if (devscan_scancompleted(ctx)) {
      // Files still open are recorded only by this flush; sizing before it would miss them.
      currblkinfo_flush();
      ofstyps_recalcfsizes(ctx);
      ofstyps_walksizes(ctx);
    }
    return false;
  }
  const uint32_t fill = std::min<uint32_t>(ctx->buffill, uint32_t(ctx->scanbuf.size()));
  const int64_t ss = ctx->sectorsize ? ctx->sectorsize : 512;
  int64_t B = sector * ss;
  // The block continues the last one when the processed end lies within its buffer, edges
  // included, and its sector is not gapfree. Anything else counts as a jump.
  if (lastend != 0 && sector != gapfree && B <= lastend && lastend <= B + fill) {
    // The list is run backwards because each flush takes its entry out and moves the later ones
    // down.
    for (int32_t i = opennum - 1; i >= 0; i--) {
      const int32_t t = openlist[size_t(i)];
      if (B + fill > ft[size_t(t)].start + kRawOpenSpan) blk_flush_ftyp(t, i, true);
    }
  } else {
    // The open files must be recorded before the reset.
    onscanjump();
    blk_ftyp_reset(false);
    lastend = 0;
  }
  const uint8_t* base = ctx->scanbuf.data();
  const uint8_t* p = base;
  int64_t left = fill;
  // Steps are 512 bytes whatever the device's sector size. Without the flag only the readable part
  // is stepped through, while left still covers the whole buffer, so the last steps can look
  // ahead.
  int64_t steps = (flag ? fill : std::min(readable, fill)) / 512;
  if (lastend > B) {
    // Bytes handled with the last block are skipped, rounded up to whole steps: an end 1000 bytes
    // into this block gives (1000 + 511) / 512 = 2 steps, 1024 bytes.
    const int64_t k = (lastend - B + 511) / 512;
    if (k >= steps) {
      steps = 0;
    } else {
      steps -= k;
      p += k * 512;
      B += k * 512;
      left -= k * 512;
    }
  }
  for (; steps > 0 && left >= 512; steps--) {
    uint8_t reliable = 0;
    uint32_t newfid = 0;
    const int32_t t =
        ofstyps_getftyp(ctx, p, int32_t(std::min<int64_t>(left, INT32_MAX)), reliable, newfid, B);
    // The order matters: a start opened here becomes the owner that endmarkers looks up, and sets
    // the texttype that textstep tests, so a file can end in the sector it starts in.
    if (t >= 0) starts(t, reliable, newfid, B);
    endmarkers(base, p, B);
    if (texttype) textstep(p, B);
    p += 512;
    left -= 512;
    B += 512;
  }
  if (const uint32_t g = unreadable; g > 0) {
    // Unreadable bytes count as zeros: a run of 1024 followed by 4096 unreadable bytes becomes
    // 5120. The two limit tests keep the sum within kRawZeroRunMax without overflow; a run that
    // cannot be extended is flushed and a new one begins.
    if (zerolen > 0 && zerostart + zerolen >= B && g <= kRawZeroRunMax &&
        zerolen <= kRawZeroRunMax - g) {
      zerolen += g;
      if (winstart == zerostart) winfirst = zerolen;
    } else {
      if (zerolen > 0) curemptyfid_flush();
      if (g >= 2) {
        zerolen = g;
        zerostart = B;
      }
    }
    blk_efidupdate();
    B += g;
  }
  if (zerolen >= kRawZeroRunMax) curemptyfid_flush();
  lastend = B;
  return true;
}

// Handles a found start at B: it may extend or replace the open file of its type, close other open
// files that it ends, and then is either recorded at once or opened.
void trawscan_module::starts(int32_t t, uint8_t reliable, uint32_t newfid, int64_t B) {
  rawinfo& r = ri();
  const ofstyp& rt = r.rec(t);
  ftstate& st = ft[size_t(t)];
  bool seqstart = false;
  if (opennum > 0) {
    bool skiptorest = false;
    // For these types the fid is a rising number. With 5, 6 and 7 in turn, 5 is recorded when 6
    // arrives, and 7 then overwrites 6 unrecorded, so a run leaves its first and last members.
    if (rt.seqfid && st.open && !(st.fid & kFidUnits) && st.fid < newfid) {
      if (st.seqnext) {
        st.start = B;
        st.fid = newfid;
        st.partofs = 0;
        return;
      }
      blk_flush_ftyp(t, -1, false);
      seqstart = true;
      skiptorest = true;
    } else if (rt.chained && st.open && st.start + ofstyp_fidtofsize(st.fid) >= B) {
      // A start within the reach of the open file is its next piece: a fid of 4096 and a piece of
      // 8192 bytes give 12288. The sum must stay below the flag bits, otherwise the file is closed
      // and a new one opened. A measured piece ends the chain.
      const int64_t add = ofstyp_fidtofsize(newfid);
      if (add + int64_t(st.fid) >= 0x3FFFFFFF) {
        blk_flush_ftyp(t, -1, false);
        skiptorest = true;
      } else {
        st.fid += uint32_t(add);
        if (newfid & kFidMeasured) {
          st.fid |= kFidMeasured;
          blk_flush_ftyp(t, -1, false);
        }
        return;
      }
    } else if (st.open && st.start + rt.scmxofs >= B) {
      return;  // too close to the open file's start
    }
    if (!skiptorest) {
      for (int32_t i = opennum - 1; i >= 0 && i < opennum; i--) {
        const int32_t u = openlist[size_t(i)];
        const ofstyp& ru = r.rec(u);
        ftstate& su = ft[size_t(u)];
        bool end;
        if (u == t) {
          // Another type's file is ended by a reliable start it may not contain, unless it is a
          // container and the start is no image. Failing that, sharing a nonzero end-marker type
          // ends it.
          end = true;
        } else if (reliable && (!ru.container || rt.isimage) && !ofstyp_maycontain(ctx, u, t)) {
          end = true;
        } else {
          end = rt.eoftyp != 0 && rt.eoftyp == ru.eoftyp;
        }
        if (!end) continue;
        // The first case that fits decides, so their order counts. The empty branches leave the
        // fid as it is, because it is known already or this start says nothing about the size.
        if (su.fid != 0 && (!ru.isstream || (su.fid & kFidUnits))) {
        } else if (ru.eoftyp == 8) {
        } else if (ru.isstream && !su.seqnext) {
          if ((su.partofs & kRawPartPending) && ru.eoftyp != 0)
            record(ru.eoftyp, 0, su.start + (su.partofs & kPartMask));
        } else if ((u == t && rt.noselfend) || ofstyp_maycontain(ctx, u, t)) {
        } else {
          // A remembered end marker is preferred to the distance. Without one, a file opened at
          // 10240 and ended by a start at 51200 gets 40960 with the measured flag.
          su.fid = su.partofs != 0 ? su.partofs
                                   : (uint32_t((B - su.start) & kPartMask) | kFidMeasured);
        }
        blk_flush_ftyp(u, i, false);
      }
    }
  }
  if (reliable) flushblkeofs(t);
  zerolen = 0;
  if (st.open) blk_flush_ftyp(t, -1, true);
  // A size measured from the start itself needs no end, so the file takes no place in the open
  // list.
  if (newfid & kFidMeasured) {
    record(t, newfid, B);
    return;
  }
  // New files are appended, so entry 0 is the one opened earliest; it gives way when the list is
  // full.
  if (opennum >= kRawOpenMax) blk_flush_ftyp(openlist[0], 0, true);
  st.start = B;
  if (rt.istext) texttype = t;
  st.fid = newfid;
  st.partofs = 0;
  st.seqnext = seqstart;
  st.open = 1;
  st.eofowner = 0;
  modchanged = 1;
  openlist[size_t(opennum++)] = int16_t(t);
  const int32_t L = rt.eoftyp;
  if (L != 0 && L != 75 && rawtype_valid(L)) {
    ftstate& sl = ft[size_t(L)];
    // A marker remembered before this start cannot be this file's end, so it is recorded by itself
    // before the new owner is set.
    if (eofpendingnum > 0 && L != 8 && sl.eofwait && sl.eofpending != 0) {
      record(L, 0, sl.eofpending);
      sl.eofpending = 0;
      eofpendingnum--;
    }
    sl.eofowner = t;
    sl.eofpending = 0;
    // Type 8 needs no watch: endmarkers tests for it whenever that type is not disabled.
    if (L != 8 && !sl.eofwait) watch(L);
  }
}

void trawscan_module::endmarkers(const uint8_t* base, const uint8_t* p, int64_t B) {
  rawinfo& r = ri();
  int64_t endpos;
  int32_t zeros;
  const int32_t n = bufnzerosize(p, endpos, zeros, B);
  // An all-zero sector only lengthens a run that reaches it: 100 zeros at the end of one sector
  // and a zero sector after it make 612.
  if (n == 0 && zerolen > 0 && zerostart + zerolen >= B) {
    zerolen += 512;
    if (winstart == zerostart) winfirst = zerolen;
    blk_efidupdate();
    return;
  }
  zerolen = 0;
  bool marker = false;
  if (eofwaitnum != 0 || !r.rec(8).disabled) {
    int64_t eofpos = endpos, size = 0;
    bool keep = false;
    const int64_t at = p - base;
    const int64_t avail = int64_t(std::min<uint32_t>(ctx->buffill, uint32_t(ctx->scanbuf.size())));
    const int32_t u = gettypeof(base, int32_t(at + n), avail, eofpos, keep, size, zeros);
    if (u >= 0 && size <= eofpos) {
      marker = true;
      ftstate& su = ft[size_t(u)];
      // The marker's own size is checked against its owner. With the owner at 4096 and the end at
      // 10240, d is 6144: size 6144 or 0 fits, 8192 reaches back before the owner, so the marker
      // stands alone, and 4096 means a file inside it, so the marker is passed over.
      int32_t o = su.eofowner;
      uint32_t d = 0;
      bool mine = true;
      if (o != 0) {
        if (!rawtype_valid(o) || !ft[size_t(o)].open || ft[size_t(o)].start >= eofpos) {
          o = 0;
        } else {
          d = uint32_t(eofpos - ft[size_t(o)].start);
          if (int64_t(d) < size) o = 0;
          else if (size != 0 && int64_t(d) > size) mine = false;
        }
      }
      if (!mine) {
        marker = false;
      } else if (o == 0) {
        // A fid has 32 bits; a size that does not fit is treated as unknown.
        if (size < 0 || size > 0xFFFFFFFFll) size = 0;
        if (size != 0) {
          record(u, uint32_t(size), eofpos - size);
        } else if (keep) {
          // A later marker replaces the remembered one, so the count rises only for the first.
          if (su.eofpending == 0) eofpendingnum++;
          su.eofpending = eofpos;
        } else {
          record(u, 0, B);
          if (u == 8) su.eofowner = 0;
          else unwatch(u);
        }
      } else {
        ftstate& so = ft[size_t(o)];
        const ofstyp& ro = r.rec(o);
        if (keep) {
          // The end is only a candidate: the owner stays open and a later marker overwrites the
          // offset.
          so.partofs = d | (ro.isstream ? kRawPartPending : 0);
          if (ro.eofcand) {
            if (su.eofpending == 0) eofpendingnum++;
            su.eofpending = eofpos;
          }
        } else {
          if (ro.isstream && !so.seqnext) record(u, uint32_t(size), eofpos - size);
          else so.fid = d | (ro.isstream ? kFidUnits : 0);
          if (so.open) blk_flush_ftyp(o, -1, false);
        }
      }
      if (mine) modchanged = 1;
    }
  }
  // Zeros after an accepted end marker do not begin a run, nor does a single zero byte.
  if (!marker && zeros >= 2) {
    zerolen = uint32_t(zeros);
    zerostart = endpos;
  }
  blk_efidupdate();
}

void trawscan_module::textstep(const uint8_t* p, int64_t B) {
  const int32_t tt = texttype;
  if (!rawtype_valid(tt)) {
    texttype = 0;
    return;
  }
  ftstate& s = ft[size_t(tt)];
  const int32_t m = bufistext(p, 512);
  // A result of 512 means text throughout and leaves the file open. With the start at 1024 and B
  // at 2048, a result of 100 gives the size 1124; a result of 0 with 37 leading text bytes gives
  // 1061, flagged as measured.
  if (m == 0) {
    // The text may end inside this sector with other bytes right after it (no zero between):
    // the bound keeps the sector's leading text bytes, so that no text is cut off. A zero byte
    // that ends the run is not such an end (it is text of wider characters, or none).
    int32_t run = 0;
    while (run < 512 && (p[run] >= 0x20 || p[run] == '\t' || p[run] == '\r' || p[run] == '\n'))
      run++;
    if (run < 512 && p[run] == 0) run = 0;
    s.fid = uint32_t((B + run - s.start) & kPartMask) | kFidMeasured;
    texttype = 0;
  } else if (m < 512) {
    s.fid = uint32_t(B + m - s.start);
    texttype = 0;
  }
  if (texttype == 0) blk_flush_ftyp(tt, -1, false);
}

// Records the open file of type t and takes it off the open list. A negative index means the entry
// is searched for; withpart also records a remembered end marker as a find of its own.
void trawscan_module::blk_flush_ftyp(int32_t t, int32_t index, bool withpart) {
  if (!rawtype_valid(t)) return;
  rawinfo& r = ri();
  ftstate& s = ft[size_t(t)];
  if (s.open) {
    record(t, s.fid, s.start);
    s.open = 0;
    if (texttype == t) texttype = 0;
    const int32_t L = r.rec(t).eoftyp;
    if (L != 0 && rawtype_valid(L)) {
      if (withpart && s.partofs != 0) record(L, 0, s.start + (s.partofs & kPartMask));
      ftstate& sl = ft[size_t(L)];
      // The marker type may have passed to a later file, whose ownership and watch must stay.
      if (sl.eofowner == t) {
        sl.eofowner = 0;
        if (L != 8 && eofwaitnum > 0 && sl.eofwait && !ofstyp_eofmayafter(ctx, L, t)) unwatch(L);
      }
    }
    modchanged = 1;
  }
  if (index < 0)
    for (int32_t i = 0; i < opennum; i++)
      if (openlist[size_t(i)] == t) index = i;
  // The entry is removed only if it still names t. Moving the rest down keeps the order of
  // opening, on which closing the earliest file depends.
  if (index >= 0 && index < opennum && openlist[size_t(index)] == t) {
    std::copy(openlist.begin() + index + 1, openlist.begin() + opennum, openlist.begin() + index);
    opennum--;
  }
}

void trawscan_module::currblkinfo_flush() {
  rawinfo& r = ri();
  // Zero makes the next block count as a jump, whatever its position.
  lastend = 0;
  curemptyfid_flush();
  flushblkeofs(0);
  for (int32_t i = 0; i < opennum; i++) {
    const int32_t t = openlist[size_t(i)];
    ftstate& s = ft[size_t(t)];
    if (!s.open) continue;
    record(t, s.fid, s.start);
    const int32_t L = r.rec(t).eoftyp;
    if (L != 0 && rawtype_valid(L)) {
      if (s.partofs != 0) record(L, 0, s.start + (s.partofs & kPartMask));
      ft[size_t(L)].eofowner = 0;
    }
    s.open = 0;
    modchanged = 1;
  }
  opennum = eofwaitnum = eofpendingnum = 0;
  texttype = 0;
  // The changes made here are passed on, so that the next check exports the new counts.
  if (modchanged) r.recalcchanged = 1;
}

// Adds the longest zero run of the window, if there is one, and closes the window. winfirst at 0
// marks that no window is open, so winstart need not be cleared.
void trawscan_module::curemptyfid_flush() {
  if (bestlen > 0) ofstyp_addeofs(ctx, bestlen, beststart);
  winfirst = zerolen = bestlen = 0;
}

void trawscan_module::blk_efidupdate() {
  if (zerolen == 0) return;
  if (winfirst == 0) {
    winfirst = zerolen;
    winstart = zerostart;
  } else if (winstart + kRawZeroWindow <= zerostart) {
    // The window closes with its longest run; the current run is dropped and the next all-zero
    // sector starts a new one.
    curemptyfid_flush();
  }
  // Only a longer run replaces the best: of runs of 1024, 4096 and 4096 bytes the second is kept.
  if (zerolen > bestlen) {
    beststart = zerostart;
    bestlen = zerolen;
  }
}

void trawscan_module::unwatch(int32_t type) {
  ftstate& s = ft[size_t(type)];
  // The flag and eofwaitnum change together, so repeated calls do not skew the count. At zero,
  // endmarkers skips its marker test unless type 8 is enabled.
  if (s.eofwait) {
    s.eofwait = 0;
    eofwaitnum--;
  }
}

void trawscan_module::watch(int32_t type) {
  ftstate& s = ft[size_t(type)];
  if (!s.eofwait) {
    s.eofwait = 1;
    eofwaitnum++;
  }
}

}  // namespace vorn
