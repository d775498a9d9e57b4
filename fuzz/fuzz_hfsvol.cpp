// A whole HFS+ volume from the input (at most 1 MiB) on an in-memory device: header
// recognition, the catalog test, the volume object, the catalog and extents files read whole,
// every folder enumerated from the root and both forks of every file read, within a work budget
// (entries, folders, bytes).
#include <cstdint>
#include <vector>

#include "foundation/bytes.h"
#include "fuzz_ext_support.h"
#include "fuzz_hfs_support.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsvol.h"

namespace {

using namespace vorn;

constexpr int kMaxEntries = 4000, kMaxDepth = 64;
constexpr int64_t kMaxBytes = 16 << 20;

struct budget {
  int entries = kMaxEntries;
  int64_t bytes = kMaxBytes;
};

void readfork(thfs_volume& vol, hfs_file& f, budget& b) { fuzz::readfork(vol, f, b.bytes); }

void walk(thfs_volume& vol, uint32_t folder, int depth, budget& b) {
  if (depth > kMaxDepth || b.entries <= 0) return;
  hfs_dirsearch s;
  logerror err = kLeOk;
  std::vector<uint32_t> folders;
  for (bool more = hfs_dir_search_first(s, vol, folder, 0, 0, 0, err); more && b.entries-- > 0;
       more = hfs_dir_search_next(s, err)) {
    const std::span<const uint8_t> node(s.node);
    if (s.recoff == 0 || s.recoff >= node.size()) __builtin_trap();
    const size_t slot = node.size() - std::min<size_t>(node.size(), 2 * (size_t(s.walk.index) + 1));
    if (slot <= s.recoff) continue;
    const std::span<const uint8_t> key = node.subspan(s.recoff, slot - s.recoff);
    const size_t data = size_t(s.recoff) + 2 + bytes::be16(node, s.recoff);
    const int16_t type = int16_t(bytes::be16(node, data));
    if (type == 1) {
      folders.push_back(bytes::be32(node, data + 8));
      continue;
    }
    for (bool rsrc : {false, true}) {
      hfs_file f;
      hfs_init_file(f, vol, {}, 0, key, nullptr, rsrc, kLeOk, 0, 0);
      if (f.namelen > kHfsNameMax) __builtin_trap();
      char16_t title[300];
      vol.drvdata_gettitle(&f, title, false, true, 299);
      readfork(vol, f, b);
    }
  }
  hfs_dir_search_close(s);
  for (uint32_t id : folders)
    if (id != folder) walk(vol, id, depth + 1, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + std::min<size_t>(size, 1 << 20));
  if (image.size() < 1536) return 0;
  const std::vector<uint8_t> header(image.begin() + 1024, image.begin() + 1536);
  fuzz::ExtDevice dev = fuzz::extdevice(std::move(image), 4096);
  if (!dev) return 0;
  hfs_initparams p;
  std::unique_ptr<thfs_volume> opened = fuzz::openhfs(dev.get(), header, p);
  char16_t label[256];
  if (hfs_getvollabel(p, label, 255) > 255) __builtin_trap();
  if (!opened) return 0;
  thfs_volume& vol = *opened;
  budget b;
  readfork(vol, vol.catfile, b);
  readfork(vol, vol.extfile, b);
  walk(vol, kHfsRootFolderId, 0, b);
  return 0;
}
