// The frame of the file-system scan modules with a small module of its own: the work items of a
// calculation (order, filters), its steps and completion, the export pass, the recalculation
// question's answers; and the ext module's handling of a start the calculation reports.
#include <gtest/gtest.h>

#include "extscan_support.h"
#include "scan/clustyps_calc.h"
#include "unixfs/fsscanframe.h"

namespace vorn {
namespace {

constexpr int32_t kTestKind = 5;

class testmodule;

struct taskcall {
  int32_t block, group;
  uint32_t clustersize;
  bool operator==(const taskcall&) const = default;
};

class testtask : public fsscan_blocktask {
 public:
  testtask(testmodule& m, int32_t block, int32_t group, uint32_t cs)
      : m_(m), block_(block), group_(group), cs_(cs) {}
  bool iterate(uint32_t& units) override;
  void reset(uint32_t cs) override {
    cs_ = cs;
    steps_ = 0;
  }
  bool complete() override;

 private:
  testmodule& m_;
  int32_t block_, group_;
  uint32_t cs_;
  uint32_t steps_ = 0;
};

// Blocks with weights, auxiliary values and cluster sizes; candidates with a start each.
class testmodule : public tfsscan_module {
 public:
  explicit testmodule(devscan_info* c) : tfsscan_module(c, kTestKind, 6, 6) {}
  struct block {
    uint32_t weight = 0, aux = 0;
    std::vector<uint32_t> sizes;
    bool plausible = true;
  };
  struct cand {
    int64_t start = 0;
    uint32_t cs = 0, aux = 0, confirm = 0;
    bool changed = true;
  };
  std::vector<block> blocks;
  std::vector<cand> cands;
  std::vector<taskcall> calls;
  std::vector<int32_t> exports;
  uint32_t unitsperstep = 10, stepspersize = 3;
  int completed = 0;

  int GetTitle(char16_t* buf, int cap) override {
    if (cap > 0) buf[0] = 0;
    return 0;
  }

