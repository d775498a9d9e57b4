// The damaged-copy sweep: copies of a small real volume, each damaged in its metadata by a
// generator seeded with the copy's number, are opened, their own tree loaded and recovered,
// their tree rebuilt and recovered again, each in a child process under a time limit. Reported
// per copy and in all: refusals, crashes, hangs, outputs larger than the volume, items marked
// damaged, and outputs presented as good whose bytes differ from the same path's output of the
// undamaged volume. Copies with a finding are kept for replay.
//
//   vorn_sweep FS IMAGE FIRST COUNT OUTDIR [SECONDS]
//   FS: fat (FAT12/16/32 and exFAT), ext, hfs, ntfs, refs
//
// Sectors the undamaged volume's outputs hold (file data) are never damaged: what is changed is
// metadata, so a good output that differs is an item read through damage and shown as good
// (data stored otherwise than as its bytes, compressed NTFS data say, is not told apart and
// may be damaged too). VORN_SWEEP_ITEMS=1 lists every item of the own tree on stderr.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "hostilefat.h"
#include "hostilehfs.h"
#include "hostilentfs.h"
#include "hostilevolume.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsvol.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsdrv_open.h"
#include "unixfs/refsvolman.h"
#include "unixfs/textfsvolman.h"
#include "fat/fatreconstr.h"
#include "ntfs/ntfsfind.h"
#include "volumes/rcvparams.h"
#include "volumes/recoctx.h"

namespace {

using namespace vorn;

constexpr uint32_t kSector = 512;
constexpr size_t kDiffsShown = 3;

uint64_t hashof(std::string_view s) { return std::hash<std::string_view>{}(s); }

std::string readall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Regular files below dir by their path relative to it; "$Bad" holds the damaged outputs.
void listfiles(const std::string& dir, const std::string& rel, std::map<std::string, std::string>& good,
               std::map<std::string, std::string>& bad, bool inbad, int depth = 0) {
  if (depth > 256) return;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return;
  while (dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    const bool b = inbad || name.rfind("$Bad", 0) == 0;
    // Inside "$Bad" the path continues as it would have been outside.
    const std::string r = name.rfind("$Bad", 0) == 0 ? rel : rel + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      listfiles(path, r, good, bad, b, depth + 1);
    } else if (S_ISREG(st.st_mode)) {
      (b ? bad : good)[r] = readall(path);
    }
  }
}

// ---- Volumes ----

struct tally {
  int64_t items = 0, damaged = 0;
};

// Every directory and file of the tree, counting those marked damaged.
template <class Rec>
void countmarks(TVolDRManager& m, tally& t) {
  constexpr int32_t kItemsMax = 200000;
  for (int32_t d = 0; d < m.dircount() && t.items < kItemsMax; d++) {
    t.items++;
    if (m.IsDirDamaged(d)) t.damaged++;
    for (int32_t i = 0; t.items < kItemsMax; i++, t.items++) {
      {
        treelock lock(&m);
        const tfilelist* f = m.lists[size_t(d)].files.get();
        if (!f || i >= int32_t(f->items.size())) break;
      }
      Rec rec;
      int32_t error = 0;
      const bool ok = m.PrepareFileDrawRec(FId{d, i}, &rec, nullptr, 0, error);
      if (ok && (rec.flags & kFxDamaged)) t.damaged++;
      if (std::getenv("VORN_SWEEP_ITEMS")) {
        std::string name;
        for (const char16_t* c = rec.name; *c && name.size() < 64; c++) name += char(*c < 128 ? *c : '?');
        std::fprintf(stderr, "item %d/%d %s ok=%d flags=%x size=%lld error=%d\n", d, i,
                     name.c_str(), ok, rec.flags, (long long)rec.size, error);
      }
    }
  }
}

struct run {
  hostile::outcome own, rebuilt;
  bool opened = false;
  tally marks;
};

hostile::budget budgetfor(int64_t volume, int seconds) {
  hostile::budget b;
  b.perfile = volume + 1;  // an output larger than the volume is a finding
  b.total = std::min<int64_t>(volume * 16, int64_t(1) << 30);
  b.millis = int64_t(seconds) * 1000;
  return b;
}

