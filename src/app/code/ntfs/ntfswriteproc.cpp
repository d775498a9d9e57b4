// The user's NTFS write commands. The dialogs, the questions and the look-ups that decide what
// an operation does run on the user-interface thread first; the changes then run on a
// device-locked worker inside one journal action, which a failure drops whole.
#include "ntfs/ntfswriteproc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "devices/devapply.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "foundation/uihooks.h"
#include "foundation/_utf8.h"
#include "ntfs/ntfsattrlistfile.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsdump.h"
#include "ntfs/ntfsobj.h"
#include "ntfs/ntfsfileops.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsindexwrite.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsalloc.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfswriteop.h"
#include "ntfs/tntpnlvolman.h"
#include "volumes/drvdata.h"
#include "volumes/rcvmatch.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

constexpr uint32_t kIconError = 2;
constexpr uint16_t kStrVersion = 1780, kStrSystemDirCreate = 1784, kStrOpenSource = 1785,
                   kStrCopyFile = 1786, kStrCopyPrompt = 1789, kStrReadDoc = 1790,
                   kStrNoInit = 1792, kStrScan = 1794, kStrExists = 1795, kStrAppend = 1796,
                   kStrOpenFile = 1797, kStrAlloc = 1798, kStrUpdateRuns = 1799,
                   kStrUpdateDir = 1800, kStrDirPrompt = 1808, kStrCreateDir = 1809,
                   kStrNameExists = 1810, kStrMkdir = 1811, kStrRepair = 1812,
                   kStrRepairError = 1813, kStrFlush = 1814, kStrSystemDirDelete = 1815,
                   kStrSystemFile = 1816, kStrDeleteMft = 1817, kStrDelete = 1818,
                   kStrUnexpected = 1819, kStrNotEmpty = 1820, kStrMaybeNotEmpty = 1821,
                   kStrRemove = 1822, kStrItems = 1825, kStrCouldNotOpen = 1654,
                   kStrCouldNotCreate = 1651, kStrCouldNotWrite = 1652, kStrInUse = 3680;
constexpr int32_t kHelpCopy = 4801, kHelpDir = 4802;
constexpr uint32_t kSystemDir = 11;
constexpr int32_t kNameMax = 255;
constexpr int32_t kCmdCopy = 4801, kCmdMkdir = 4802, kCmdRepair = 4803, kCmdRemove = 4805;
constexpr int32_t kBroadcastRefresh = 13872, kBroadcastValue = 20502;

// The command's menu text, which names its changes in the Undo and Redo texts.
uint16_t commandtitle(int32_t command) {
  switch (command) {
    case kCmdCopy: return 1195;
    case kCmdMkdir: return 1196;
    case kCmdRemove: return 1197;
    case kCmdRepair: return 1198;
    default: return 0;
  }
}
// The refusal of a volume Windows would replay its log over.
constexpr const char16_t* kUncleanText =
    u"The volume was not shut down cleanly (%s).\nCheck it with chkdsk before writing to it.";

// A typed name that no NTFS directory can hold.
constexpr const char16_t* kBadNameText =
    u"Invalid name: \"/\", NUL, \".\" and \"..\" are not allowed, and at most 255 characters.";

ntfs_writeui g_default;
ntfs_writeui* g_ui = nullptr;

int32_t ask(TextArg text, const FmtArgs* args, uint32_t flags) {
  return vhost().messagebox(nullptr, text, args, flags);
}
void error(uint16_t id, const FmtArgs* args = nullptr) {
  (void)ask(TextArg::id(id), args, kMbOk | kIconError);
}
void errorcode(uint16_t id, logerror r) {
  FmtArgs a;
  a.h(uint16_t(r));
  error(id, &a);
}
bool yes(uint16_t id, const FmtArgs* args = nullptr) {
  return ask(TextArg::id(id), args, kMbYes | kMbNo) == kIdYes;
}
// A message that shows its argument (a path, a name or a count) under the text.
int32_t askwith(TextArg text, const std::u16string& arg, uint32_t flags) {
  uint8_t isw = 0;
  const char16_t* t = _dlgtostrW(text, &isw);
  FmtArgs a;
  a.s(t ? t : u"").s(arg.c_str());
  return ask(TextArg(u"%s\n\n%s"), &a, flags);
}
void errorwith(TextArg text, const std::u16string& arg) {
  (void)askwith(text, arg, kMbOk | kIconError);
}
bool ok(uint16_t id, const FmtArgs* args = nullptr) {
  return ask(TextArg::id(id), args, kMbOk | kMbCancel) == kIdOk;
}