 protected:
  const char* section() const override { return "[testscan]"; }
  bool detect(uint32_t, uint32_t, int64_t) override { return true; }
  int64_t resultcount() const override { return 0; }
  int statusline(char16_t* buf, int) override {
    buf[0] = 0;
    return 0;
  }
  bool storekeys(logwriter&) override { return true; }
  bool loadkey(TTextFileEx*, char*) override { return false; }
  int64_t keyselementsnum() override { return 0; }
  void clearscaninfo() override {}
  void fillviews() override {}
  int64_t tablememory() override { return 0; }
  int32_t candcount() const override { return int32_t(cands.size()); }
  bool candchanged(int32_t r) const override { return cands[size_t(r)].changed; }
  void setcandchanged(int32_t r, bool c) override { cands[size_t(r)].changed = c; }
  uint32_t candconfirm(int32_t r) const override { return cands[size_t(r)].confirm; }
  void candkey(int32_t r, int64_t& start, uint32_t& cs, uint32_t& aux) const override {
    start = cands[size_t(r)].start;
    cs = cands[size_t(r)].cs;
    aux = cands[size_t(r)].aux;
  }
  void candclearstarts() override {
    for (cand& c : cands) c.confirm = 0;
  }
  void exportvolume(int32_t r) override {
    exports.push_back(r);
    foundvolparams p;
    p.values[kValStart] = cands[size_t(r)].start;
    devscan_exportvolumeparams(ctx, this, r, p, kGroupMain);
  }
  void exportvolstart(int32_t) override {}
  int64_t statblocks() const override { return int64_t(blocks.size()); }
  bool blockplausible(int32_t b) const override { return blocks[size_t(b)].plausible; }
  uint32_t blockaux(int32_t b) const override { return blocks[size_t(b)].aux; }
  int32_t blockcsizes(int32_t b, uint32_t (&sizes)[kFsScanSizesMax]) const override {
    const std::vector<uint32_t>& s = blocks[size_t(b)].sizes;
    std::fill(std::begin(sizes), std::end(sizes), 0u);
    std::copy(s.begin(), s.begin() + std::min<size_t>(s.size(), kFsScanSizesMax), sizes);
    return int32_t(std::min<size_t>(s.size(), kFsScanSizesMax));
  }
  uint32_t blockelements(int32_t b) const override { return blocks[size_t(b)].weight; }
  std::unique_ptr<fsscan_blocktask> newblocktask(int32_t block, int32_t group,
                                                 uint32_t cs) override {
    return std::make_unique<testtask>(*this, block, group, cs);
  }
};

bool testtask::iterate(uint32_t& units) {
  units = m_.unitsperstep;
  m_.calls.push_back({block_, group_, cs_});
  return ++steps_ < m_.stepspersize;
}

bool testtask::complete() {
  m_.completed++;
  return true;
}

tdevscan_module* maketest(devscan_info* ctx) { return devscan_newmodule<testmodule>(ctx); }

struct frame {
  test::scandriver d;
  testmodule* m = nullptr;
  frame() {
    devscan_registermodule(kTestKind, maketest, nullptr);
    d.dev = test::openmemorydevice(std::vector<uint8_t>(1 << 16), 512);
    if (d.dev && d.prepare(0, 127, 1u << kTestKind, true))
      m = static_cast<testmodule*>(devscan_getmodule(d.ctx(), kTestKind));
  }
  ~frame() {
    d.dev.reset();
    devscan_registermodule(kTestKind, nullptr, nullptr);
  }
};

std::vector<int32_t> keys(const testmodule& m) {
  std::vector<int32_t> k;
  for (const fsscan_workitem& it : m.task().items) k.push_back(it.key);
  return k;
}

TEST(FsScanFrame, WorkItemsAndTheirOrder) {
  frame f;
  ASSERT_NE(f.m, nullptr);
  testmodule& m = *f.m;
  m.blocks = {{5, 128, {4096}},        {9, 256, {1024, 4096}}, {5, 128, {4096}},
              {7, 128, {4096}},        {3, 256, {2048}},       {1, 128, {4096}},
              {8, 128, {4096}, false}, {3, 128, {4096}}};
  // Block 3 belongs to group block 0.
  clustyps& s = m.statistics;
  clustyps_reallocblkGindx(s, int64_t(m.blocks.size()), 0);
  s.gblks.resize(1);
  s.gblks[0].firstblock = 3;
  s.gblks[0].items = 2;
  s.gblkcount = 1;
  s.blkGindx[3] = 0;
  // A periodic calculation (a full one would drop the groups with the starts).
  m.preparetask(kCalcStructures, -1, kTaskIntermediate);
  ASSERT_TRUE(m.calculating());
  // The group first; then by weight, a later block of equal weight before an earlier one;
  // block 5 holds too few elements, block 6 is not plausible.
  EXPECT_EQ(keys(m), (std::vector<int32_t>{-1, 1, 2, 0, 7, 4}));
  m.taskclear(false);

  // One volume: its block size and auxiliary value filter the blocks.
  m.cands = {{1 << 20, 4096, 128, 0}};
  m.preparetask(kCalcAsked | kCalcStructures, 0, kCalcModeSingle);
  EXPECT_EQ(keys(m), (std::vector<int32_t>{-1, 2, 0, 7}));
  EXPECT_EQ(m.task().csfilter, 4096u);
  EXPECT_EQ(m.task().auxfilter, 128u);
  EXPECT_EQ(m.task().calc.lowbound, 1 << 20);
  EXPECT_EQ(m.task().calc.highbound, (1 << 20) + 1);
  m.taskclear(false);
}

TEST(FsScanFrame, StepsAndCompletion) {
  frame f;
  ASSERT_NE(f.m, nullptr);
  testmodule& m = *f.m;
  // Without blocks a calculation is done at once.
  m.preparetask(kCalcAsked | kCalcStructures, -1, kCalcModeNormal);
  EXPECT_FALSE(m.calculating());
  m.blocks = {{5, 0, {4096, 1024}}, {4, 0, {2048}}};
  m.cands = {{0, 4096, 0, 0, false}, {8192, 4096, 0, 3, false}};
  m.exported = 2;
  m.preparetask(kCalcAsked | kCalcStructures, -1, kCalcModeNormal);
  ASSERT_TRUE(m.calculating());
  m.cands[1].confirm = 3;  // as a start of this calculation confirmed it
  // Each step does at least 64 units: 7 block-task steps of 10 units.
  EXPECT_TRUE(m.taskiterate());
  EXPECT_EQ(m.calls.size(), 7u);
  while (m.taskiterate()) {
  }
  EXPECT_FALSE(m.calculating());
  EXPECT_FALSE(m.taskpending);
  // Block 0 with both its sizes, then block 1; each block task completed once.
  const std::vector<taskcall> want = {{0, -1, 4096}, {0, -1, 4096}, {0, -1, 4096},
                                      {0, -1, 1024}, {0, -1, 1024}, {0, -1, 1024},
                                      {1, -1, 2048}, {1, -1, 2048}, {1, -1, 2048}};
  EXPECT_EQ(m.calls, want);
  EXPECT_EQ(m.completed, 2);
  // The full calculation re-exported the candidate without a confirming start, only it.
  EXPECT_EQ(m.exports, (std::vector<int32_t>{0}));
}

TEST(FsScanFrame, ExportPassAndRecalculationAnswers) {
  frame f;
  ASSERT_NE(f.m, nullptr);
  testmodule& m = *f.m;
  m.cands.resize(3);
  m.update_volumes_sync(false, nullptr);
  EXPECT_EQ(m.exports, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(m.exported, 3);
  m.exports.clear();
  m.update_volumes_sync(false, nullptr);
  EXPECT_TRUE(m.exports.empty());
  m.cands[1].changed = true;
  m.volschanged = true;
  m.onvolumeschanged();
  EXPECT_EQ(m.exports, (std::vector<int32_t>{1}));

  // The question answered: a calculation runs with its flags; the volume command uses the
  // focused row's candidate.
  m.blocks = {{5, 0, {4096}}};
  devscan_info* ctx = f.d.ctx();
  ctx->modselected = int16_t(std::find(std::begin(ctx->modules), std::end(ctx->modules), &m) -
                             std::begin(ctx->modules));
  uint32_t answer = kCalcAsked | kCalcStructures;
  fsscan_setrecalcquestion([&](const tdevscan_module*, uint32_t& flags) {
    flags = answer;
    return true;
  });
  EXPECT_EQ(m.onCmd(kCmdRecalcAll, 0, false), 1);
  EXPECT_TRUE(m.calculating());
  // While it runs, commands do nothing and answer true.
  const size_t items = m.task().items.size();
  EXPECT_EQ(m.onCmd(kCmdRecalcVolume, 0, false), 1);
  EXPECT_EQ(m.task().items.size(), items);
  m.taskclear(false);
  // "Recalculate the Volume..." of the focused row.
  devscan_importvolumeparams(ctx);
  m.cands[1].start = 4096;
  m.cands[1].cs = 4096;
  ctx->volselected = 1;
  EXPECT_EQ(m.onCmd(kCmdRecalcVolume, 0, false), 1);
  EXPECT_EQ(m.task().csfilter, 4096u);
  EXPECT_EQ(m.task().calc.lowbound, 4096);
  m.taskclear(false);
  fsscan_setrecalcquestion(nullptr);
}

// A start the calculation reports reaches every ext candidate with its start, block size and
// inode size at once; without one, a candidate is made for it.
TEST(FsScanFrame, ExtStartsReachTheirCandidates) {
  test::extmodule reg;
  test::scandriver d;
  d.dev = test::openmemorydevice(std::vector<uint8_t>(1 << 16), 512);
  ASSERT_TRUE(d.prepare(0, 127, test::kExtMask, true));
  textfsscan_module& m = *test::extof(d);
  extfsscan_sbinfo a;
  a.volstart = 1 << 20;
  a.blocksize = 4096;
  a.inodesize = 256;
  a.blockcount = 1000;
  int32_t rec = -1;
  bool isnew = false;
  m.addsbinfo(a, rec, isnew, a.volstart + 1024);
  extfsscan_sbinfo b = a;
  b.blockcount = 2000;
  m.addsbinfo(b, rec, isnew, a.volstart + 1024 + 4096 * 32768);
  extfsscan_sbinfo other = a;
  other.inodesize = 128;
  m.addsbinfo(other, rec, isnew, a.volstart + 1024 + 2 * 4096 * 32768);
  m.onvolumeschanged();
  ASSERT_EQ(m.vols.entries.size(), 3u);
  clustyps& s = m.statistics;
  vstart v;
  v.clustersize = 4096;
  v.modparam = 256;
  v.position = 1 << 20;
  s.vstarts.push_back(v);
  v.position = 8 << 20;
  s.vstarts.push_back(v);
  s.vstartcount = 2;
  m.onstartadded(0);
  EXPECT_EQ(m.vols_[0].confirm, 1u);
  EXPECT_EQ(m.vols_[1].confirm, 1u);
  EXPECT_EQ(m.vols_[2].confirm, 0u);
  uint32_t data[4];
  std::memcpy(data, m.vols.entries[1].data, sizeof data);
  EXPECT_EQ(data[3], 1u);  // exported at once with its confirming start
  m.onstartadded(1);
  ASSERT_EQ(m.vols_.size(), 4u);
  EXPECT_EQ(m.vols_[3].key.volstart, 8 << 20);
  EXPECT_EQ(m.vols_[3].key.blockcount, 0u);
  EXPECT_EQ(m.vols_[3].sbcount, 0);
  EXPECT_EQ(m.vols_[3].confirm, 2u);
  ASSERT_EQ(m.vols.entries.size(), 4u);
  EXPECT_EQ(m.vols.entries[3].start(), 8 << 20);
  EXPECT_EQ(m.vols.entries[3].minsize(), int64_t(m.vols_[3].highblock + 1) * 4096);
  m.onstartadded(7);  // no such start
  EXPECT_EQ(m.vols_.size(), 4u);
}

}  // namespace
}  // namespace vorn
