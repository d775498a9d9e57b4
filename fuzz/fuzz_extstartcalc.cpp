// The ext module's volume-start calculation over any found structures: inode tables with their
// directory and extent elements, directory blocks, extent nodes and candidates are taken from the
// input (as a hand-edited scan log could state them) and one whole calculation runs in the mode
// the input chooses. It must end within a step budget and leave the candidates in their order,
// and give the same candidates with the directory blocks paired (their pairs walked from the
// lists or by the first directory's block) as without; a table that takes the stored search of
// one of the same shape must get what its own search gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "scan/devscan.h"
#include "scan/devscan_modreg.h"
#include "scan/devscpar.h"
#include "scan/scancfg.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsscan.h"

using namespace vorn;

namespace {

// Little-endian fields from the input; zeros once it is used up.
struct reader {
  const uint8_t* p;
  size_t n;
  bool more() const { return n > 0; }
  uint64_t take(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes && n > 0; i++, p++, n--) v |= uint64_t(*p) << (8 * i);
    return v;
  }
};

constexpr int32_t kTables = 64;
constexpr size_t kElements = 4096;
constexpr int32_t kDirs = 4096;
constexpr int32_t kSteps = 200000;
constexpr uint32_t kInodeSizes[] = {128, 256, 512, 1024};
constexpr int32_t kModes[] = {kCalcModeNormal, kCalcModeQuick, kCalcModeSingle, kCalcModeGiven1};

using outcome = std::vector<std::tuple<int64_t, uint32_t, uint32_t, uint64_t, uint32_t, uint32_t,
                                       uint32_t, uint64_t, int16_t, int16_t, int16_t, uint16_t>>;

