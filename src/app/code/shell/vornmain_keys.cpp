// The configuration keys in their test order, each with its reader, limits and variable.
#include "shell/vornmain_keys.h"

#include <algorithm>
#include <cstring>

#include "devices/devcfg.h"
#include "editor/editcfg.h"
#include "fat/fatcfg.h"
#include "foundation/_utf8.h"
#include "foundation/codepages.h"
#include "foundation/scanner.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "partitions/partcfg.h"
#include "scan/scancfg.h"
#include "shell/vornmain_inifile.h"
#include "shell/vornmain_iniread.h"
#include "shell/vornmain_params.h"
#include "uwforms/twindows_metrics.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_paths.h"
#include "volumes/volcfg.h"

namespace vorn {

namespace {

// Longest argument in UTF-16 units; InitParams sizes its buffer by it and ini_cmdline cuts longer
// arguments to it.
constexpr int kArgMax = 511;
constexpr size_t kStrMax = 511;

bool l32(const char* line, const char* key, int64_t& v) { return cfg_num(line, key, u"%l", v); }
bool h16(const char* line, const char* key, int64_t& v) { return cfg_num(line, key, u"%h", v); }

// A string value of at most max bytes; false when it is empty.
bool str(const char* line, const char* key, char* dst, size_t max) {
  // An empty value counts as no value, so the variable keeps what it had. Handlers for which an
  // empty value means something call getstr8param themselves.
  return getstr8param(line, key, dst, max) && dst[0];
}


// UTF-8 into a UTF-16 buffer of max units; false when it does not fit whole.
bool toUtf16(const char* s, char16_t* dst, int max) {
  // The first call only measures, so a text that is too long leaves dst untouched.
  if (utf8_to_wc(s, nullptr, -1, 0) > max) return false;
  utf8_to_wc(s, dst, -1, max);
  return true;
}

// A stored path made full; false (dst untouched) when the full path would have to be cut.
bool fullPath(const char* s, char16_t* dst, int max) {
  std::u16string full(size_t(kMaxPathUnits) + 1, u'\0');
  Rel8ToFullPathW(s, full.data(), kMaxPathUnits);
  // The string was created at full size and padded with zeros, so the path's length has to be
  // counted up to the terminator.
  size_t n = std::char_traits<char16_t>::length(full.c_str());
  // dst must hold max + 1 units, because a path of exactly max units still gets its terminator at
  // dst[max].
  if (n > size_t(max)) return false;
  full.copy(dst, n);
  dst[n] = 0;
  return true;
}

// The start-up keys: the first one that acts wins.
void startup(const char* line, const char* key, int32_t mode, int32_t kind, bool takeempty) {
  TMainParams& mp = *mainparams;
  char v[kStartupTextMax + 1];
  getstr8param(line, key, v, kStartupTextMax);
  // A nonzero startupmode means an earlier key has already acted. takeempty lets a key act without
  // a value, as "startupcopy=" does.
  if (mp.startupmode != 0 || (!v[0] && !takeempty)) return;
  mp.startupmode = mode;
  mp.startupkind = kind;
  std::memcpy(mp.startuptext, v, sizeof v);
}

// A font key: a family of at most 255 bytes of UTF-8 into the name buffer.
bool font(const char* line, const char* key, char16_t* name) {
  char v[kStrMax + 1];
  // The limit counts bytes before conversion: 200 Cyrillic letters take 400 bytes and are refused,
  // although they would need only 200 UTF-16 units.
  if (!str(line, key, v, kStrMax) || std::strlen(v) > size_t(kFontNameMax)) return false;
  return toUtf16(v, name, kFontNameMax);
}

// The toolbar keys: a value holding '.' is a file path, kept without further use; others are
// numbers (hexpat first when given, hexflag then tells which matched).
void toolbarkey(const char* line, const char* key, int path, const char16_t* hexpat,
                int32_t& var, uint8_t* hexflag) {
  TMainParams& mp = *mainparams;
  char v[kStrMax + 1];
  // A value with a '.' ends here even if its path does not fit, so it is not tried as a number and
  // var keeps its value.
  if (getstr8param(line, key, v, kStrMax) && std::strchr(v, '.')) {
    fullPath(v, mp.toolbarpaths[path], kParamPathMax);
    return;
  }
  ScanArgs a(8);
  // Scanf returns 0 on a match. With the pattern "0x%x", "0x1F" stores 31 and sets the flag to 1,
  // while "31" falls through to the decimal reader, stores the same 31 and sets it to 0. A caller
  // that passes hexpat must pass hexflag too, since it is written here without a check.
  if (hexpat && Scanf(line + std::strlen(key), hexpat, &a, false) == 0) {
    var = int32_t(a.readUnsigned(0, 4));
    *hexflag = 1;
    return;
  }
  int64_t n;
  if (l32(line, key, n)) {
    var = int32_t(n);
    if (hexflag) *hexflag = 0;
  }
}

using Handler = void (*)(const char* line, const char* key);
// The key text includes its '=', which keeps "breakhook=" apart from "breakhookimm=". Handlers
// receive it again because the value starts right after it in the line.
struct Key {
  const char* key;
  Handler handle;
};

// ini_setline stops at the first entry that matches. Handlers use mainparams without a check
// because ini_setline has made it. When a key is repeated, plain settings take the last usable
// line, while those guarded by a "not set yet" test keep the first.
const Key kKeys[] = {
    {"iniautosave=", [](const char* l, const char* k) { cfg_flag(l, k, mainparams->iniautosave); }},
    {"breakhook=", [](const char* l, const char* k) { cfg_flag(l, k, breakhook); }},
    {"breakhookimm=", [](const char* l, const char* k) { cfg_flag(l, k, breakhookimm); }},
    {"master=", [](const char* l, const char* k) { cfg_flag(l, k, master); }},
    {"notadmin=", [](const char* l, const char* k) { cfg_flag(l, k, mainparams->notadmin); }},
    {"hints=", [](const char* l, const char* k) { cfg_flag(l, k, hints.on); }},
    {"stephints=",
     [](const char* l, const char* k) {
       int64_t v;
       if (!l32(l, k, v)) return;
       hints.step = uint8_t(v);
       // A step value switches hints on as a whole, so the order of lines counts: "hints=0"
       // followed by "stephints=1" ends with hints on, the reverse order with hints off.
       if (hints.step) hints.on = 1;
       mainparams->savedstephints = hints.step;
     }},
    {"popuphints=",
     [](const char* l, const char* k) {
       int64_t v;
       if (!l32(l, k, v)) return;
       hints.popup = v != 0;
       if (hints.popup) hints.on = 1;
     }},
    {"startupcopy=", [](const char* l, const char* k) { startup(l, k, 2, 0, true); }},
    {"startupdev=", [](const char* l, const char* k) { startup(l, k, 1, 0, false); }},
    {"startupraid=",
     [](const char* l, const char* k) {
       char v[2];
       // One byte is enough to see whether there is a value: with one the kind is 1, without one
       // it is 4, the same kind that "startup=r" selects.
       getstr8param(l, k, v, 1);
       startup(l, k, 1, v[0] ? 1 : 4, true);
     }},
    {"startupimage=",
     [](const char* l, const char* k) {
       TMainParams& mp = *mainparams;
       // startup() makes this test too, but only after startupimage would have been overwritten,
       // so it has to come first here.
       if (mp.startupmode != 0) return;
       char v[kStartupTextMax + 1];
       if (!str(l, k, v, kStartupTextMax)) return;
       // The mode is set only after the path has been converted, so a path that does not fit
       // leaves the start-up choice open for a later key.
       if (!toUtf16(v, mp.startupimage, kStartupTextMax)) return;
       startup(l, k, 1, 2, false);
     }},
    {"startup=",
     [](const char* l, const char* k) {
       TMainParams& mp = *mainparams;
       if (mp.startupmode != 0) return;
       char v[2];
       getstr8param(l, k, v, 1);
       // Setting bit 0x20 folds ASCII capitals: 'R' (0x52) becomes 'r' (0x72). An empty value
       // becomes a blank and matches no letter.
       const char c = char(v[0] | 0x20);  // the first letter, either case
       startup(l, k, 1, c == 'r' ? 4 : 3, false);
       // The mode is still 0 when the value was empty; the preselection then stays as it was.
       if (mp.startupmode == 0) return;
       // The device dialog's preselection: A the list kept when B names none, B the list, C
       // the entry.
       int32_t* sel = mp.startupsel;
       // sel[0] changes only for 'o'. Results for sel[1] and sel[2]: "i" gives -1 and -1, "p"
       // gives 0 and 0, "o" and other letters give -2 and -1.
       sel[1] = -2;
       sel[2] = -1;
       if (c == 'i') {
         sel[1] = -1;
       } else if (c == 'o') {
         sel[0] = -2;
       } else if (c == 'p') {
         sel[1] = 0;
         sel[2] = 0;
       }
     }},
    {"exclude=", [](const char*, const char*) {}},
    {"queryclosedevice=",
     [](const char* l, const char* k) { cfg_flag(l, k, mainparams->queryclosedevice); }},
    {"showpartitions=",
     [](const char* l, const char* k) {
       int64_t v;  // the device layer reads it as well
       // Only the number 2 clears the flag; other numbers, 0 included, set it.
       if (l32(l, k, v)) mainparams->showpartlist = v != 2;
     }},
    {"usecodepage=",
     [](const char* l, const char* k) {
       char v[257];
       // -1 marks a code page not set yet, so a later line does not replace it. Only the number is
       // kept here; UpdateUseCP looks up its table later, when more tables may have been loaded.
       if (mainparams->usecodepage == -1 && str(l, k, v, 256))
         mainparams->usecodepage = int32_t(cptablestr2num(v));
     }},
    {"oemcodepage=",
     [](const char* l, const char* k) {
       char v[257];
       if (mainparams->oemcodepage == -1 && str(l, k, v, 256))
         mainparams->oemcodepage = int32_t(cptablestr2num(v));
     }},
    {"loadcptables=",
     [](const char* l, const char* k) {
       char v[kStrMax + 1];
       char16_t path[kParamPathMax + 1];
       // The tables are loaded as soon as the line is read, whereas "loadlngfiles=" only stores
       // its mask for UpdateLangFiles.
       if (str(l, k, v, kStrMax) && fullPath(v, path, kParamPathMax)) LoadXLTables(path);
     }},
    {"loadlngfiles=",
     [](const char* l, const char* k) {
       char v[kLngFileMax + 1];
       if (!mainparams->loadlngfiles[0] && str(l, k, v, kLngFileMax))
         std::memcpy(mainparams->loadlngfiles, v, sizeof v);
     }},
    {"lngfile=",
     [](const char* l, const char* k) {
       char v[kLngFileMax + 1];
       // The path is kept as written, without being made full; the first value that is not empty
       // stays.
       if (!mainparams->lngfile[0] && str(l, k, v, kLngFileMax))
         std::memcpy(mainparams->lngfile, v, sizeof v);
     }},
    {"applylngcodepage=",
     [](const char* l, const char* k) {
       int64_t v;
       // The seen flag makes the first usable line win. It also stops UpdateUseCP from switching
       // the setting on by itself when no OEM code page is configured.
       if (mainparams->applylngcodepageseen || !h16(l, k, v)) return;
       applylngcodepage = v != 0;
       mainparams->applylngcodepageseen = 1;
     }},
    {"translitenable=",
     [](const char* l, const char* k) {
       int64_t v;
       if (h16(l, k, v)) translitenable = v != 0;
     }},
    {"viewtranslit=",
     [](const char* l, const char* k) {
       int64_t v;
       if (h16(l, k, v)) viewtranslit = v != 0;
     }},
    {"shellopen=",
     [](const char* l, const char* k) {
       char v[kParamPathMax + 1];
       if (str(l, k, v, kParamPathMax)) shellopen = v;
     }},
    {"mainwndsplit=",
     [](const char* l, const char* k) {
       int64_t v;
       // A number outside 0 to 5 is ignored, not clamped.
       if (l32(l, k, v) && v >= 0 && v <= 5) mainwndsplit = uint8_t(v);
     }},
    {"mainwndpos=",
     [](const char* l, const char* k) {
       // Four 32-bit values of 4 bytes each, read back at offsets 0, 4, 8 and 12:
       // "mainwndpos=10,20,800,600" gives x 10, y 20, width 800 and height 600.
       ScanArgs a(16);
       bool present;
       if (!ini_getval(l, k, u"%l,%l,%l,%l", present, a) || !present) return;
       mainwndpos.x = int32_t(a.readSigned(0, 4));
       mainwndpos.y = int32_t(a.readSigned(4, 4));
       mainwndpos.width = int32_t(a.readSigned(8, 4));
       mainwndpos.height = int32_t(a.readSigned(12, 4));
     }},
    {"dialogfontsize=",
     [](const char* l, const char* k) {
       int64_t v;
       // Out-of-range sizes are clamped, so 200 becomes 128.
       if (l32(l, k, v)) SetDialogFontSize(int32_t(std::clamp<int64_t>(v, -128, 128)));
     }},
    {"dialogfont=",
     [](const char* l, const char* k) {
       // font() checks the name and stores it as UTF-16. SetDialogFont takes the 8-bit text, so
       // the value is read again, and only after the name was accepted.
       if (!font(l, k, mainparams->dialogfontname)) return;
       char v[kStrMax + 1];
       getstr8param(l, k, v, kStrMax);
       SetDialogFont(v);
     }},
    {"editorfontsize=",
     [](const char* l, const char* k) {
       int64_t v;
       if (!h16(l, k, v)) return;
       // The 16-bit cast comes before the clamp, so 65535 counts as -1 and ends at 6, not at 24.
       editorfontsize = std::clamp<int32_t>(int16_t(v), 6, 24);
       mainparams->editorfontsize = editorfontsize;
     }},
    {"editorfontbold=",
     [](const char* l, const char* k) {
       int64_t v;
       if (h16(l, k, v)) editorfontbold = v != 0;
     }},
    {"editorfont=",
     [](const char* l, const char* k) {
       if (font(l, k, mainparams->editorfontname)) editorfont = mainparams->editorfontname;
     }},
    {"dialogwidth=",
     [](const char* l, const char* k) {
       int64_t v;
       // The call takes both percentages, so the height is passed on as it stands.
       if (l32(l, k, v)) SetDialogPercent(int32_t(v), dialogheight);
     }},
    {"dialogheight=",
     [](const char* l, const char* k) {
       int64_t v;
       if (l32(l, k, v)) SetDialogPercent(dialogwidth, int32_t(v));
     }},
    {"toolbarmenuitem=", [](const char* l, const char* k) { cfg_flag(l, k, toolbarmenuitem); }},
    {"toolbar=",
     [](const char* l, const char* k) {
       toolbarkey(l, k, 0, nullptr, mainparams->toolbar, nullptr);
     }},
    {"toolbarmask=",
     [](const char* l, const char* k) {
       // The index selects the slot in toolbarpaths, one for each of the four toolbar keys.
       toolbarkey(l, k, 1, u"0x%x", mainparams->toolbarmask, &mainparams->toolbarmaskhex);
     }},
    {"toolbardis=",
     [](const char* l, const char* k) {
       toolbarkey(l, k, 2, nullptr, mainparams->toolbardis, nullptr);
     }},
    {"toolbardismask=",
     [](const char* l, const char* k) {
       toolbarkey(l, k, 3, u"0x%x", mainparams->toolbardismask, &mainparams->toolbardismaskhex);
     }},
    {"smallicons=", [](const char* l, const char* k) { cfg_flag(l, k, smallicons); }},
    {"colormap=",
     [](const char* l, const char* k) { loadasdwordarr(l, k, colormap, true, kColorMapSize); }},
    {"osxhelpviewer=",
     [](const char* l, const char* k) {
       int64_t v;
       if (h16(l, k, v)) mainparams->osxhelpviewer = v != 0;
     }},
    {"fillsecreport=",
     [](const char* l, const char* k) {
       char v[kStrMax + 1];
       // Without a '.' the value is not taken as a path and is ignored.
       if (str(l, k, v, kStrMax) && std::strchr(v, '.'))
         fullPath(v, mainparams->fillsecreport, kParamPathMax);
     }},
    {"fsscan2_10=", [](const char* l, const char* k) { cfg_flag(l, k, fsscan2_10); }},
    {"ckeventtick=",
     [](const char* l, const char* k) {
       int64_t v;
       if (l32(l, k, v)) ckeventtick = uint16_t(v);
     }},
    {"kilobyte=",
     [](const char* l, const char* k) {
       int64_t v;
       // Other numbers leave the unit unchanged.
       if (l32(l, k, v) && (v == 1000 || v == 1024)) kilobyte = int32_t(v);
     }},
};

// The subsystems that own keys, each with its setter; a key may belong to several of them
// ("volumeseachblock=", "showpartitions=").
bool (*const kOwners[])(const char* line) = {
    devcfg::devcfg_setline, partcfg_setline,  volcfg_setline,  fatcfg_setline,
    ntfssearchcfg_setline,  scancfg_setline, editcfg_setline,
};

}  // namespace

bool ini_setline(const char* line) {
  // This test is what allows the handlers to use mainparams directly.
  if (!line || !mainparams) return false;
  bool taken = false;
  for (const Key& k : kKeys) {
    if (!ini_iskey(line, k.key)) continue;
    k.handle(line, k.key);
    taken = true;
    break;
  }
  // setline must stand before taken: the other way round, || would skip the remaining owners once
  // a key was taken, and a shared key such as "showpartitions=" would not reach them.
  for (auto setline : kOwners) taken = setline(line) || taken;
  return taken;
}

void ini_readtext(const std::string& text) {
  char line[kIniLineMax];
  size_t pos = 0, start = 0, end = 0;
  bool lineend = false;
  while (ReadIniString(line, text.data(), text.size(), start, lineend, pos, end)) {
    // Section headings are skipped like comments, so a key acts the same under whichever heading
    // it stands.
    if (!line[0] || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    ini_setline(line);
  }
}

void ini_cmdline(const std::vector<std::u16string>& args) {
  // Each argument is copied because it is cut and stripped below.
  for (std::u16string a : args) {
    if (a.size() > size_t(kArgMax)) a.resize(size_t(kArgMax));
    // Only one leading '-' or '/' is removed, and the test for "ini" that follows is
    // case-sensitive.
    if (!a.empty() && (a[0] == u'-' || a[0] == u'/')) a.erase(0, 1);
    if (a.compare(0, 3, u"ini") != 0) continue;
    std::u16string path = a.substr(3);
    // The closing quote may be missing: both "a b.cfg" in quotes and the same text with only the
    // opening quote give the path a b.cfg.
    if (!path.empty() && path[0] == u'"') {
      path.erase(0, 1);
      if (!path.empty() && path.back() == u'"') path.pop_back();
    }
    inifile_setpath(path.c_str());
    return;  // the first one wins
  }
}

void InitParamsArgs(const std::vector<std::u16string>& args) {
  if (!mainparams) return;
  mainparams->dialogfontname[0] = 0;
  // The command line goes first because it may choose the file that is read next. If that file
  // cannot be read, the variables keep their defaults.
  ini_cmdline(args);
  std::string text;
  if (!inifile_getbuf(text, false)) return;
  ini_readtext(text);
}

void InitParams() {
  std::vector<std::u16string> args;
  char16_t arg[kArgMax + 1];
  // Counting starts at 1 to leave out the program's name.
  for (int i = 1, n = GetArgCount(); i < n; i++) args.emplace_back(GetArgStrW(arg, i, kArgMax));
  InitParamsArgs(args);
}

}  // namespace vorn