// NTFS time of a host time.
int64_t ntfstime(const timespec& t) {
  constexpr int64_t kEpochDiff = 116444736000000000;  // 1601-01-01 to 1970-01-01
  return kEpochDiff + int64_t(t.tv_sec) * 10000000 + t.tv_nsec / 100;
}

// A typed name: no "/", no NUL, not "." or "..", at most 255 units.
bool validname(const std::u16string& n) {
  return !n.empty() && n.size() <= size_t(kNameMax) && n != u"." && n != u".." &&
         n.find(u'/') == std::u16string::npos && n.find(u'\0') == std::u16string::npos;
}

std::string hostpath(const std::u16string& s) {
  std::string out(s.size() * 3 + 1, '\0');
  const int n = wc_to_utf8(s.data(), out.data(), int(s.size()), int(out.size()) - 1);
  out.resize(size_t(std::max(n, 0)));
  return out;
}

std::u16string dirpath(tntpnlvolumemanager& m, int32_t dir) {
  char16_t buf[512] = {};
  const int n = m._GetDirPathW(dir, true, buf, 511);
  return std::u16string(buf, size_t(std::clamp(n, 0, 511)));
}

// What the worker does, prepared on the user-interface thread.
struct ntproc_params {
  PPopStatusRec progress = nullptr;
  tntpnlvolumemanager* m = nullptr;
  int32_t command = 0;
  uint32_t dirmft = 0;
  std::u16string name;
  // Copy: the host file, an existing file's number (-1 new), append; its attributes and times.
  int fd = -1;
  int64_t existing = -1;
  bool append = false;
  uint32_t attributes = 0;
  int64_t times[3] = {};
  // Deletion: the records and their sequence numbers, in panel order.
  std::vector<std::pair<uint32_t, uint16_t>> items;
  // Results: the engine's error, the message of the failed step, the host's error number, the
  // new record's number (-1 none).
  logerror r = kLeOk;
  uint16_t failed = 0;
  int oserror = 0;
  int64_t created = -1;
  int32_t removed = 0;
};

bool openfile(ntfile& f, tntfs_volume& vol, uint32_t mft, logerror& err) {
  err = kLeOk;
  return _ntfs_init_file(f, vol, mft, 0, err, 0) && !f.rec.empty();
}

void runcopy(ntproc_params& p, tntfs_volume& vol) {
  ntfile dir, f;
  if (!openfile(dir, vol, p.dirmft, p.r)) {
    p.failed = kStrNoInit;
    return;
  }
  if (p.existing < 0) {
    p.r = ntfs_alloc_datafile(dir, f, p.name, -1, p.attributes, &p.times[0], &p.times[1],
                              &p.times[2], ntfile_securityID(dir));
    if (p.r) {
      p.failed = kStrAlloc;
      return;
    }
    if ((p.r = ntfs_update_file(f))) {
      p.failed = kStrUpdateRuns;
      return;
    }
    if ((p.r = ntfs_update_file(dir))) {
      p.failed = kStrUpdateDir;
      return;
    }
    p.created = f.loc.mftno;
  } else if (!openfile(f, vol, uint32_t(p.existing), p.r)) {
    p.failed = kStrOpenFile;
    return;
  }
  // Pieces of the device's read length, as the journal's blocks take them.
  const uint32_t piece = uint32_t(std::max<uint64_t>(dev_readbufsize(vol.dev, 0), 4096));
  p.r = ntfs_copyhostfile(f, p.fd, p.append, piece, p.progress, p.failed, p.oserror);
}

