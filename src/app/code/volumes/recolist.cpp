// The recovery's two lists: the file list of a size calculation and the sector list written in
// place of recovered data, with the column writer that builds their lines; and the event hook,
// which records nothing.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "foundation/_utf8.h"
#include "foundation/datetime.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uihooks.h"
#include "foundation/windos32.h"
#include "volumes/rcvnames.h"
#include "volumes/recoctx.h"
#include "volumes/recoui.h"
#include "volumes/tvoldrman.h"
#include "volumes/tvolume.h"

namespace vorn {
namespace {

constexpr uint16_t kStrCouldNotCreate = 1651, kStrCouldNotWrite = 1652, kStrSaveFileList = 1768;
constexpr uint16_t kStrWrittenAs = 3693;  // "written as: %s"
constexpr uint16_t kStrSizeDoubtful = 3694;  // "size doubtful"
constexpr uint16_t kStrSectorListText = 3572, kStrSectorListTitle = 3573,
                   kStrRangesOnly = 3585;
constexpr uint16_t kStrAborted = 2910, kStrTotalDirs = 2911, kStrTotalFiles = 2912,
                   kStrTotalVolume = 2913, kStrFilters = 3520, kStrFlags = 3521,
                   kStrNames = 3522, kStrSizes = 3523, kStrModified = 3524;
constexpr int32_t kResOk = 1, kResRanges = 7;
constexpr char16_t kListName[] = u"filelist.txt";
constexpr char16_t kSeparator[] = u"  ";
constexpr char16_t kCommentMark[] = u"#";
// 23 characters, the width of a formatted time such as "2024-05-01 12:30:00.000", so the columns
// after it stay aligned for files without a time.
constexpr char16_t kNoTime[] = u"---------- --:--:--.---";
constexpr char16_t kDirColumn[] = u"<DIR>               ";
constexpr char16_t kEmpty[] = u"";

// Column-writer limits: text is cut at 1023 characters, separators stop at 1037, fields from
// 1038 on are dropped; a text before a format keeps 447 characters, a formatted value after a
// text 63.
constexpr int kLineText = 1023, kLineSeparators = 1037, kLineDrop = 1038;
constexpr int kTextBeforeFormat = 447, kTextAlone = 511, kFormatAfterText = 63;
constexpr int kFilterRoom = 255;
// Runs between break checks of the sector list.
constexpr int32_t kRunsPerCheck = 4096;

// The line being built.
struct linebuilder {
  recoctx& ctx;
  int n = 0;
  // Appends at most max characters, and fewer when the buffer is nearly full: one place stays
  // reserved, so linebuf ends with a zero after each call. What does not fit is dropped without
  // notice, and a null text adds nothing.
  void put(const char16_t* s, int max) {
    if (!s) return;
    const int room = kRecoLineBuf - 1 - n;
    const int len = WideStrLen(s, std::min(max, room));
    std::copy(s, s + len, ctx.linebuf + n);
    n += len;
    ctx.linebuf[n] = 0;
  }
};

// A field's text is one integer with several meanings: 0 and the path marker give no text here,
// other values below 65536 are string ids to load, and larger ones are addresses. The marker is
// tested first so that it is not loaded or dereferenced; Reco_logbuf writes the path for it.
const char16_t* textof(uintptr_t t) {
  if (t == 0 || t == kRecoTextRelPath) return nullptr;
  if (t < 65536) return loadstrW(int(t));
  return reinterpret_cast<const char16_t*>(t);
}

// Divides ids from addresses at 65536 as textof does. Reco_logbuf calls it only for a nonzero
// format, since 0 stands for no format.
TextArg formatof(uintptr_t f) {
  if (f < 65536) return TextArg::id(uint16_t(f));
  return TextArg(reinterpret_cast<const char16_t*>(f));
}

// The field holds the bare address, so the text must stay alive until Reco_logbuf has returned.
uintptr_t ptrtext(const char16_t* s) { return reinterpret_cast<uintptr_t>(s); }

// A message about the list file: the text and the file's name.
int32_t listmessage(recoctx& ctx, uint16_t text, uint32_t flags) {
  std::u16string m = DlgTextW(TextArg::id(text));
  m += u"\n";
  m += ctx.listname;
  // The finished text goes through "%s" as an argument, because a percent sign in the file name
  // would otherwise be read as a format.
  FmtArgs a;
  a.s(m.c_str());
  return rui().messagebox(TextArg(u"%s"), &a, flags);
}

// "filelist.txt" in the current directory.
void defaultlistname(recoctx& ctx) {
  char cwd[kMaxPathUnits + 1];
  ctx.listname[0] = 0;
  if (getcwd(cwd, sizeof cwd)) {
    char16_t w[kMaxPathUnits + 1];
    utf8_to_wc(cwd, w, -1, kMaxPathUnits);
    std::u16string full(w);
    // In the root directory the path is already "/", and a second slash is not added.
    if (full.empty() || full.back() != u'/') full += u'/';
    full += kListName;
    if (full.size() <= size_t(kRecoListNameMax)) {
      cstrW(ctx.listname, full.c_str(), kRecoListNameMax);
      return;
    }
  }
  // Reached when the current directory cannot be read or the joined path exceeds kRecoListNameMax;
  // the bare name then counts from the current directory.
  cstrW(ctx.listname, kListName, kRecoListNameMax);
}

// Puts both list kinds into a common starting state: UTF-16 output and no line begun.
// RecoveryPrepareClusterList switches to UTF-8 later, so it has to call this first.
void listsetup(recoctx& ctx) {
  ctx.utf8 = 0;
  ctx.listdirs = 1;
  ctx.separator = kSeparator;
  ctx.commentmark = kCommentMark;
  ctx.lineend = newlinestr;
  int k = 0;
  // Reco_logbuf builds its lines in 16-bit units, so the 8-bit line end is widened here, at most
  // two characters of it. The cast through uint8_t keeps a character above 127 from being
  // sign-extended.
  for (; k < 2 && newlinestr[k]; k++) ctx.lineend16[k] = char16_t(uint8_t(newlinestr[k]));
  ctx.lineend16[k] = 0;
  ctx.curcolumn = 0;
  ctx.fieldwritten = 0;
  defaultlistname(ctx);
}

// One sector-list line as 8-bit text; false (and the recovery aborted) when it could not be
// written.
bool writeline8(recoctx& ctx, const char16_t* format, const FmtArgs& args) {
  // 127 characters and the ending zero. The lines hold a short word and one or two numbers, not a
  // file name; names go through logname and Reco_logbuf.
  char line[128];
  FormatStr8(line, format, &args, 127);
  if (FWriteNullStr8(ctx.listfile, line, -1)) return true;
  listmessage(ctx, kStrCouldNotWrite, kMbOk);
  recover_setbreak(ctx);
  return false;
}

}  // namespace

void Reco_Log(recoctx&, uint32_t, int32_t, int32_t, int64_t, intptr_t, intptr_t,
              const char16_t*) {}

// Builds one piece of text in linebuf and writes it with a single call. The column reached and
// whether it already holds a field are kept in ctx, so one call can leave a line open and the next
// can continue it. Listfile relies on this: after its four fields curcolumn is 3, and the next
// call's field for column 0 first puts a line end.
void Reco_logbuf(recoctx& ctx, bool endopenline, bool endline, int32_t count,
                 const recologfield* fields) {
  linebuilder b{ctx};
  ctx.linebuf[0] = 0;
  for (int32_t i = 0; i < count; i++) {
    const recologfield& f = fields[i];
    if ((f.column < ctx.curcolumn || (i == 0 && endopenline)) && ctx.curcolumn > 0) {
      b.put(ctx.lineend16, 2);
      ctx.curcolumn = 0;
      ctx.fieldwritten = 0;
    }
    // Skipped columns are filled with separators. The length bound ends the loop even for a column
    // number far beyond what a line can hold.
    while (ctx.curcolumn < f.column && b.n < kLineSeparators) {
      b.put(ctx.separator, kLineDrop);
      ctx.curcolumn++;
      ctx.fieldwritten = 0;
    }
    if (b.n < kLineText) {
      // fieldwritten is still 1 only when an earlier call left the line open in this very column,
      // since moving to another column clears it. The two fields then share the column, as in "a =
      // b".
      if ((f.text || f.format || f.name) && ctx.fieldwritten) b.put(u" = ", 3);
      ctx.fieldwritten = 1;
      const char16_t* text = textof(f.text);
      if (text) b.put(text, f.format ? kTextBeforeFormat : kTextAlone);
      if (f.format) {
        char16_t value[kTextAlone + 1];
        DlgFormatStrW(value, formatof(f.format), f.args, kTextAlone);
        if (text) {
          b.put(u" ", 1);
          b.put(value, kFormatAfterText);
        } else {
          b.put(value, kTextAlone);
        }
      }
      // textof gave nothing for the path marker, so the folder is written here. The name follows
      // without a separator, which is why relpath has to bring its own trailing slash.
      if (f.text == kRecoTextRelPath && ctx.relpath)
        b.put(ctx.relpath, std::min(ctx.relpathlen, kLineText - b.n));
      if (f.name) {
        int max = kLineText - b.n;
        if (f.namelimit > 0) max = std::min(max, f.namelimit);
        b.put(f.name, max);
      }
    }
    if (b.n >= kLineDrop) break;
    if (i + 1 < count) {
      b.put(ctx.separator, kLineDrop);
      ctx.curcolumn++;
      ctx.fieldwritten = 0;
    }
  }
  // Stands after the loop, so a line cut short by the length limit is still ended and the next one
  // starts at column 0.
  if (endline) {
    b.put(ctx.lineend16, 2);
    ctx.curcolumn = 0;
    ctx.fieldwritten = 0;
  }
  if (b.n == 0) return;
  bool ok;
  uint32_t done = 0;
  if (ctx.utf8) {
    const int bytes = wc_to_utf8(ctx.linebuf, ctx.linebuf8, b.n, kRecoLineUtf8 - 1);
    ok = WriteFile(ctx.listfile, ctx.linebuf8, uint32_t(bytes), done) && done == uint32_t(bytes);
  } else {
    // UTF-16 is written low byte first whatever the host's byte order: '#' becomes 23 00 in
    // hexadecimal.
    uint8_t le[2 * kRecoLineBuf];
    for (int i = 0; i < b.n; i++) {
      le[2 * i] = uint8_t(ctx.linebuf[i]);
      le[2 * i + 1] = uint8_t(ctx.linebuf[i] >> 8);
    }
    ok = WriteFile(ctx.listfile, le, uint32_t(2 * b.n), done) && done == uint32_t(2 * b.n);
  }
  // A short write counts as a failure too. OK gives up this piece and lets the run go on, while
  // any other answer requests a break.
  if (!ok && listmessage(ctx, kStrCouldNotWrite, kMbOk | kMbCancel) != kIdOk) BreakRequestC(ctx);
}

// Writes one line of the file list and tells whether it did. Directories appear only when both
// listdirs and the alldirs parameter are set. The line is left open: the next entry or the closing
// summary ends it.
bool listfile(recoctx& ctx, bool withname) {
  if (!ctx.listnames) return false;
  const bool dir = ctx.curfid.isdir() || (ctx.item.attributes & kAttrDirectory);
  if (dir && !(ctx.listdirs && ctx.params && ctx.params->alldirs)) return false;
  char16_t time[64], size[32], attrs[128];
  if (ctx.item.mtime == 0) {
    cstrW(time, kNoTime, 63);
  } else {
    TDateRec d{};
    timest(d, uint64_t(ctx.item.mtime));
    FmtArgs a;
    a.h(d.year).h(d.month).h(d.day).h(d.hour).h(d.minute).h(d.second).h(d.fraction);
    FormatStrW(time, u"%04.4hu-%02hu-%02hu %02hu:%02hu:%02hu.%03hu", &a, 63);
  }
  if (dir) {
    cstrW(size, kDirColumn, 31);
  } else {
    FmtArgs a;
    a.I(ctx.item.size);
    FormatStrW(size, u"%20.20I", &a, 31);
  }
  attrs[0] = 0;
  if (ctx.manager) ctx.manager->GetAttrsText(ctx.item.attributes, ctx.item.flags, attrs, 127);
  // Four fixed columns and up to two remarks, the host name and the doubtful size, which makes
  // six.
  recologfield f[6];
  f[0].column = 0;
  f[0].text = ptrtext(time);
  f[1].column = 1;
  f[1].text = ptrtext(size);
  f[2].column = 2;
  f[2].text = ptrtext(attrs[0] ? attrs : kEmpty);
  f[3].column = 3;
  f[3].text = kRecoTextRelPath;
  f[3].name = withname ? ctx.item.name : nullptr;
  // A name the destination cannot take as it is (too long in UTF-8, or with characters a
  // host name cannot hold) is written under the name the host rules make of it.
  std::u16string host;
  if (withname) {
    host.assign(ctx.item.name, size_t(WideStrLen(ctx.item.name, kFindNameMax)));
    // rcvname_hostsafe changes the name in place and says whether it did. An unchanged name is
    // cleared, and the empty string then means that no remark is needed.
    if (!rcvname_hostsafe(host)) host.clear();
  }
  int32_t count = 4;
  // Declared outside the block because f[4] keeps its address until Reco_logbuf runs.
  FmtArgs hostarg;
  if (!host.empty()) {
    hostarg.s(host.c_str());
    f[4].column = 4;
    f[4].format = kStrWrittenAs;
    f[4].args = &hostarg;
    count = 5;
  }
  // A found file whose end was not found is written as far as the rules reach.
  if (rawclass_sizedoubtful(ctx.item.flags)) {
    // The remark takes the next free column: 4 without a host name remark, 5 with one.
    f[count].column = count;
    f[count].text = kStrSizeDoubtful;
    count++;
  }
  Reco_logbuf(ctx, true, false, count, f);
  return true;
}

// Writes the line that introduces a file in the sector list, for example "#  docs/a.txt". Sector
// lists run with utf8 set, so these lines mix with the 8-bit ones of writeline8 in the same file.
void logname(recoctx& ctx) {
  recologfield f[3];
  f[0].column = 0;
  f[0].text = ptrtext(ctx.commentmark ? ctx.commentmark : kCommentMark);
  f[1].column = 1;
  f[1].text = kRecoTextRelPath;
  f[1].name = ctx.item.name;
  f[2].column = 2;
  f[2].text = kStrSizeDoubtful;
  Reco_logbuf(ctx, true, true, rawclass_sizedoubtful(ctx.item.flags) ? 3 : 2, f);
}

// Asks the volume for one run after the other and writes a line for each that passes the filters.
// False means only that there was no object to read; a break or a failed write returns true, and
// the caller learns of it from the state of ctx.
bool RecoveryListClusters(recoctx& ctx) {
  drvdata* dd = ctx.params ? ctx.params->drivedata : nullptr;
  if (!dd || !dd->volume) return false;
  // With ranges set, the name waits until a first run qualifies, so files outside the ranges leave
  // no line. Without ranges it is written at once, even for an object that has no runs.
  bool pending = ctx.listnames;
  if (pending && ctx.ranges.empty()) {
    logname(ctx);
    pending = false;
  }
  if (ctx.objsize == 0) return true;
  const int64_t sector = ctx.sectorsize > 0 ? ctx.sectorsize : 512;
  char16_t mark[2] = {ctx.commentmark && ctx.commentmark[0] ? ctx.commentmark[0] : u'#', 0};
  // The mark in front keeps virtual and inline lines apart from the plain "start count" pairs.
  const std::u16string virtfmt = std::u16string(mark) + u"virtual %I";
  const std::u16string inlinefmt = std::u16string(mark) + u"inline %I %I";
  for (int32_t i = 0; i < INT32_MAX; i++) {
    if (i % kRunsPerCheck == kRunsPerCheck - 1 && recover_getbreak(ctx, false)) break;
    int64_t pos = 0, vlen = 0, len = 0;
    bool isinline = false;
    uint32_t kind = 0;
    if (!dd->volume->objdata_getrun(dd->object, i, pos, vlen, len, isinline, kind)) break;
    if (ctx.virtualruns && vlen > 0) {
      if (pending) {
        logname(ctx);
        pending = false;
      }
      // Rounds up to whole sectors: 1000 bytes in sectors of 512 give 1 + 1 = 2. Adding the
      // remainder's sector after the division avoids an overflow for a very large vlen.
      const int64_t v = ctx.byteunits ? vlen : vlen / sector + (vlen % sector ? 1 : 0);
      if (!writeline8(ctx, virtfmt.c_str(), FmtArgs().I(v))) return true;
    }
    // A run without a place on the device, or one that ends past the largest position, is
    // not listed.
    if (len <= 0 || pos < 0 || pos > INT64_MAX - len) continue;
    if (isinline && !ctx.inlineruns) continue;
    if (!ctx.ranges.empty()) {
      const bool meets = std::any_of(ctx.ranges.begin(), ctx.ranges.end(), [&](const recorange& r) {
        // Both ends are exclusive, so a run that ends at 8192 does not meet a range starting
        // there. A run that meets a range is listed whole, not cut to it. The sum cannot overflow
        // after the check above.
        return r.start < pos + len && r.end > pos;
      });
      if (!meets) continue;
    }
    if (pending) {
      logname(ctx);
      pending = false;
      if (ctx.aborted) break;
    }
    int64_t a = pos, b = len;
    if (!ctx.byteunits) {
      a = pos / sector;
      // Counts each sector the run touches. With 512-byte sectors, pos 700 and len 1000 give a = 1
      // and b = (188 + 1000 + 511) / 512 = 3, the sectors 1 to 3.
      b = (pos % sector + len + sector - 1) / sector;
    }
    if (isinline) {
      if (!writeline8(ctx, inlinefmt.c_str(), FmtArgs().I(a).I(b))) return true;
    } else {
      if (!writeline8(ctx, u"%I %I", FmtArgs().I(a).I(b))) return true;
      // Only runs with a place of their own on the device add to the volume; virtual and inline
      // ones do not.
      ctx.counters.volrecovered += len;
    }
  }
  return true;
}

// The name from listsetup is the dialog's proposal and is replaced in place by the user's choice.
// False covers both a cancelled dialog and a file that could not be created; listfile is then not
// an open file.
bool RecoveryPrepareList(TWindow* owner, recoctx& ctx) {
  listsetup(ctx);
  ctx.listnames = 1;
  if (!rui().savefiledlg(owner, DlgTextW(TextArg::id(kStrSaveFileList)), u"*.txt",
                         ctx.listname, kRecoListNameMax))
    return false;
  ctx.listfile = CreateFileExW(ctx.listname);
  if (ctx.listfile < 0) {
    listmessage(ctx, kStrCouldNotCreate, kMbOk);
    return false;
  }
  return true;
}

// Shows the options dialog again after each visit to the ranges dialog. Each round fills rec from
// ctx and copies the answers back before the result is looked at, so choices already made survive
// the detour.
bool RecoveryPrepareClusterList(TWindow* owner, recoctx& ctx) {
  ctx.rangesectorsize = ctx.sectorsize;
  ctx.ranges.clear();
  listsetup(ctx);
  ctx.listnames = 0;
  ctx.byteunits = ctx.virtualruns = ctx.inlineruns = 0;
  for (;;) {
    recosectorlistrec rec;
    rec.title = DlgTextW(TextArg::id(kStrSectorListTitle));
    rec.text = DlgTextW(TextArg::id(kStrSectorListText));
    rec.rangestext = DlgTextW(TextArg::id(kStrRangesOnly));
    if (ctx.ranges.empty()) {
      rec.rangestext += u" -";
    } else {
      char16_t n[32];
      FmtArgs a;
      a.l(int32_t(ctx.ranges.size()));
      FormatStrW(n, u" (%l)", &a, 31);
      rec.rangestext += n;
    }
    cstrW(rec.path, ctx.listname, kRecoListNameMax);
    rec.paths = ctx.listnames;
    // Virtual runs have no position on the device that a range could be compared with, so the
    // option is disabled and cleared while ranges exist.
    rec.virtualenabled = ctx.ranges.empty() ? 1 : 0;
    rec.virtualruns = ctx.ranges.empty() ? ctx.virtualruns : 0;
    rec.inlineruns = ctx.inlineruns;
    rec.bytes = ctx.byteunits;
    const int32_t result = rui().sectorlistdlg(owner, rec);
    ctx.listnames = rec.paths;
    ctx.virtualruns = ctx.ranges.empty() ? rec.virtualruns : 0;
    ctx.inlineruns = rec.inlineruns;
    ctx.byteunits = rec.bytes;
    cstrW(ctx.listname, rec.path, kRecoListNameMax);
    if (result == kResRanges) {
      const bool had = !ctx.ranges.empty();
      // The dialog works on a copy: cancelling it leaves the ranges as they were.
      std::vector<recorange> edited = ctx.ranges;
      if (rui().rangesdlg(owner, ctx.manager ? ctx.manager->dev : nullptr, edited)) {
        // Ranges from the dialog are byte ranges; empty or reversed ones are dropped.
        edited.erase(std::remove_if(edited.begin(), edited.end(),
                                    [](const recorange& r) { return r.end <= r.start; }),
                     edited.end());
        ctx.ranges = std::move(edited);
        // Only the step from no ranges to some presets the options. Later edits of the ranges keep
        // what the user has chosen since.
        if (!had && !ctx.ranges.empty()) {
          ctx.listnames = 1;
          ctx.inlineruns = 1;
          ctx.virtualruns = 0;
        }
      }
      continue;
    }
    // The dialog itself opened the file, and its handle now belongs to ctx until recolist_close.
    // OK without a valid handle ends like a cancel.
    if (result == kResOk && rec.filehandle >= 0) {
      ctx.listfile = rec.filehandle;
      ctx.clusterlist = 1;
      ctx.utf8 = 1;
      return true;
    }
    ctx.ranges.clear();
    return false;
  }
}

// Joins a short mark for each active selection: the bits 0x1 and 0x4 add "+Std +Fnd ". The buffer
// needs max + 1 characters, as CalcSize_LogResults provides.
int32_t recovrep_flagfilters(const recoctx& ctx, char16_t* buffer, int32_t max) {
  std::u16string t;
  const rcvparams* p = ctx.params;
  if (p) {
    const uint32_t m = p->rmask;
    if (m & kRmMarkedOnly) t += u"Mark ";
    if (p->withsubdirs) {
      t += u"+Dir ";
      if (p->alldirs) t += u"(all) ";
    }
    static const struct { uint32_t bit; const char16_t* text; } kPieces[] = {
        {0x1, u"+Std "},    {0x2, u"+Rmv "},    {0x4, u"+Fnd "},   {0x8, u"+FndRmv "},
        {0x20, u"+AltS "},  {0x80, u"+BOF "},   {0x100, u"+BEOF "}, {0x200, u"+BNEOF "},
        {0x400, u"+BOFTr "}, {0x800, u"+EOF "}};
    for (const auto& piece : kPieces)
      if (m & piece.bit) t += piece.text;
  }
  return cstrW(buffer, t.c_str(), max);
}

int32_t recovrep_mdatefilters(const recoctx& ctx, char16_t* buffer, int32_t max) {
  buffer[0] = 0;
  const rcvparams* p = ctx.params;
  if (!p || !p->dateon) return 0;
  auto date = [](int64_t ft, FmtArgs& a) {
    TDateRec d{};
    // An unset limit keeps the zeroed record and is shown as 0000-00-00 instead of being converted
    // to a date.
    if (ft != 0) timest(d, uint64_t(ft));
    a.h(d.year).h(d.month).h(d.day);
  };
  FmtArgs a;
  date(p->datefrom, a);
  date(p->dateto, a);
  return FormatStrW(buffer, u"%04.4hu-%02hu-%02hu - %04.4hu-%02hu-%02hu", &a, max);
}

// Writes the closing summary of the file list: a note if the run did not complete, the filters in
// force and the totals. Whichever call comes first ends the line that listfile left open.
void CalcSize_LogResults(recoctx& ctx) {
  const rcvparams* p = ctx.params;
  auto field = [](uintptr_t text, uintptr_t format = 0, const FmtArgs* args = nullptr,
                  const char16_t* name = nullptr) {
    recologfield f;
    f.text = text;
    f.format = format;
    f.args = args;
    f.name = name;
    return f;
  };
  if (!ctx.completed || ctx.aborted) {
    const recologfield g[] = {field(ptrtext(kEmpty)), field(kStrAborted)};
    Reco_logbuf(ctx, true, true, 2, g);
  }
  {
    const recologfield g[] = {field(ptrtext(kEmpty)), field(kStrFilters)};
    Reco_logbuf(ctx, true, true, 2, g);
  }
  char16_t flags[kFilterRoom + 1], dates[kFilterRoom + 1];
  recovrep_flagfilters(ctx, flags, kFilterRoom);
  recovrep_mdatefilters(ctx, dates, kFilterRoom);
  // The fields in g3 point to these arguments, so they must outlive the blocks that fill them.
  FmtArgs sizes, ids;
  // The filter text is handed over as a name, which is copied as it stands and is not read as a
  // format.
  std::vector<recologfield> g3 = {field(kStrFlags, 0, nullptr, flags)};
  if (p && p->namemask) g3.push_back(field(kStrNames, 0, nullptr, p->maskbuf));
  if (p && p->sizeon) {
    sizes.I(p->sizemin).I(p->sizemax);
    g3.push_back(field(kStrSizes, ptrtext(u"%I - %I"), &sizes));
  }
  if (p && p->dateon) g3.push_back(field(kStrModified, 0, nullptr, dates));
  if (p && p->idon) {
    ids.I(p->idmin).I(p->idmax);
    g3.push_back(field(0, ptrtext(u"ID%I - %I"), &ids));
  }
  Reco_logbuf(ctx, true, true, int32_t(g3.size()), g3.data());
  FmtArgs dirs, files, volume;
  dirs.l(ctx.totals.dirs);
  files.l(ctx.totals.files);
  volume.I(ctx.totals.volume).I(ctx.totals.volume);
  const recologfield g4[] = {field(ptrtext(kEmpty)), field(0, kStrTotalDirs, &dirs),
                             field(0, kStrTotalFiles, &files),
                             field(0, kStrTotalVolume, &volume)};
  Reco_logbuf(ctx, true, true, 4, g4);
}

void recolist_close(recoctx& ctx) {
  if (ctx.listfile >= 0) CloseHandle(ctx.listfile);
  // The handle is reset so that a second call closes nothing.
  ctx.listfile = -1;
  ctx.ranges.clear();
}

}  // namespace vorn