// Recovers into a fresh folder below dest (own/ and rebuilt/).
hostile::outcome recoverinto(device* dev, TVolDRManager& m, const std::string& dest,
                             const hostile::budget& b, int32_t root = kDirFsRoot) {
  ::mkdir(dest.c_str(), 0700);
  return hostile::recover(dev, m, kRmNormal | kRmRemoved, dest, b, root, kReadMoveBad);
}

bool extopen(device* dev, std::unique_ptr<textfs_volume>& v) {
  uint8_t sb[kExtSbReadSize] = {};
  if (_readdevi(dev, sb, sizeof sb, kExtSbOffset, nullptr, 0, 0) != kDevOk) return false;
  extfs_initparams p{};
  extfs_setinitparams(std::span<const uint8_t>(sb), 0, 0, kTestGood, kTestNone, p);
  v = textfs_volume::Open(dev, p);
  return v != nullptr;
}

bool refsopen(device* dev, std::unique_ptr<trefs_volume>& v) {
  std::vector<uint8_t> boot(kSector);
  if (_readdevi(dev, boot.data(), kSector, 0, nullptr, 0, 0) != kDevOk) return false;
  trefsdrv drv;
  fsbootrecog r;
  if (!drv.recognize_boot(boot, kSector, r, true, 0)) return false;
  refs_initparams p{};
  drv.setinitparams_found(boot, r, &p);
  uint8_t copy = 0, start = 0;
  bool aborted = false;
  if (!drv.initparams_testfs(dev, &p, copy, start, 0, aborted, nullptr)) return false;
  v = trefs_volume::Open(dev, p, {});
  return v != nullptr;
}

// Opens the image as the file system `fs`, recovers its own tree, then its rebuilt tree.
run sweepone(const std::string& fs, const std::vector<uint8_t>& image, const std::string& dest,
             int seconds, bool rebuild) {
  run r;
  const hostile::budget b = budgetfor(int64_t(image.size()), seconds);
  hostile::deviceptr dev = hostile::memorydevice(image, kSector);
  if (!dev) return r;
  for (int pass = 0; pass < (rebuild ? 2 : 1); pass++) {
    hostile::outcome& o = pass == 0 ? r.own : r.rebuilt;
    const std::string to = dest + (pass == 0 ? "/own" : "/rebuilt");
    drvdata dd;
    if (fs == "fat") {
      fat_initparams p{};
      if (!hostile::fatparams(dev.get(), kSector, 0, p)) break;
      auto v = _tfat_volume::Open(dev.get(), p);
      if (!v) break;
      r.opened = true;
      auto m = std::make_unique<tfatpnlvolumemanager>(std::move(v), &dd);
      m->InsRoots(false);
      if (pass == 1) {
        _tfat_volume& fv = *m->vol();
        fat_reconstr_start(m->rs, fv, kReconstrRescan, false);
        sysfat_getfolderslist(fv, m->rs, nullptr, 0);
        if (m->OnProcessingTree(true)) {
          m->maketree();
          m->OnProcessingTree(false);
        }
      }
      o = recoverinto(dev.get(), *m, to, b, pass == 0 ? kDirFsRoot : kDirRoot);
      if (pass == 0) countmarks<fat_frec>(*m, r.marks);
      m.reset();
    } else if (fs == "ext") {
      std::unique_ptr<textfs_volume> v;
      if (!extopen(dev.get(), v)) break;
      r.opened = true;
      auto m = std::make_unique<textfsvolumemanager>(std::move(v), &dd);
      m->InsRoots(false);
      if (pass == 1 && m->OnProcessingTree(true)) {
        m->ClearDirsTree(false, true);
        m->MakeTreeSync();
        m->OnProcessingTree(false);
      }
      o = recoverinto(dev.get(), *m, to, b, pass == 0 ? kDirFsRoot : kDirRoot);
      if (pass == 0) countmarks<extfs_frec>(*m, r.marks);
      m.reset();
    } else if (fs == "hfs") {
      std::unique_ptr<thfs_volume> v = hostile::openhfs(dev.get(), 0);
      if (!v) break;
      r.opened = true;
      auto m = std::make_unique<thfsvolumemanager>(std::move(v), &dd);
      m->InsRoots(false);
      if (pass == 1) m->runmaketree();
      o = recoverinto(dev.get(), *m, to, b, pass == 0 ? kDirFsRoot : kDirRoot);
      if (pass == 0) countmarks<hfs_frec>(*m, r.marks);
      m.reset();
    } else if (fs == "refs") {
      std::unique_ptr<trefs_volume> v;
      if (!refsopen(dev.get(), v)) break;
      r.opened = true;
      auto m = std::make_unique<trefs_volumemanager>(std::move(v), &dd);
      m->InsRoots(false);
      if (pass == 1) m->runmaketree(false);
      o = recoverinto(dev.get(), *m, to, b, pass == 0 ? kDirFsRoot : kDirRoot);
      if (pass == 0) countmarks<refs_frec>(*m, r.marks);
      m.reset();
    } else if (fs == "ntfs") {
      auto v = hostile::openntfs(dev.get(), hostile::ntfsway::boot);
      if (!v) break;
      r.opened = true;
      auto m = std::make_unique<tntpnlvolumemanager>(std::move(v), &dd);
      m->InsRoots(false);
      if (pass == 1) {
        m->setloadingenabled(false);
        m->ClearDirsTree(false, false);
        if (m->OnProcessingTree(true)) {
          const bool scanned = _ntfs_maketree_scan(m->mktree, mktree_host{}, 0);
          m->OnProcessingTree(false);
          if (scanned) _ntfs_maketree_finish(m->mktree);
        }
      }
      o = recoverinto(dev.get(), *m, to, b, pass == 0 ? kDirFsRoot : kDirRoot);
      if (pass == 0) countmarks<ntfs_frec>(*m, r.marks);
      m.reset();
    } else {
      break;
    }
    _clear_drive_object(dd);
  }
  return r;
}