void runmkdir(ntproc_params& p, tntfs_volume& vol) {
  ntfile dir, f;
  if (!openfile(dir, vol, p.dirmft, p.r)) {
    p.failed = kStrNoInit;
    return;
  }
  p.r = ntfs_mkdir(dir, p.name, -1, f, 0, nullptr, nullptr, nullptr, ntfile_securityID(dir));
  if (p.r) {
    p.failed = kStrMkdir;
    return;
  }
  p.created = f.loc.mftno;
}

void runrepair(ntproc_params& p, tntfs_volume& vol) {
  ntfile dir;
  if (!openfile(dir, vol, p.dirmft, p.r)) {
    p.failed = kStrNoInit;
    return;
  }
  if ((p.r = ntfs_recreate_dir(dir, p.progress))) {
    p.failed = kStrRepairError;
    return;
  }
  if ((p.r = ntfs_update_file(dir))) p.failed = kStrFlush;
}

void runremove(ntproc_params& p, tntfs_volume& vol) {
  if (p.progress) setpopstatusrequest(p.progress, TextArg());
  const int32_t n = int32_t(p.items.size());
  for (int32_t i = 0; i < n; i++) {
    if (p.progress) {
      FmtArgs a;
      const int32_t pct = int64_to_percentint(i, n);
      a.l(pct);
      PopStatusStr(p.progress, TextArg(u" %l%%"), &a, pct);
      if (popstatus_getbreak(p.progress)) break;
    }
    ntfile f;
    if (!openfile(f, vol, p.items[size_t(i)].first, p.r)) {
      p.failed = kStrNoInit;
      return;
    }
    if ((p.r = ntfs_remove_file(f))) {
      p.failed = kStrRemove;
      return;
    }
    p.removed++;
  }
}

int32_t NTProc_threadfunc(intptr_t arg) {
  ntproc_params& p = *reinterpret_cast<ntproc_params*>(arg);
  tntfs_volume& vol = *p.m->vol();
  switch (p.command) {
    case kCmdCopy: runcopy(p, vol); break;
    case kCmdMkdir: runmkdir(p, vol); break;
    case kCmdRepair: runrepair(p, vol); break;
    case kCmdRemove: runremove(p, vol); break;
    default: break;
  }
  return 1;
}

// The failure of the worker's step, as its message.
void reportfailure(const ntproc_params& p) {
  if (!p.failed) return;
  FmtArgs a;
  switch (p.failed) {
    case kStrNoInit:
    case kStrFlush:
      error(p.failed);
      return;
    case 1805:  // a host read: the host's error number
      a.h(uint16_t(p.oserror));
      error(p.failed, &a);
      return;
    default:
      errorcode(p.failed, p.r);
  }
}

// Permission: the current list panel with a known directory, the NTFS manager, the other
// objects closed, $MFT read from the volume with a usable header.
bool allowoperation(TWindow* parent, tntpnlvolumemanager& m, tfilepanelmodel*& panel,
                    ntfs_dirparams*& dp) {
  panel = rhost().getcurlistpanel(m, nullptr);
  if (!panel || panel->search) return false;
  dp = dynamic_cast<ntfs_dirparams*>(panel->getcurdirparams());
  if (!dp) return false;
  uint8_t isntfs = 0;
  if (!m.HandleCommand(parent, nullptr, kCmdNtfsQuery, reinterpret_cast<intptr_t>(&isntfs)) ||
      !isntfs)
    return false;
  if (!m.QueryCloseObjects(parent, true)) return false;
  tntfs_volume* vol = m.vol();
  // $MFT read from the volume itself (not from a file), with $Bitmap.
  const ntfile* mft = vol ? vol->sysfile(kSysMft) : nullptr;
  if (!vol || !vol->dev || vol->mftfile >= 0 || !vol->mftdata() || !mft || mft->rec.size() < 8 ||
      !vol->sysfile(kSysBitmap))
    return false;
  const uint16_t usa = bytes::le16(mft->rec, kFileUsaOffset);
  return usa == 42 || usa == 48 || yes(kStrVersion);
}

