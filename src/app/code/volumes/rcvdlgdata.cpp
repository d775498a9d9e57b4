// The recovery and file-search parameters dialog's data: conversions to and from a parameters
// record, the filter dates and the checks of the user's input.
#include "volumes/rcvdlgdata.h"

#include "foundation/codepages.h"
#include "foundation/datetime.h"
#include "foundation/windos32.h"
#include "volumes/rcvmatch.h"

namespace vorn {
namespace {

constexpr int64_t kFileTimeDay = 864000000000;  // 100 ns units in 24 hours

// The focused-item choice stands for the current directory when only the latter is offered.
bool focusmeanscurdir(const rcvparams& p) {
  return (p.sourceavail & (1u << kSrcCurDir)) && !(p.sourceavail & (1u << kSrcFocused));
}

}  // namespace

void rdate_from_filetime(rdate& out, int64_t filetime) {
  out = rdate{};
  if (filetime == 0) return;
  TDateRec r{};
  timest(r, uint64_t(filetime));
  out.year = r.year;
  out.month = r.month;
  out.day = r.day;
}

bool rdate_to_filetime(const rdate& date, bool endofday, int64_t& filetime) {
  filetime = 0;
  if (date == rdate{}) return true;
  if (date.year > 0xFFFF) return false;
  const TDateRec r{uint16_t(date.year), date.month, date.day, 0, 0, 0, 0};
  const uint64_t ft = tofiletime(r);
  if (ft == 0 || ft > uint64_t(INT64_MAX - kFileTimeDay)) return false;
  filetime = int64_t(ft) + (endofday ? kFileTimeDay - 1 : 0);
  return true;
}

void fsrcparams_to_dlgparams(rcvparams& p, rcvdlgfirst& first, uint32_t* action,
                             rcvfilterdata& f) {
  first.source = p.source;
  if (p.source == kSrcCurDir && focusmeanscurdir(p)) first.source = kSrcFocused;
  first.options = (p.rmask & kRmMarkedOnly) ? 1 : 0;
  first.categories = p.rmask;
  first.streams = (p.rmask & kRmStreams) ? 1 : 0;
  if (action) *action = p.listonpanel ? kActionList : p.unmarkmatches ? kActionUnmark : kActionMark;
  f.nameon = p.namemask == p.maskbuf ? 1 : 0;
  f.mask = p.maskbuf;
  f.sizeon = p.sizeon;
  f.sizefrom = p.sizemin;
  f.sizeto = p.sizemax;
  f.dateon = p.dateon;
  rdate_from_filetime(f.datefrom, p.datefrom);
  rdate_from_filetime(f.dateto, p.dateto);
  if (!p.dateon && p.datefrom == 0 && p.dateto == 0) {
    uint16_t year, month, day;
    GetDate(year, month, day);
    f.datefrom = rdate{year, 1, 1};
    f.dateto = rdate{year, month, day};
  }
  f.idon = p.idon;
  f.idfrom = p.idmin;
  f.idto = p.idmax;
}

void fdlgparams_to_srcparams(const rcvdlgfirst& first, const rcvfilterdata& f, rcvparams& p,
                             bool storedefaults) {
  if (f.mask && f.mask != p.maskbuf) cstrW(p.maskbuf, f.mask, kMaskBufMax);
  p.namemask = f.nameon ? p.maskbuf : nullptr;
  p.sizeon = f.sizeon ? 1 : 0;
  p.sizemin = f.sizefrom;
  p.sizemax = f.sizeto;
  p.dateon = f.dateon ? 1 : 0;
  int64_t from, to;
  p.datefrom = rdate_to_filetime(f.datefrom, false, from) ? from : 0;
  p.dateto = rdate_to_filetime(f.dateto, true, to) ? to : 0;
  p.idon = f.idon ? 1 : 0;
  p.idmin = f.idfrom;
  p.idmax = f.idto;
  _upcasebufW(p.maskbuf, -1);
  if (storedefaults && p.manager && &p.manager->panelparams != &p) {
    rcvparams& d = p.manager->panelparams;
    if (p.sizeon) {
      d.sizemin = p.sizemin;
      d.sizemax = p.sizemax;
    }
    if (p.dateon) {
      d.datefrom = p.datefrom;
      d.dateto = p.dateto;
    }
    if (p.idon) {
      d.idmin = p.idmin;
      d.idmax = p.idmax;
    }
    cstrW(d.maskbuf, p.maskbuf, kMaskBufMax);
    if (!p.recoverymode) {
      d.septhread = p.septhread;
      d.listonpanel = p.listonpanel;
      d.unmarkmatches = p.unmarkmatches;
    }
  }
  p.source = uint8_t(first.source);
  if (first.source == kSrcFocused && focusmeanscurdir(p)) p.source = kSrcCurDir;
  if (p.recoverymode)
    p.rmask &= kRmMarkedOnly;
  else
    p.rmask = (first.options & 1) ? kRmMarkedOnly : 0;
  p.withsubdirs = recov_isforsubdirectories(p) ? 1 : 0;
  p.rmask |= first.categories;
  p.rmask = (p.rmask & ~kRmStreams) | ((first.streams & 1) ? kRmStreams : 0);
}

void rcvparams_to_dlgparams(rcvparams& p, char16_t* destination, rcvdlgparams& out) {
  if (!p.recoverymode) p.recoverymode = 1;
  fsrcparams_to_dlgparams(p, out.first, nullptr, out.filters);
  out.directories = p.alldirs ? 0 : 1;
  out.keepmarks = p.unmarkexcluded ? 0 : 1;
  out.sourcename = p.startrec.name;
  out.destination = destination;
  out.report = 0;
  out.split = p.splitsize > 0 ? 1 : 0;
  out.blocksize = p.splitsize;
  out.permissions = p.restoreperms;
  out.owner = p.restoreowner;
  out.encrypted = p.efsmode;
  out.record = &p;
  out.streamsavail = (p.rmaskavail & kRmStreams) ? 1 : 0;
}

void rcvdlgparams_to_params(const rcvdlgparams& d, rcvparams& p, bool storedefaults) {
  fdlgparams_to_srcparams(d.first, d.filters, p, storedefaults);
  p.alldirs = d.directories ? 0 : 1;
  p.unmarkexcluded = d.keepmarks ? 0 : 1;
  if (!d.streamsavail) p.rmask &= ~kRmStreams;
  p.splitsize = d.split ? d.blocksize : 0;
  p.restoreperms = d.permissions ? 1 : 0;
  p.restoreowner = d.owner ? 1 : 0;
  p.efsmode = uint8_t(d.encrypted <= 2 ? d.encrypted : 0);
}

void fsrcdlgparams_apply(const fsrcdlgparams& d, rcvparams& p) {
  p.rmask = (p.rmask & ~kRmSpecialDirs) | (d.specialdirs ? kRmSpecialDirs : 0);
  p.listdirnames = d.dirnames && d.action == kActionList ? 1 : 0;
  p.septhread = d.thread ? 1 : 0;
  p.listonpanel = d.action == kActionList ? 1 : 0;
  p.unmarkmatches = d.action != kActionMark ? 1 : 0;
}

rcvdlgcheck rcvdlg_validfilters(const rcvfilterdata& f) {
  auto fail = [](rcvdlgfield field) { return rcvdlgcheck{false, kRcvPageFilters, field}; };
  if (f.sizeon) {
    if (f.sizefrom < 0) return fail(rcvdlgfield::sizefrom);
    if (f.sizeto < 0 || (f.sizeto > 0 && f.sizeto < f.sizefrom)) return fail(rcvdlgfield::sizeto);
  }
  if (f.dateon) {
    int64_t from, to;
    if (!rdate_to_filetime(f.datefrom, false, from)) return fail(rcvdlgfield::datefrom);
    if (!rdate_to_filetime(f.dateto, true, to) || (to > 0 && to < from))
      return fail(rcvdlgfield::dateto);
  }
  if (f.idon) {
    if (f.idfrom < 0) return fail(rcvdlgfield::idfrom);
    if (f.idto < 0 || (f.idto > 0 && f.idto < f.idfrom)) return fail(rcvdlgfield::idto);
  }
  return rcvdlgcheck{};
}

rcvdlgcheck rcvdlg_validdata(const rcvfilterdata& f, const rcvdlgparams* recovery,
                             bool checksplit) {
  rcvdlgcheck c = rcvdlg_validfilters(f);
  if (!c.ok) return c;
  if (recovery && checksplit && recovery->split && recovery->blocksize <= 0)
    return rcvdlgcheck{false, kRcvPageOptions, rcvdlgfield::blocksize};
  return c;
}

}  // namespace vorn