// ---- Damage ----

// Changes copy k of the image in sectors that hold no file data: bytes flipped, words written,
// spans overwritten, sectors zeroed or copied over others, and now and then a truncation.
std::vector<uint8_t> damage(const std::vector<uint8_t>& clean, const std::vector<uint32_t>& meta,
                            uint64_t seed, std::string& what) {
  std::vector<uint8_t> img = clean;
  std::mt19937_64 rng(seed);
  auto pick = [&](uint64_t n) { return n ? rng() % n : 0; };
  static const uint32_t words[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                   0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
  const int ops = 1 + int(pick(6));
  for (int op = 0; op < ops && !meta.empty(); op++) {
    const uint64_t sector = meta[pick(meta.size())];
    uint8_t* s = img.data() + sector * kSector;
    const uint32_t at = uint32_t(pick(kSector));
    char note[96];
    switch (pick(10)) {
      case 0: case 1: case 2:
        s[at] ^= uint8_t(1u << pick(8));
        std::snprintf(note, sizeof note, "bit %llu:%u ", (unsigned long long)sector, at);
        break;
      case 3: case 4: {
        const uint32_t v = pick(3) ? words[pick(std::size(words))] : uint32_t(rng());
        const uint32_t w = pick(2) ? 2 : 4, a = at / w * w;
        for (uint32_t i = 0; i < w && a + i < kSector; i++) s[a + i] = uint8_t(v >> (8 * i));
        std::snprintf(note, sizeof note, "word %llu:%u=%x ", (unsigned long long)sector, a, v);
        break;
      }
      case 5: case 6: {
        const uint32_t n = 1 + uint32_t(pick(48));
        for (uint32_t i = 0; i < n && at + i < kSector; i++) s[at + i] = uint8_t(rng());
        std::snprintf(note, sizeof note, "span %llu:%u+%u ", (unsigned long long)sector, at, n);
        break;
      }
      case 7:
        std::memset(s, 0, kSector);
        std::snprintf(note, sizeof note, "zero %llu ", (unsigned long long)sector);
        break;
      case 8: {
        const uint64_t from = meta[pick(meta.size())];
        std::memcpy(s, clean.data() + from * kSector, kSector);
        std::snprintf(note, sizeof note, "copy %llu>%llu ", (unsigned long long)from,
                      (unsigned long long)sector);
        break;
      }
      default:
        if (pick(3) == 0) {
          const uint64_t sectors = img.size() / kSector;
          const uint64_t keep = sectors / 4 + pick(sectors - sectors / 4);
          img.resize(keep * kSector);
          std::snprintf(note, sizeof note, "cut %llu ", (unsigned long long)keep);
          what += note;
          return img;
        }
        s[at] = uint8_t(rng());
        std::snprintf(note, sizeof note, "byte %llu:%u ", (unsigned long long)sector, at);
    }
    what += note;
  }
  return img;
}

// ---- Children ----

struct verdict {
  bool opened = false, overtime = false, overvolume = false, overtotal = false;
  int64_t items = 0, damaged = 0, goodout = 0, badout = 0, differs = 0, largest = 0;
  std::string diffs;
};

std::string tmpdir(const std::string& tag) {
  std::string t = hostile::scratchparent() + "/vornsweep_" + tag + "_XXXXXX";
  return ::mkdtemp(t.data()) ? t : std::string();
}

void removetree(const std::string& path) {
  hostile::outcome ignored;
  hostile::detail::walk(path, ignored, true);
  ::rmdir(path.c_str());
}

// Runs fn in a child under a time limit; its text comes back in out. The status: 0 done,
// -1 a hang (killed), else the signal that ended it.
int inchild(int seconds, const std::function<std::string()>& fn, std::string& out) {
  int fds[2];
  if (::pipe(fds) != 0) return -2;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string s = fn();
    (void)!::write(fds[1], s.data(), s.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  bool hung = false;
  for (;;) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fds[0]);
  if (hung) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : (WEXITSTATUS(status) ? 256 + WEXITSTATUS(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s FS IMAGE FIRST COUNT OUTDIR [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string fs = argv[1], imagepath = argv[2], outdir = argv[5];
  const int first = std::atoi(argv[3]), count = std::atoi(argv[4]);
  const int seconds = argc > 6 ? std::atoi(argv[6]) : 30;
  const std::string raw = readall(imagepath);
  std::vector<uint8_t> clean(raw.begin(), raw.end());
  clean.resize(clean.size() / kSector * kSector);
  if (clean.empty()) {
    std::fprintf(stderr, "%s: empty image\n", imagepath.c_str());
    return 2;
  }
  ::mkdir(outdir.c_str(), 0755);

  // The undamaged volume's outputs: the reference of each path, and the sectors of file data.
  std::map<std::string, std::string> refgood, refbad;
  {
    const std::string dest = tmpdir("clean");
    std::string out;
    const int st = inchild(seconds * 4, [&] {
      const run r = sweepone(fs, clean, dest, seconds * 2, false);
      return std::string(r.opened ? "opened" : "refused");
    }, out);
    if (st != 0 || out != "opened") {
      std::fprintf(stderr, "%s: the undamaged volume does not open as %s (%d, %s)\n",
                   imagepath.c_str(), fs.c_str(), st, out.c_str());
      removetree(dest);
      return 2;
    }
    listfiles(dest + "/own", "", refgood, refbad, false);
    removetree(dest);
  }
  // Whole sectors of data by their hash; a file's last piece by its length and hash, as the
  // sector holding it may go on with slack bytes.
  std::unordered_set<uint64_t> datasectors;
  std::map<size_t, std::unordered_set<uint64_t>> tails;
  for (const auto& [path, bytes] : refgood)
    for (size_t at = 0; at < bytes.size(); at += kSector) {
      const std::string_view chunk = std::string_view(bytes).substr(at, kSector);
      if (chunk.size() == kSector) datasectors.insert(hashof(chunk));
      else tails[chunk.size()].insert(hashof(chunk));
    }
  std::vector<uint32_t> meta;
  const std::string zero(kSector, '\0');
  for (uint32_t s = 0; uint64_t(s) * kSector < clean.size(); s++) {
    const std::string_view v(raw.data() + size_t(s) * kSector, kSector);
    bool data = v == zero || datasectors.count(hashof(v));
    for (auto it = tails.begin(); !data && it != tails.end(); ++it)
      data = it->second.count(hashof(v.substr(0, it->first))) != 0;
    if (!data) meta.push_back(s);
  }
  std::printf("# %s %s: %zu bytes, %zu outputs (%zu damaged), %zu metadata sectors\n", fs.c_str(),
              imagepath.c_str(), clean.size(), refgood.size(), refbad.size(), meta.size());

  int refused = 0, crashes = 0, hangs = 0, overvolume = 0, overtime = 0, wrong = 0;
  int64_t items = 0, damaged = 0, badout = 0, goodout = 0;
  // Seeded by the file system and the image's name: each volume gets copies of its own.
  const uint64_t fsseed = hashof(fs + "/" + imagepath.substr(imagepath.rfind('/') + 1));
  for (int k = first; k < first + count; k++) {
    std::string what;
    const std::vector<uint8_t> copy = damage(clean, meta, fsseed ^ (uint64_t(k) * 0x9E3779B97F4A7C15ull), what);
    const std::string dest = tmpdir(fs);
    std::string out;
    const int st = inchild(seconds * 4 + 30, [&] {
      const run r = sweepone(fs, copy, dest, seconds, true);
      verdict v;
      v.opened = r.opened;
      v.items = r.marks.items;
      v.damaged = r.marks.damaged;
      v.overtime = r.own.overtime || r.rebuilt.overtime;
      v.overtotal = r.own.overtotal || r.rebuilt.overtotal;
      v.largest = std::max(r.own.largest, r.rebuilt.largest);
      v.overvolume = v.largest > int64_t(copy.size()) && v.largest > int64_t(clean.size());
      std::map<std::string, std::string> good, bad;
      listfiles(dest + "/own", "", good, bad, false);
      v.goodout = int64_t(good.size());
      v.badout = int64_t(bad.size());
      for (const auto& [path, bytes] : good) {
        const auto it = refgood.find(path);
        if (it == refgood.end() || it->second == bytes) continue;
        v.differs++;
        if (v.differs <= int64_t(kDiffsShown))
          v.diffs += " " + path + "(" + std::to_string(bytes.size()) + "/" +
                     std::to_string(it->second.size()) + ")";
      }
      char line[512];
      std::snprintf(line, sizeof line, "%d %lld %lld %lld %lld %lld %d %d %lld", v.opened ? 1 : 0,
                    (long long)v.items, (long long)v.damaged, (long long)v.goodout,
                    (long long)v.badout, (long long)v.differs, v.overtime ? 1 : 0,
                    v.overvolume ? 1 : 0, (long long)v.largest);
      // The own tree's counters after the fields the parent reads.
      const recocounters& c = r.own.counters;
      char counters[160];
      std::snprintf(counters, sizeof counters, " [bad %d/%d/%d, failed %d, skipped %d]",
                    c.badrecovered, c.badoutputs, c.badskipped, c.openfailed, c.skipped);
      return std::string(line) + counters + v.diffs;
    }, out);
    removetree(dest);
    int opened = 0, ot = 0, ov = 0;
    long long it = 0, dm = 0, go = 0, bo = 0, df = 0, lg = 0;
    const bool parsed = st == 0 && std::sscanf(out.c_str(), "%d %lld %lld %lld %lld %lld %d %d %lld", &opened,
                                               &it, &dm, &go, &bo, &df, &ot, &ov, &lg) == 9;
    std::string finding;
    if (st == -1) finding = "HANG", hangs++;
    else if (!parsed) finding = "CRASH(" + std::to_string(st) + ")", crashes++;
    if (parsed) {
      if (!opened) refused++;
      items += it, damaged += dm, goodout += go, badout += bo;
      if (ot) finding += "OVERTIME ", overtime++;
      if (ov) finding += "BEYOND-VOLUME ", overvolume++;
      if (df) finding += "GOOD-BUT-DIFFERS ", wrong++;
    }
    std::printf("%s %d: %s| %s | %s\n", fs.c_str(), k, what.c_str(), out.c_str(),
                finding.empty() ? "ok" : finding.c_str());
    std::fflush(stdout);
    if (!finding.empty()) {
      std::string base = imagepath.substr(imagepath.rfind('/') + 1);
      base = base.substr(0, base.rfind('.'));
      std::ofstream keep(outdir + "/" + base + "-" + std::to_string(k) + ".img", std::ios::binary);
      keep.write(reinterpret_cast<const char*>(copy.data()), std::streamsize(copy.size()));
    }
  }
  std::printf("# %s copies %d-%d: refused %d, crashes %d, hangs %d, over time %d, beyond the "
              "volume %d, good but differing %d; items %lld, marked damaged %lld; outputs good "
              "%lld, damaged %lld\n",
              fs.c_str(), first, first + count - 1, refused, crashes, hangs, overtime, overvolume,
              wrong, (long long)items, (long long)damaged, (long long)goodout, (long long)badout);
  return 0;
}
