// A tree rebuilt from the FILE records of a fixture image, listed as fls lists it, and the
// deleted names fls -r -d shows: shared by the reconstruction tests of intact and damaged images.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ntfs/ntfsmktree.h"
#include "ntfs/tntpnlvolman.h"
#include "ntfsfls_support.h"
#include "ntfsrecover_support.h"
#include "ntfsvol_support.h"

namespace vorn::test {

// A manager over a device whose tree is rebuilt rather than loaded (the panel manager, whose
// find slots the recovery walks).
struct rebuilt {
  NtfsDevice dev;
  drvdata dd;
  std::unique_ptr<tntpnlvolumemanager> m;
  ntfs_mktree t;
  std::vector<std::pair<int64_t, int64_t>> gaps;
  int breakafter = -1;  // records read before a break is requested; -1 never
  bool silence = false;  // the answer to a gap message: show no more
  // The MFT number of a file entry from its source tag and value (nil: the value is it).
  std::function<uint32_t(uint32_t source, int32_t value)> mftof;
  // open: how the volume is opened (by its boot sector and $MFT when not given).
  explicit rebuilt(NtfsDevice d,
                   const std::function<std::unique_ptr<tntfs_volume>(device*)>& open = {})
      : dev(std::move(d)) {
    if (!dev) return;
    std::unique_ptr<tntfs_volume> vol = open ? open(dev.get()) : openvolume(dev.get());
    if (!vol) return;
    m = std::make_unique<tntpnlvolumemanager>(std::move(vol), &dd);
    m->setloadingenabled(false);
    m->InsRoots(false);
    m->ClearDirsTree(false, false);
    t.m = m.get();
  }
  ~rebuilt() {
    m.reset();
    _clear_drive_object(dd);
  }
  bool scan() {
    mktree_host host;
    host.breakrequested = [this] { return breakafter >= 0 && breakafter-- == 0; };
    host.reportgap = [this](int64_t a, int64_t b) {
      gaps.push_back({a, b});
      return silence;
    };
    EXPECT_TRUE(m->OnProcessingTree(true));
    const bool ok = _ntfs_maketree_scan(t, host, 0);
    EXPECT_TRUE(m->OnProcessingTree(false));
    return ok;
  }
  std::string dirpath(int32_t d) {
    std::vector<std::string> parts;
    for (int n = 0; d != kDirFsRoot && m->validdir(d) && n < 1000; n++) {
      char16_t name[kTreeNameMax + 1];
      const int len = m->GetDirName(d, name, kTreeNameMax);
      parts.push_back(utf8({name, size_t(len)}));
      d = m->dirs[size_t(d)].parent;
    }
    std::string p;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) p += (p.empty() ? "" : "/") + *it;
    return p;
  }
  std::vector<item> streams;
  // The items below the root: in use into live, deleted ones into removed.
  void list(std::vector<item>& live, std::vector<item>& removed) {
    treelock lock(m.get());
    std::vector<std::pair<int32_t, bool>> todo = {{kDirFsRoot, false}};
    std::set<int32_t> seen;
    while (!todo.empty()) {
      auto [d, gone] = todo.back();
      todo.pop_back();
      if (!seen.insert(d).second) continue;
      if (d != kDirFsRoot)
        (gone ? removed : live).push_back(item{dirpath(d), uint32_t(m->dirs[size_t(d)].fsid), 0, true});
      if (const auto& s = m->lists[size_t(d)].subdirs)
        for (int32_t e : *s) {
          const int32_t sd = int32_t(uint32_t(e) & kSubdirMask);
          todo.push_back({sd, gone || (m->dparams[size_t(sd)].status & kDirRemoved)});
        }
      const tfilelist* files = m->lists[size_t(d)].files.get();
      for (int32_t e = 0; files && e < int32_t(files->items.size()); e++) {
        const tfileentry& f = files->items[size_t(e)];
        char16_t name[kTreeNameMax + 1];
        const int len = m->getname(f.name, name, kTreeNameMax);
        const std::string dp = dirpath(d);
        const uint32_t mft = mftof ? mftof(f.flags & kRefMask, f.value) : uint32_t(f.value);
        item i{(dp.empty() ? "" : dp + "/") + utf8({name, size_t(len)}), mft, -1, false};
        if (f.flags & (kMkFileAltStream | kMkFileSecondary)) {
          streams.push_back(i);  // fls folds a file's streams into its line
          continue;
        }
        (gone || (f.flags & kEntRemoved) ? removed : live).push_back(i);
      }
    }
    std::sort(live.begin(), live.end());
    std::sort(removed.begin(), removed.end());
  }
};

// fls -r -d: the deleted names whose records are not reallocated, as (path, MFT number).
inline std::set<std::pair<std::string, uint32_t>> flsdeleted(const std::string& image) {
  std::set<std::pair<std::string, uint32_t>> out;
  std::istringstream in(capture("fls -r -d -p -u " + image + " 2>/dev/null"));
  for (std::string line; std::getline(in, line);) {
    const size_t star = line.find("* "), tab = line.find('\t');
    if (star == std::string::npos || tab == std::string::npos || line.find("realloc") < tab)
      continue;
    const std::string path = line.substr(tab + 1);
    if (path.rfind("$OrphanFiles", 0) == 0) continue;
    out.insert({path, uint32_t(std::stoul(line.substr(star + 2)))});
  }
  return out;
}

}  // namespace vorn::test
