// Test helpers of the panel level: scan results of a device given by the test (raw types with
// their found files, found file-system blocks, scanned ranges), and a manager whose own files
// are objects of the fake volume.
#pragma once

#include <map>
#include <string>
#include <atomic>
#include <vector>

#include "clustermap_support.h"
#include "volumes/tvolservman.h"
#include "volumes/volscan.h"

namespace vorn::test {

// One raw type as the test describes it. files and sizes run in parallel: entry i of sizes belongs
// to files[i], so a test that pushes a file by hand pushes a size as well.
struct faketype {
  rawtypeinfo info;
  std::vector<rawfoundfile> files;
  std::vector<std::pair<int64_t, int32_t>> sizes;  // per file: size and status
  std::u16string name, title, ext, extlist;
};

// A block is known by its index in FakeScan::blocks; the record holds just these indices, and
// text, values and selection are read back through them.
struct fakeblock {
  int64_t position = 0, size = 0, clustersize = 0;
  std::u16string text;
  bool selected = false;
};

// Answers the manager's scan queries from plain containers that the test may change at any time.
// It installs itself on construction and puts the former instance back on destruction, so nested
// instances must end in reverse order.
class FakeScan : public volscan {
 public:
  FakeScan() { previous = volscan_install(this); }
  ~FakeScan() override { volscan_install(previous); }

  // A type with files at the positions (before the bias).
  faketype& type(int32_t t, const char16_t* name, const char16_t* ext,
                 std::vector<int64_t> positions = {}) {
    // A repeated call with the same number replaces name and extension but appends the positions.
    // The returned reference stays valid while other types are added, since map nodes do not move.
    faketype& f = types[t];
    f.name = name;
    f.ext = ext ? ext : u"";
    for (int64_t p : positions) {
      f.files.push_back({p, 1});
      // Keeps sizes parallel to files: positions {1000, 1024} give two entries of size 0 without a
      // size rule, which a test may overwrite later.
      f.sizes.push_back({0, kRawSizeNoRule});
    }
    // The display order is that of the first calls; a type extended later keeps its place and is
    // not listed twice.
    if (std::find(order.begin(), order.end(), t) == order.end()) order.push_back(t);
    return f;
  }

  int64_t rawfilecount(device*) override {
    int64_t n = 0;
    for (auto& [t, f] : types) n += int64_t(f.files.size());
    return n;
  }
  bool rawresultspresent(device* dev) override { return rawfilecount(dev) > 0; }
  std::vector<int32_t> rawdisplayorder(device*) override { return order; }
  // The pointers handed out lead into the stored type, so adding files or changing its strings
  // afterwards can leave them dangling. An empty title or extension is reported as null.
  bool rawtype(device*, int32_t t, rawtypeinfo& out) override {
    auto it = types.find(t);
    if (it == types.end()) return false;
    faketype& f = it->second;
    out = f.info;
    out.files = f.files.data();
    out.count = int32_t(f.files.size());
    out.name = f.name.c_str();
    out.title = f.title.empty() ? nullptr : f.title.c_str();
    out.ext = f.ext.empty() ? nullptr : f.ext.c_str();
    return true;
  }
  // Matches what follows the last dot, case-sensitively; if two types share an extension, the
  // lower number wins. The lookup is counted even when the name has no dot.
  int32_t clustyps_getiext(device*, const char16_t* name, int32_t length, bool) override {
    extlookups++;
    std::u16string n(name, size_t(length));
    const size_t dot = n.rfind(u'.');
    if (dot == std::u16string::npos) return -1;
    for (auto& [t, f] : types)
      if (!f.ext.empty() && n.substr(dot + 1) == f.ext) return t;
    return -1;
  }
  // Compares after the bias: a file stored at 2048 in a type with bias 16 is counted for position
  // 2032.
  int32_t ofstyp_at(device*, int32_t t, int64_t position) override {
    int32_t n = 0;
    for (const rawfoundfile& f : types[t].files)
      if (f.position - types[t].info.bias == position) n++;
    return n;
  }
  int64_t ofstyp_getfsize(device*, int32_t t, int32_t index, int64_t limit, int32_t& status,
                          int64_t* prevend) override {
    auto& f = types[t];
    lastlimit = limit;
    if (index < 0 || size_t(index) >= f.sizes.size()) {
      status = kRawSizeNoRule;
      return 0;
    }
    status = f.sizes[size_t(index)].second;
    const int64_t size = f.sizes[size_t(index)].first;
    // The end is also reckoned after the bias: position 2048, bias 16 and size 100 give 2132. With
    // size 0 the caller's value stays as it was.
    if (prevend && size > 0) *prevend = f.files[size_t(index)].position - f.info.bias + size;
    return size;
  }
  int rawscan_getextlisttext(device*, int32_t t, char16_t* dst, int max) override {
    return cstrW(dst, types[t].extlist.c_str(), max);
  }
  bool devscan_rangecompleted(device*, uint32_t, int64_t, int64_t) override { return completed; }