// The refusals the journal's apply would meet later, and those of a volume not shut down
// cleanly; true when the volume may be written. The reason is shown.
bool writable(tntpnlvolumemanager& m) {
  tntfs_volume& vol = *m.vol();
  std::string refusal;
  if (!dev_lockextent_ex(vol.dev, vol.volsize, vol.volstart, refusal)) {
    std::u16string where(refusal.size() + 1, u'\0');
    const int n = utf8_to_wc(refusal.c_str(), where.data(), int(refusal.size()),
                             int(where.size()) - 1);
    where.resize(size_t(std::max(n, 0)));
    errorwith(TextArg::id(kStrInUse), where);
    return false;
  }
  const std::u16string why = ntfs_unclean_reason(vol);
  if (!why.empty()) {
    FmtArgs a;
    a.s(why.c_str());
    (void)ask(TextArg(kUncleanText), &a, kMbOk | kIconError);
    return false;
  }
  return true;
}

// The panels shown anew after a change; the worker's directory reloaded.
void ntupdatevolume(tntpnlvolumemanager& m, int32_t dir) {
  if (!m.loadingenabled()) {
    m.setloadingenabled(true);
    m.ClearDirsTree(false, false);
  } else {
    m.MarkFileByFId(FId{kDirRoot, kFIdDir}, kMarkClear);
    m.ClearObjects(true, false);
    // The directory read last holds its index as it was before the change.
    m.forgetlastdir();
    if (dir >= 0) {
      m.ResetDirIndx(dir);
      m.LoadDirSafe(dir);
      if (tfilepanelmodel* p = rhost().getfilepanel(m, false)) p->OpenListOnFile(FId{dir, kFIdDir});
    }
  }
  vhost().broadcast(m.dev, &m, kBroadcastRefresh, kBroadcastValue);
}

// Opens the directory and checks its index root; false after the message.
bool checkdir(tntfs_volume& vol, uint32_t mft) {
  ntfile dir;
  logerror err;
  if (!openfile(dir, vol, mft, err)) {
    error(kStrNoInit);
    return false;
  }
  // A directory's $I30 root must index file names of this volume's geometry.
  int32_t index;
  ntattr* root = _ntfs_prepare_attr_uni(dir, kAttrIndexRoot, u"$I30", 0, 0, index, err);
  if (!root || err) {
    errorcode(1781, err ? err : kLeNoAttribute);
    return false;
  }
  std::vector<uint8_t> buf;
  uint32_t n = 0;
  if (logerror r = ntfs_readdir_root(dir, root, buf, n, 0, 0)) {
    errorcode(1781, r);
    return false;
  }
  if (n < 32 || bytes::le32(buf, 0) != kAttrFileName || bytes::le32(buf, 4) != 1 ||
      bytes::le32(buf, 8) != vol.indxrecsize) {
    error(1782);
    return false;
  }
  return bytes::le32(buf, 16) == 16 || yes(1783);
}