// One whole calculation over the structures the input states; the candidates it ends with.
outcome calculate(const uint8_t* data, size_t size, bool paired, bool quick) {
  outcome out;
  reader in{data, size};
  const uint32_t mode = uint32_t(in.take(1));
  const int64_t devsize = int64_t(1) << (20 + in.take(1) % 21);
  // Directory blocks and elements are placed from a base start and block size, so that the
  // input can state a consistent volume as easily as noise.
  const int64_t S = int64_t(in.take(4)) * 512;
  const uint32_t C = 1024u << (in.take(1) % 7);
  const uint32_t N = uint32_t(in.take(3));

  devinitparams p = devfaulty_params(std::vector<uint8_t>(65536), 512, {}, nullptr);
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return out;
  extfsscan_register();
  if (devscan_prepare_device(dev, 1u << kExtScanModule)) {
    devscan_info* ctx = dev->devscan.get();
    ctx->devsize = devsize;
    // A context made for the mask has no modules yet.
    tdevscan_module* made = devscan_getmodule(ctx, kExtScanModule);
    if (!made) made = devscan_createmodule(ctx, kExtScanModule);
    auto* m = static_cast<textfsscan_module*>(made);
    if (m) {
      m->pairdirs = paired;
      m->quickpairs = quick;
      m->shapecheck = true;
      std::vector<extfsscan_itable> tables;
      while (in.more()) {
        const uint8_t op = uint8_t(in.take(1));
        const bool raw = op & 0x80;
        switch (op % 5) {
          case 0: {  // a table
            if (int32_t(tables.size()) >= kTables) break;
            if ((op & 0x20) && !tables.empty()) {
              // The last table moved by whole blocks and slots, with the directory blocks so
              // far moved alike: a table of the same shape over the same pattern of blocks.
              extfsscan_itable t = tables.back();
              const uint32_t dc = uint32_t(in.take(2)), dk = uint32_t(in.take(2));
              t.position += int64_t(dc) * C;
              for (clustyp_entry& e : t.elements) {
                e.cluster += dc;
                if (e.kind == kExtElemDir) e.sizeword += dk;
              }
              const std::vector<extfsscan_dirblk> dirs = m->dirs;
              for (const extfsscan_dirblk& d : dirs)
                if (int32_t(m->dirs.size()) < kDirs)
                  m->adddirblk(d.position + int64_t(dc) * C, d.dot + dk, d.dotdot);
              tables.push_back(std::move(t));
              break;
            }
            extfsscan_itable t;
            t.position = raw ? int64_t(in.take(8)) : S + int64_t(in.take(3)) * C;
            const uint32_t isz = op & 0x40 ? uint32_t(in.take(2)) : kInodeSizes[in.take(1) % 4];
            if (isz == 0) break;
            t.inodesize = uint16_t(isz);
            t.phase = uint16_t(((t.position % isz) + isz) % isz);
            t.slots = raw ? uint32_t(in.take(4)) : uint32_t(in.take(2));
            const uint64_t classes = in.take(2);
            t.best = uint8_t(classes);
            t.second = uint8_t(classes >> 8);
            t.highblock = in.take(raw ? 6 : 3);
            tables.push_back(std::move(t));
            break;
          }
          case 1:    // a directory element of the last table
          case 2: {  // an extent element
            if (tables.empty() || tables.back().elements.size() >= kElements) break;
            clustyp_entry e;
            e.cluster = uint32_t(in.take(raw ? 4 : 2));
            e.sizeword = uint32_t(in.take(raw ? 4 : 2));
            e.kind = op % 5 == 1 ? kExtElemDir : kExtElemExtent;
            clustyps_adduniq(tables.back().elements, e);
            break;
          }
          case 3: {  // a directory block
            if (int32_t(m->dirs.size()) >= kDirs) break;
            const int64_t pos = raw ? int64_t(in.take(8)) : S + int64_t(in.take(2)) * C;
            const uint32_t dot = raw ? uint32_t(in.take(4)) : N + uint32_t(in.take(2));
            m->adddirblk(pos, dot, uint32_t(in.take(1)));
            break;
          }
          case 4: {  // an extent node, or with the top bit a superblock's candidate
            if (raw) {
              extfsscan_sbinfo k;
              k.volstart = S;
              k.blocksize = C;
              k.inodesize = kInodeSizes[in.take(1) % 4];
              k.blockcount = in.take(4);
              int32_t rec = -1;
              bool isnew = false;
              m->addsbinfo(k, rec, isnew, S + 1024 + int64_t(in.take(2)) * C);
            } else {
              m->addextentblock(S + int64_t(in.take(2)) * C, uint16_t(in.take(1) % 8));
            }
            break;
          }
        }
      }
      for (extfsscan_itable& t : tables) {
        const int32_t h = m->getitableinsindx(t.inodesize, t.phase, t.position, t.slots);
        m->additable(h, std::move(t));
      }
      const uint32_t flags = kCalcAsked | kCalcStructures | (mode & 8 ? kCalcLong : 0) |
                             (mode & 16 ? kCalcFull : 0);
      const int32_t record = m->vols_.empty() ? -1 : int32_t((mode >> 5) % m->vols_.size());
      m->preparetask(flags, record, kModes[mode & 3]);
      int32_t steps = 0;
      while (m->calculating() && m->taskiterate())
        if (++steps > kSteps) __builtin_trap();
      // A stored search taken for a table of the same shape is what its own search gives.
      if (m->shapediffs != 0) __builtin_trap();
      if (m->calculating()) m->taskclear(false);
      m->onvolumeschanged();
      for (size_t i = 1; i < m->volindex.size(); i++)
        if (extfsscan_volcompare(m->vols_[size_t(m->volindex[i - 1])].key,
                                 m->vols_[size_t(m->volindex[i])].key) > 0)
          __builtin_trap();
      m->update_volumes_sync(true, nullptr);
      for (const extfsscan_volinfo& v : m->vols_)
        out.emplace_back(v.key.volstart, v.key.blocksize, v.key.inodesize, v.key.blockcount,
                         v.confirm, v.evidence, v.supporting, v.highblock, v.quality,
                         v.reliability, v.permille, v.distinct);
    }
  }
  (void)_close_device(dev);
  extfsscan_unregister();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  const outcome plain = calculate(data, size, false, false);
  if (calculate(data, size, true, true) != plain) __builtin_trap();
  if (calculate(data, size, true, false) != plain) __builtin_trap();
  return 0;
}