  tdevscan_module* dev_getscanmodule(device*, int32_t) override { return module; }
  void clustyps_getfsblks(device*, fsblocksrec& record, const fsblocksrequest& request) override {
    requests.push_back(request);
    record.blocks.clear();
    for (size_t i = 0; i < blocks.size(); i++) record.blocks.push_back(int64_t(i));
  }
  // The value comes from the base class, but the selection is taken from the test's block; an
  // index out of range counts as not selected.
  int64_t clustyps_fsblkindx(const fsblocksrec& record, int32_t index, bool& selected) override {
    const int64_t value = volscan::clustyps_fsblkindx(record, index, selected);
    selected = index >= 0 && size_t(index) < blocks.size() && blocks[size_t(index)].selected;
    return value;
  }
  int clustypview_gettext(const fsblocksrec&, int32_t index, uint32_t, char16_t* out,
                          int max) override {
    return cstrW(out, blocks[size_t(index)].text.c_str(), max);
  }
  int64_t clustyp_getvalue(tdevscan_module*, const fsblocksrec&, int32_t index,
                           int32_t value) override {
    const fakeblock& b = blocks[size_t(index)];
    // Any value other than position or size yields the cluster size.
    return value == kBlockPosition ? b.position : value == kBlockSize ? b.size : b.clustersize;
  }
  // A posted scan is recorded and not started; its text is dropped.
  void devscan_post(device*, uint32_t modules, int32_t mode, int64_t start, int64_t end,
                    const char16_t*, int32_t command) override {
    posts.push_back({modules, mode, start, end, command});
  }

  struct post {
    uint32_t modules;
    int32_t mode;
    int64_t start, end;
    int32_t command;
  };
  volscan* previous = nullptr;
  std::map<int32_t, faketype> types;
  std::vector<int32_t> order;
  std::vector<fakeblock> blocks;
  std::vector<fsblocksrequest> requests;
  std::vector<post> posts;
  tdevscan_module* module = nullptr;
  bool completed = false;
  int32_t extlookups = 0;
  // Stays -1 until a size is first asked for.
  int64_t lastlimit = -1;
};

// A number of the calling thread, new for every thread started (system thread ids are reused).
inline int threadserial() {
  static std::atomic<int> next{0};
  // Set at the thread's first call and constant from then on, so equal numbers mean the same
  // thread; counting starts at 1.
  thread_local const int mine = ++next;
  return mine;
}

// A manager of the panel level whose own files are objects of the fake volume, that loads
// directories as the test says and counts what it is asked.
class FakeServ : public FakeItems<TVolServManager> {
 public:
  using FakeItems<TVolServManager>::FakeItems;

  bool FileFId2Object(FId id, const void* dirparams, rcvparams* params, drvdata* dd,
                      int32_t stream, finddata* fd) override {
    // Special items and directories take the manager's real path; the items map answers for
    // ordinary files alone.
    if (IsSysSpecialFId(id) || id.isdir())
      return TVolServManager::FileFId2Object(id, dirparams, params, dd, stream, fd);
    auto it = items.find({id.dir, id.entry});
    if (it == items.end()) return false;
    if (fd) {
      *fd = finddata{};
      fd->namelen = cstrW(fd->name, it->second.first.c_str(), kFindNameMax);
    }
    if (dd) {
      _clear_drive_object(*dd);
      dd->dev = dev;
      dd->volume = &vol;
      // Each call makes a new object and hands it over in dd; the tests let go of it with
      // _clear_drive_object.
      auto* o = new fakeobj;
      o->streams = it->second.second;
      dd->object = o;
    }
    return true;
  }
  // Opening an object in the editor is noted, not done.
  bool OpenObjectOnFile(const void*, FId id, bool) override {
    opened.push_back(id);
    return true;
  }
  bool PrepareFileDrawRec(FId id, frec* rec, const void*, uint32_t, int32_t& error) override {
    error = 0;
    prepared++;
    // Runs after counting but before the lookup, so the hook can still change the item being
    // prepared, and failed preparations count too.
    if (onprepare) onprepare(id);
    auto it = items.find({id.dir, id.entry});
    if (it == items.end()) return false;
    rec->id = id;
    rec->attributes = 0;
    tfileentry e;
    rec->flags = fileentry(id.dir, id.entry, e) ? filepar1_to_flagsex(0, e.flags, e.name) : 0;
    // Checks count first because indexing the map would insert an entry; a file not made by
    // sized() has size 0.
    rec->size = sizes.count({id.dir, id.entry}) ? sizes[{id.dir, id.entry}] : 0;
    rec->modified = times.count({id.dir, id.entry}) ? times[{id.dir, id.entry}] : 0;
    cstrW(rec->name, it->second.first.c_str(), kFRecNameMax);
    return true;
  }
  void LoadDirSync(int32_t dir, int32_t, PPopStatusRec, uint8_t& brk) override {
    loads.push_back(dir);
    loadthreads.push_back(threadserial());
    // Leaves one file behind before reporting the break, so a test can see that the manager
    // empties the directory again.
    if (breakload) {
      InsDirFile(dir, 0, nullptr, tname(u"partial"), 0, 0);
      brk = 1;
      return;
    }
    for (int i = 0; i < filesperload; i++) InsDirFile(dir, 0, nullptr, tname(u"loaded"), 0, i);
  }
  void InitReconstructParams(reconstrparams& p) override {
    p = reconstrparams{};
    p.module = module;
    p.context = module ? this : nullptr;
    p.viewtype = 9;
  }

  int32_t nfilesof(int32_t d) { return nfiles(d); }
  // A file with a size and a time, no data.
  int32_t sized(int32_t d, const char16_t* name, int64_t size, int64_t time = 0,
                uint32_t flags = 0) {
    // The file comes first, since both maps are keyed by the entry number it returns.
    const int32_t e = file(d, name, {}, flags);
    sizes[{d, e}] = size;
    times[{d, e}] = time;
    return e;
  }

  std::map<std::pair<int32_t, int32_t>, int64_t> sizes, times;
  int64_t prepared = 0;
  std::vector<FId> opened;
  std::function<void(FId)> onprepare;

  std::vector<int32_t> loads;
  std::vector<int> loadthreads;  // the thread of each load (its serial)
  bool breakload = false;
  int filesperload = 3;
  // Set it before InsRoots, as the found-blocks test does to get $FSFragments linked; while null,
  // the reconstruction parameters carry no context either.
  tdevscan_module* module = nullptr;
};

}  // namespace vorn::test