// Copy (4801): host file, name, existing-name questions.
bool preparecopy(TWindow* parent, tntpnlvolumemanager& m, int32_t dir, ntproc_params& p) {
  static std::u16string lastpath;
  if (p.dirmft == kSystemDir && !yes(kStrSystemDirCreate)) return false;
  std::u16string path = lastpath;
  if (!ntwriteui().hostfile(parent, TextArg::id(kStrOpenSource), false, path)) return false;
  lastpath = path;
  const std::string host = hostpath(path);
  // A regular file only, opened without blocking (a FIFO or a device would hang the copy).
  p.fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (p.fd < 0 || ::fstat(p.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errorwith(TextArg::id(kStrCouldNotOpen), path);
    return false;
  }
  std::u16string name = path.substr(path.find_last_of(u'/') + 1).substr(0, kNameMax);
  FmtArgs pa;
  const std::u16string where = dirpath(m, dir);
  pa.s(path.c_str()).s(where.c_str());
  char16_t prompt[1024] = {};
  DlgFormatStrW(prompt, TextArg::id(kStrCopyPrompt), &pa, 1023);
  for (;;) {
    if (!ntwriteui().requestname(parent, kHelpCopy, kStrCopyFile, prompt, kStrReadDoc, name,
                                 kNameMax))
      return false;
    if (validname(name)) break;
    errorwith(TextArg(kBadNameText), name);
  }
  p.name = name;
  tntfs_volume& vol = *m.vol();
  if (!checkdir(vol, p.dirmft)) return false;
  ntfile d;
  logerror err;
  if (!openfile(d, vol, p.dirmft, err)) return false;
  p.existing = ntfs_find_file(d, name, -1, err);
  if (err && err != kLeNotInIndex) {
    errorcode(kStrScan, err);
    return false;
  }
  if (p.existing >= 0) {
    if (!yes(kStrExists)) {
      if (!yes(kStrAppend)) return false;
      p.append = true;
    }
  }
  p.attributes = 0;
  if (!(st.st_mode & S_IWUSR)) p.attributes |= 0x1;  // read-only
  p.attributes |= 0x20;                               // archive
  p.times[0] = ntfstime(st.st_ctim);
  p.times[1] = ntfstime(st.st_atim);
  p.times[2] = ntfstime(st.st_mtim);
  return true;
}

// Deletion (4805): the focused item alone, or the marked items in panel order, each resolved
// and checked; a refused item ends the list, the items before it are still offered.
bool prepareremove(tntpnlvolumemanager& m, tfilepanelmodel& panel, ntfs_dirparams& dp,
                   ntproc_params& p) {
  tntfs_volume& vol = *m.vol();
  std::vector<FId> ids;
  const FId focused = panel.focusedfid;
  if (panel.focuskind == 1 && panel.hasuplevelitem() &&
      (dp.dir < 0 || m.GetDirMarked(dp.dir) <= 0)) {
    ids.push_back(focused);
  } else {
    panel.ForPanelItems([&](FId id) {
      if (m.GetFileMarkedByFId(id) >= 1) ids.push_back(id);
      return true;
    });
  }
  std::u16string firstname;
  for (const FId& id : ids) {
    ntfs_finddata fd;
    if (!m._frec2SysFindData_ex(id, &dp, nullptr, 0, 0, fd, nullptr)) break;
    if (fd.mftno == 0 || fd.mftno == 1) {
      error(kStrDeleteMft);
      break;
    }
    if (fd.parent == -1) break;
    if (fd.parent == int32_t(kSystemDir) && !yes(kStrSystemDirDelete)) break;
    if (fd.mftno < 12 && !yes(kStrSystemFile)) break;
    ntfile f;
    logerror err;
    if (!openfile(f, vol, uint32_t(fd.mftno), err)) {
      error(kStrNoInit);
      break;
    }
    const uint16_t flags = bytes::le16(f.rec, kFileFlags);
    if ((!(flags & kFileInUse) || f.seqno != uint16_t(fd.seqno)) && !ok(kStrUnexpected)) break;
    if (flags & kFileDirectory) {
      // A directory must be empty.
      ntfs_indexcursor c;
      bool any = false;
      bool walk = _ntfs_find_first_entry(c, f, {}, 0, err, 0);
      for (int32_t guard = 0; walk && !any && guard < 1 << 20; guard++) {
        if (c.used) any = true;
        else walk = _ntfs_find_next_entry(c, err);
      }
      ntfs_complete_search_entry(c);
      if (any) {
        error(kStrNotEmpty);
        break;
      }
      if (err && err != kLeNotInIndex) {
        FmtArgs a;
        a.h(uint16_t(err));
        if (!yes(kStrMaybeNotEmpty, &a)) break;
      }
    }
    if (p.items.empty()) firstname = fd.name;
    p.items.emplace_back(uint32_t(fd.mftno), uint16_t(fd.seqno));
  }
  if (p.items.empty()) return false;
  std::u16string what = firstname;
  if (p.items.size() > 1) {
    char16_t count[64] = {};
    FmtArgs n;
    n.l(int32_t(p.items.size()));
    DlgFormatStrW(count, TextArg::id(kStrItems), &n, 63);
    what = count;
  }
  return askwith(TextArg::id(kStrDelete), what, kMbOk | kMbCancel) == kIdOk;
}

}  // namespace

void NTJournalChanged(tntpnlvolumemanager& m) {
  tntfs_volume* vol = m.vol();
  if (!vol || !vol->dev) return;
  if (!m.OnProcessingTree(true)) return;
  (void)ntfs_reload_sysfiles(*vol, vol->writeowner);
  (void)ntfs_volume_writeprepare(*vol);
  m.OnProcessingTree(false);
  m.MarkFileByFId(FId{kDirRoot, kFIdDir}, kMarkClear);
  m.ClearObjects(true, false);
  m.forgetlastdir();
  // Every loaded directory may have changed: the tree is read again from the root, which the
  // list panel shows.
  m.ClearDirsTree(false, false);
  m.LoadDirSafe(kDirFsRoot);
  if (tfilepanelmodel* p = rhost().getfilepanel(m, false)) p->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
  vhost().broadcast(m.dev, &m, kBroadcastRefresh, kBroadcastValue);
}

// ---- Dialog host ----

bool ntfs_writeui::requestname(TWindow*, int32_t, uint16_t, const std::u16string&, uint16_t,
                               std::u16string&, int32_t) {
  return false;
}
bool ntfs_writeui::hostfile(TWindow*, TextArg, bool, std::u16string&) { return false; }
bool ntfs_writeui::folder(TWindow*, TextArg, TextArg, std::u16string&) { return false; }

ntfs_writeui& ntwriteui() { return g_ui ? *g_ui : g_default; }
ntfs_writeui* ntwriteui_install(ntfs_writeui* ui) {
  ntfs_writeui* old = g_ui;
  g_ui = ui;
  return old;
}

// ---- Volume state ----

std::u16string ntfs_unclean_reason(tntfs_volume& vol) {
  logerror err;
  ntfile v;
  if (openfile(v, vol, 3, err)) {
    std::vector<uint8_t> info(12);
    devio_request req;
    req.buffer = info.data();
    req.count = uint32_t(info.size());
    if (!ntfs_read_attr_uni(v, 0x70, {}, 0, req) && req.count >= 12 &&
        (bytes::le16(info, 10) & 0x1))
      return u"dirty flag set";
  }
  ntfile log;
  if (!openfile(log, vol, 2, err)) return u"$LogFile unreadable";
  // The two restart pages (the log's page size is at least 4 KiB).
  std::vector<uint8_t> head(8192);
  devio_request req;
  req.buffer = head.data();
  req.count = uint32_t(head.size());
  if (ntfs_read_attr_uni(log, kAttrData, {}, 0, req) || req.count < 4096)
    return u"$LogFile unreadable";
  head.resize(req.count);
  // A log that was never written (all 0xFF, as mkntfs and ntfsfix leave it) is clean.
  if (std::all_of(head.begin(), head.begin() + 4096, [](uint8_t b) { return b == 0xFF; }))
    return {};
  for (size_t page = 0; page + 4096 <= head.size(); page += 4096) {
    std::span<const uint8_t> pg(head.data() + page, 4096);
    if (std::memcmp(pg.data(), "RSTR", 4) != 0) continue;
    const uint16_t at = bytes::le16(pg, 0x18);  // the restart area
    if (at < 0x1E || size_t(at) + 16 > pg.size()) continue;
    const uint16_t inuse = bytes::le16(pg, at + 0x0C), flags = bytes::le16(pg, at + 0x0E);
    // No client in use, or the volume marked clean: nothing to replay.
    if (inuse == 0xFFFF || (flags & 0x2)) return {};
    return u"$LogFile holds changes not yet replayed";
  }
  return u"$LogFile has no valid restart page";
}

uint32_t ntfile_securityID(ntfile& f) {
  uint8_t si[56] = {};
  devio_request req;
  req.buffer = si;
  req.count = sizeof si;
  if (ntfs_read_attr_uni(f, kAttrStandardInformation, {}, 0, req) || req.count < 56) return 0;
  return bytes::le32(std::span<const uint8_t>(si, sizeof si), 52);
}

void NTFSVolNotifyNameCreated(tntpnlvolumemanager& m, int64_t mftno) {
  m.HandleCommand(nullptr, nullptr, kCmdNtfsFileCreated, intptr_t(mftno));
}

// ---- Running an operation ----

bool NTWriteProc(TWindow* parent, tntpnlvolumemanager& m, int32_t command) {
  tfilepanelmodel* panel = nullptr;
  ntfs_dirparams* dp = nullptr;
  if (!allowoperation(parent, m, panel, dp)) return false;
  if (!writable(m)) return false;
  tntfs_volume& vol = *m.vol();
  const int32_t dir = dp->dir;
  ntproc_params p;
  p.m = &m;
  p.command = command;
  struct closer {
    int& fd;
    ~closer() {
      if (fd >= 0) ::close(fd);
    }
  } closefd{p.fd};
  if (command != kCmdRemove) {
    if (dp->dirmft < 0) return false;
    p.dirmft = uint32_t(dp->dirmft);
  }
  switch (command) {
    case kCmdCopy:
      if (!preparecopy(parent, m, dir, p)) return false;
      break;
    case kCmdMkdir: {
      if (p.dirmft == kSystemDir && !yes(kStrSystemDirCreate)) return false;
      FmtArgs a;
      const std::u16string where = dirpath(m, dir);
      a.s(where.c_str());
      char16_t prompt[1024] = {};
      DlgFormatStrW(prompt, TextArg::id(kStrDirPrompt), &a, 1023);
      std::u16string name;
      for (;;) {
        if (!ntwriteui().requestname(parent, kHelpDir, kStrCreateDir, prompt, kStrReadDoc, name,
                                     kNameMax))
          return false;
        if (validname(name)) break;
        errorwith(TextArg(kBadNameText), name);
      }
      if (!checkdir(vol, p.dirmft)) return false;
      ntfile d;
      logerror err;
      if (!openfile(d, vol, p.dirmft, err)) {
        error(kStrNoInit);
        return false;
      }
      const int64_t found = ntfs_find_file(d, name, -1, err);
      if (err && err != kLeNotInIndex) {
        errorcode(kStrScan, err);
        return false;
      }
      if (found >= 0) {
        errorwith(TextArg::id(kStrNameExists), name);
        return false;
      }
      p.name = name;
      break;
    }
    case kCmdRepair: {
      if (askwith(TextArg::id(kStrRepair), dirpath(m, dir), kMbOk | kMbCancel) != kIdOk)
        return false;
      break;
    }
    case kCmdRemove:
      if (!prepareremove(m, *panel, *dp, p)) return false;
      break;
    default:
      return false;
  }

  devextents extents;
  dev_preparelockextents(extents);
  if (!m.OnProcessingTree(true)) return false;
  // Each operation writes as an owner of its own, so Undo takes back one operation and names it
  // by its command. When the most recent changes are this volume's earlier operations the new
  // one joins them without asking about them.
  const int32_t recent = devmod_recentowner(vol.dev);
  const bool merged = recent != 0 && std::find(vol.writeowners.begin(), vol.writeowners.end(),
                                               recent) != vol.writeowners.end();
  vol.writeowner = dev_newmodowner(vol.dev);
  vol.writeowners.push_back(vol.writeowner);
  dev_setmodownertitle(vol.dev, vol.writeowner, commandtitle(command));
  ntfs_writeop op(vol, vol.writeowner);
  if (!op.begin(nullptr, merged)) {
    m.OnProcessingTree(false);
    return false;
  }
  CallViaThreadLockingDevice(vol.dev, NTProc_threadfunc, reinterpret_cast<intptr_t>(&p), 300,
                             TPopStatusVar::of(p.progress), kCallKeepAwake);
  if (p.progress) PopStatusClear(p.progress);
  const bool changed = op.end(p.r) == kLeOk && (command != kCmdRemove || p.removed > 0);
  m.OnProcessingTree(false);
  dev_unlockextents(vol.dev, extents, true);
  reportfailure(p);
  // A record created by the operation goes into a rebuilt tree before the panels are renewed.
  if (changed) NTFSVolNotifyNameCreated(m, p.created);
  ntupdatevolume(m, dir);
  return changed;
}

namespace {

struct dumprequest {
  std::u16string folder;
  device* dev = nullptr;
  const ntattr* runs = nullptr;
  int64_t clustersize = 0, volstart = 0;
  bool hole = false;
  bool done = false;
};

int32_t ntfsdata_createraid_threadfunc(intptr_t arg) {
  dumprequest& r = *reinterpret_cast<dumprequest*>(arg);
  r.done = ntfsdata_createraid(r.folder.c_str(), r.dev, r.runs, r.clustersize, r.volstart, r.hole);
  return 1;
}

}  // namespace

void NTDumpFileRAID(TWindow* parent, tntpnlvolumemanager& m, bool hole) {
  tfilepanelmodel* panel = rhost().getcurlistpanel(m, nullptr);
  tntfs_volume* vol = m.vol();
  if (!panel || !vol || panel->focuskind != 1) return;
  drvdata dd;
  struct clearer {
    drvdata& d;
    ~clearer() { _clear_drive_object(d); }
  } clear{dd};
  if (!m.FileFId2Object(panel->focusedfid, panel->getcurdirparams(), nullptr, &dd, 0, nullptr))
    return;
  auto* o = dynamic_cast<ntfs_objdata*>(dd.object);
  if (dd.volume != vol || !o || !o->attr || !o->attr->nonresident) return;
  dumprequest r;
  r.dev = vol->dev;
  r.runs = o->attr;
  r.clustersize = vol->clustersize;
  r.volstart = vol->volstart;
  r.hole = hole;
  if (!ntwriteui().folder(parent, TextArg(u"Dump File to a Virtual RAID"), TextArg::id(1320),
                          r.folder) ||
      r.folder.empty())
    return;
  PPopStatusRec progress = nullptr;
  CallViaThreadLockingDevice(vol->dev, ntfsdata_createraid_threadfunc,
                             reinterpret_cast<intptr_t>(&r), 300, TPopStatusVar::of(progress), 0);
  if (progress) PopStatusClear(progress);
}

void create_attribute_list(TWindow* parent, tntpnlvolumemanager& m) {
  tntfs_volume* vol = m.vol();
  if (!vol || !vol->mftdata() || m.loadingenabled()) return;
  tfilepanelmodel* panel = rhost().getcurlistpanel(m, nullptr);
  if (!panel || panel->search) return;
  auto* dp = dynamic_cast<ntfs_dirparams*>(panel->getcurdirparams());
  if (!dp || dp->dir < 0 || dp->dir >= m.dircount()) return;
  const tfilelist* files = m.dirfiles(dp->dir);
  if (!files) return;
  std::vector<uint8_t> list, rec(vol->mftrecsize);
  for (const tfileentry& e : files->items) {
    if ((e.flags & 0x1FFFFFF) != 0 || e.value < 0) continue;
    uint32_t held = 0;
    logerror err = kLeOk;
    if (ntfs_read_mft_records(*vol, uint32_t(e.value), 1, rec, 0, held, err, 0) < 1) continue;
    add_mftrec(list, *vol, uint32_t(e.value), rec);
  }
  std::u16string path = u"attrlist.bin";
  if (!ntwriteui().hostfile(parent, TextArg(u"Create Attribute List for NTFS File"), true, path))
    return;
  const std::string host = hostpath(path);
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    errorwith(TextArg::id(kStrCouldNotCreate), path);
    return;
  }
  const ssize_t n = list.empty() ? 0 : ::write(fd, list.data(), list.size());
  const bool good = n == ssize_t(list.size());
  if (::close(fd) != 0 || !good) errorwith(TextArg::id(kStrCouldNotWrite), path);
}

}  // namespace vorn
