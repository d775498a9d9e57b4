// The scan loop on in-memory devices: the order of blocks, every sector read once, the bytes the
// modules get, unreadable runs, module tasks and completion, the memory limit, autosave, and a
// scan suspended and resumed on its thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "../devices/devdialog_fake.h"
#include "devices/devcache_mem.h"
#include "looptest_support.h"
#include "scan/devscan_buf.h"

namespace vorn::test {
namespace {

TEST(DevscanLoop, SizesOfTheDefaultBlock) {
  recordmodules rec(1);
  blockbytes bb(4194304);
  for (uint32_t bps : {512u, 4096u}) {
    scandriver d;
    d.dev = openmemorydevice(std::vector<uint8_t>(size_t(bps) * 64), bps);
    ASSERT_TRUE(d.prepare(0, 63, 1, true));
    EXPECT_EQ(d.ctx()->block, int32_t(4194304 / bps));
    EXPECT_EQ(d.ctx()->lookahead, (4096 + bps - 1) / bps);
    // The buffer is at most a block and at least 64 KiB, plus the look-ahead.
    const uint32_t la = d.ctx()->lookahead * bps;
    EXPECT_GE(d.ctx()->scanbufsize - la, 65536u);
    EXPECT_LE(d.ctx()->scanbufsize - la, 4194304u);
  }
}

// The order of the blocks and that every sector of the range is offered once.
TEST(DevscanLoop, OrderOfBlocks) {
  struct Case {
    const char* name;
    int64_t devsectors, first, last;
    bool linear;
    std::vector<int64_t> starts;  // sectors of the first data call of each block
  };
  const int64_t b = kBlock;
  std::vector<int64_t> bisect = {0, 8 * b, 4 * b, 12 * b};
  for (int64_t k : {1, 3, 5, 7}) bisect.push_back(2 * b * k);
  for (int64_t k = 1; k < 16; k += 2) bisect.push_back(b * k);
  const Case cases[] = {
      {"shorter than a block", 100, 10, 14, true, {10}},
      {"linear off a block multiple", 100, 5, 30, true, {5, 8, 16, 24}},
      {"jumping over sixteen blocks", 16 * b + 20, 0, 16 * b - 1, false, bisect},
      {"last block shorter than block and look-ahead", 7 * b + 3, 0, 7 * b + 2, true,
       {0, b, 2 * b, 3 * b, 4 * b, 5 * b, 6 * b, 7 * b}},
      // Starting elsewhere, the grid stays anchored at sector 0: the first read starts at the
      // range start inside the block of its grid point.
      {"jumping from sector 5b+3", 16 * b, 5 * b + 3, 13 * b - 1, false,
       {8 * b, 12 * b, 6 * b, 10 * b, 5 * b + 3, 7 * b, 9 * b, 11 * b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture f(c.devsectors);
    ASSERT_TRUE(f.d.prepare(c.first, c.last, 3, c.linear));
    ASSERT_TRUE(f.d.runtocompletion());
    EXPECT_TRUE(devscan_scancompleted(f.d.ctx()));
    const std::vector<blockcall> calls = f.ntfs()->datacallsonly();
    // Each block is one call here (the buffer holds a block and its look-ahead).
    std::vector<int64_t> starts;
    for (const blockcall& call : calls) starts.push_back(call.sector);
    EXPECT_EQ(starts, c.starts);
    expectcover(calls, f.data, c.first, c.last + 1);
    // Every sector of the range was read once; a jumping scan reads at most its look-ahead
    // again, never past the device.
    int64_t extra = 0;
    for (int64_t s = 0; s < c.devsectors; s++) {
      const uint32_t t = f.image->touched(uint64_t(s));
      if (s >= c.first && s <= c.last) {
        EXPECT_GE(t, 1u) << s;
        extra += t - 1;
      } else {
        extra += t;
      }
    }
    if (c.linear) {
      EXPECT_EQ(extra, std::min<int64_t>(f.d.ctx()->lookahead, c.devsectors - c.last - 1));
    } else {
      EXPECT_LE(extra, int64_t(calls.size()) * f.d.ctx()->lookahead);
    }
    EXPECT_EQ(f.d.ctx()->readsectors, c.last + 1 - c.first);
    // Both modules got the same data; both were told the scan completed.
    EXPECT_EQ(f.raw()->datacallsonly(), std::vector<blockcall>([&] {
                auto v = calls;
                for (auto& x : v) x.kind = 0;
                return v;
              }()));
    EXPECT_TRUE(f.d.ctx()->module_states[1] & kModStateDone);
  }
}

// Unreadable sectors: a run inside the buffered bytes arrives as zeros, a run at the end as the
// unreadable count; calls with only unreadable bytes go to the raw module alone. The device
// answers the sectors after a failing one in the same request as skipped, so the runs here end
// where the loop's requests end (0..15, then 16..23, 24..31, 32..47).
TEST(DevscanLoop, UnreadableRuns) {
  const int64_t sectors = 6 * kBlock;
  std::vector<devfault> faults = {{devfault::eio, 14, 15, 0, 5}, {devfault::eio, 24, 31, 0, 5}};
  fixture f(sectors, faults);
  ASSERT_TRUE(f.d.prepare(0, sectors - 1, 3, true));
  f.raw()->keepbytes = true;
  ASSERT_TRUE(f.d.runtocompletion());
  // Every sector was offered to the raw module once, readable or not.
  int64_t at = 0;
  uint32_t unreadableonly = 0;
  for (const blockcall& c : f.raw()->datacallsonly()) {
    EXPECT_EQ(c.sector, at);
    EXPECT_GT(c.readable + c.unreadable, 0u);
    at += (c.readable + c.unreadable) / kBps;
    unreadableonly += c.readable == 0;
  }
  EXPECT_EQ(at, sectors);
  EXPECT_GT(unreadableonly, 0u);
  // The readable bytes: the inner run as zeros, the run at 24..31 left out.
  std::vector<uint8_t> expected = f.data;
  std::fill(expected.begin() + 14 * kBps, expected.begin() + 16 * kBps, 0);
  std::vector<uint8_t> readable(expected.begin(), expected.begin() + 24 * kBps);
  readable.insert(readable.end(), expected.begin() + 32 * kBps, expected.end());
  EXPECT_EQ(f.raw()->bytes, readable);
  // The NTFS module never got a call without readable bytes.
  for (const blockcall& c : f.ntfs()->datacallsonly()) EXPECT_GT(c.readable, 0u);
}

// The same with blocks of 1 MiB, whose reads go straight into the scan buffer: no byte of a
// failing sector (nor what a failing read left there) is offered as readable other than as a
// zero, every sector is offered once, and the failing ones are among the unreadable bytes or
// the zeros of an inner run.
TEST(DevscanLoop, UnreadableRunsInLongReads) {
  const int64_t block = 2048, sectors = 4 * block;
  std::vector<devfault> faults = {{devfault::eio, 3000, 3001, 0, 5},
                                  {devfault::junk, 5000, 5000, 0, 5},
                                  {devfault::eio, 6000, 6100, 0, 5}};
  fixture f(sectors, faults, int32_t(block * kBps));
  ASSERT_TRUE(f.d.prepare(0, sectors - 1, 3, true));
  f.raw()->keepbytes = true;
  ASSERT_TRUE(f.d.runtocompletion());
  std::vector<uint8_t> expected = f.data;
  for (const devfault& x : faults)
    std::fill(expected.begin() + int64_t(x.first) * kBps, expected.begin() + int64_t(x.last + 1) * kBps, 0);
  int64_t at = 0;
  size_t taken = 0;
  for (const blockcall& c : f.raw()->datacallsonly()) {
    ASSERT_EQ(c.sector, at);
    ASSERT_EQ(c.readable % kBps, 0u);
    ASSERT_LE(taken + c.readable, f.raw()->bytes.size());
    EXPECT_TRUE(std::equal(f.raw()->bytes.begin() + ptrdiff_t(taken),
                           f.raw()->bytes.begin() + ptrdiff_t(taken + c.readable),
                           expected.begin() + at * kBps))
        << "the readable bytes at sector " << at;
    taken += c.readable;
    at += (c.readable + c.unreadable) / kBps;
  }
  EXPECT_EQ(at, sectors);
  EXPECT_EQ(taken, f.raw()->bytes.size());
  // A failing sector handed over as readable is one of an inner run, which the bytes above
  // checked as zeros; the others were handed over as unreadable.
  uint32_t unreadable = 0;
  for (const blockcall& c : f.raw()->datacallsonly()) unreadable += c.unreadable;
  EXPECT_GE(unreadable, 101u * kBps);
  for (const blockcall& c : f.ntfs()->datacallsonly()) EXPECT_GT(c.readable, 0u);
}

// The read buffer comes zeroed without being written: in every size (heap or mapped), also
// where the heap held other bytes before, and when it grows; values given are kept.
TEST(DevscanLoop, FreshReadBuffersReadAsZeros) {
  const size_t sizes[] = {1, 4096, cachemem::kMapFrom - 1, cachemem::kMapFrom,
                          (size_t(3) << 20) + 5};
  for (size_t n : sizes) {
    for (int round = 0; round < 2; round++) {
      scanbytes b(n);
      ASSERT_EQ(size_t(std::count(b.begin(), b.end(), 0)), n) << n << " round " << round;
      std::fill(b.begin(), b.end(), 0xA5);
      b.resize(n + 4096);
      EXPECT_EQ(size_t(std::count(b.begin(), b.end(), 0xA5)), n) << n;
      EXPECT_EQ(size_t(std::count(b.begin() + ptrdiff_t(n), b.end(), 0)), size_t(4096)) << n;
      b.assign(n, 7);
      EXPECT_EQ(size_t(std::count(b.begin(), b.end(), 7)), n) << n;
    }
  }
}

// The user chooses Abort in the I/O error dialog: the scan stops at the position of the block it
// was reading, with an empty buffer, so that a later start reads that block again.
TEST(DevscanLoop, AbortInTheErrorDialogStopsAtTheBlock) {
  ScriptDialog dialog;
  dialog.answers = {kAnsAbort};
  fixture f(8 * kBlock, {{devfault::eio, 20, 20, 0, 5}});
  ASSERT_TRUE(f.d.prepare(0, 8 * kBlock - 1, 3, true));
  ASSERT_TRUE(f.d.runtocompletion());
  EXPECT_EQ(dialog.asked.load(), 1);
  // Block 8 was being read with its look-ahead (16..23) when sector 20 failed.
  EXPECT_EQ(f.d.ctx()->sec, kBlock);
  EXPECT_EQ(f.d.ctx()->buffill, 0u);
  EXPECT_EQ(f.d.ctx()->readsectors, kBlock);
  EXPECT_FALSE(devscan_scancompleted(f.d.ctx()));
  const std::vector<blockcall> calls = f.ntfs()->datacallsonly();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].sector, 0);
}

TEST(DevscanLoop, TasksRunBeforeReading) {
  fixture f(4 * kBlock);
  ASSERT_TRUE(f.d.prepare(0, 4 * kBlock - 1, 3, true));
  f.ntfs()->taskpending = true;
  f.ntfs()->tasksteps = 5;
  f.d.runsync(1);
  // Five steps of the task, then the first block.
  ASSERT_GE(f.ntfs()->calls.size(), 6u);
  for (int i = 0; i < 5; i++) EXPECT_EQ(f.ntfs()->calls[size_t(i)].what, blockcall::task);
  EXPECT_EQ(f.ntfs()->calls[5].what, blockcall::data);

  // Without a read request the loop runs the tasks and stops.
  f.ntfs()->calls.clear();
  f.ntfs()->taskpending = true;
  f.ntfs()->tasksteps = 3;
  f.d.ctx()->readreq = false;
  f.d.runsync();
  EXPECT_EQ(f.d.ctx()->runstate, kRunStopped);
  ASSERT_EQ(f.ntfs()->calls.size(), 3u);
  for (const blockcall& c : f.ntfs()->calls) EXPECT_EQ(c.what, blockcall::task);
}

TEST(DevscanLoop, CompletionKeepsBusyModulesAlive) {
  fixture f(2 * kBlock);
  ASSERT_TRUE(f.d.prepare(0, 2 * kBlock - 1, 3, true));
  f.ntfs()->completionbusy = 3;
  f.d.runsync();
  EXPECT_EQ(f.d.ctx()->runstate, kRunStopped);
  int completions = 0;
  for (const blockcall& c : f.ntfs()->calls) completions += c.what == blockcall::completion;
  EXPECT_EQ(completions, 4);  // three busy answers, then done
  EXPECT_TRUE(f.d.ctx()->module_states[kScanModuleNtfs] & kModStateDone);
  EXPECT_TRUE(f.d.ctx()->module_states[kScanModuleRaw] & kModStateDone);
}

TEST(DevscanLoop, MemoryLimitStopsTheScan) {
  fixture f(8 * kBlock);
  ASSERT_TRUE(f.d.prepare(0, 8 * kBlock - 1, 3, true));
  f.d.runsync(2);
  EXPECT_EQ(f.d.ctx()->runstate, kRunSuspended);
  f.ntfs()->memory = int64_t(kScanMemLimitDefault);
  f.d.runsync();
  EXPECT_TRUE(f.d.ctx()->memlimithit);
  EXPECT_EQ(f.d.ctx()->runstate, kRunStopped);
  EXPECT_FALSE(devscan_scancompleted(f.d.ctx()));
}

// Positions a log or a damaged context may hold stop the scan instead of looping.
TEST(DevscanLoop, UnusablePositionsStop) {
  struct Case {
    const char* name;
    void (*spoil)(devscan_info*);
  };
  const Case cases[] = {
      {"block 0", [](devscan_info* c) { c->block = 0; }},
      {"negative block", [](devscan_info* c) { c->block = -8; }},
      {"range end before start", [](devscan_info* c) { c->rangeend = c->rangestart - 1; }},
      // A log's range far past the device would step through empty blocks for ever.
      {"range end past the device", [](devscan_info* c) { c->rangeend = int64_t(1) << 50; }},
      {"negative position", [](devscan_info* c) { c->sec = -5; }},
      {"buffer larger than allocated", [](devscan_info* c) { c->scanbufsize *= 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture f(4 * kBlock);
    ASSERT_TRUE(f.d.prepare(0, 4 * kBlock - 1, 3, true));
    ASSERT_TRUE(devscan_runstart(f.d.runner));
    c.spoil(f.d.ctx());
    f.d.runsync(100);
    EXPECT_EQ(f.d.ctx()->runstate, kRunStopped);
    EXPECT_TRUE(f.ntfs()->datacallsonly().empty());
  }
}

// Autosave: the block is cut at the autosave point, the files alternate, and a file that is
// not a regular one, or the device's own image, is refused.
struct AutosaveLog {
  std::vector<std::pair<int64_t, std::string>> saves;  // readsectors at the save, file
  std::vector<uint16_t> messages;
};
AutosaveLog* g_log = nullptr;

struct autosavehooks {
  AutosaveLog log;
  bool failstore = false;
  autosavehooks() {
    g_log = &log;
    devscan_loophooks& h = devscan_loop_hooks();
    h.store = [this](devscan_info* ctx, int fd) {
      if (failstore) return false;
      const std::string line = "readsectors=" + std::to_string(ctx->readsectors) + "\n";
      return ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    };
    h.message = [](devscan_info*, uint16_t id, const char16_t*) { g_log->messages.push_back(id); };
  }
  ~autosavehooks() {
    devscan_loop_hooks() = devscan_loophooks{};
    g_log = nullptr;
  }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(DevscanLoop, AutosaveAtTheStepAlternatingFiles) {
  ScratchDir dir;
  autosavehooks hooks;
  fixture f(10 * kBlock);
  const std::u16string path = wide(dir.file("scan.log"));
  ASSERT_TRUE(f.d.prepare(0, 10 * kBlock - 1, 3, true, 0, path.c_str(), 13));
  const std::u16string path1 = wide(dir.file("scan1.log"));
  std::copy(path1.begin(), path1.end(), f.d.ctx()->autosave_path1);
  std::vector<int64_t> saves;
  ASSERT_TRUE(devscan_runstart(f.d.runner));
  f.d.ctx()->runstate = kRunRunning;
  int files = 0;
  while (f.d.ctx()->runstate == kRunRunning) {
    const uint64_t next = f.d.ctx()->autosave_next;
    devscan_scanLoop(f.d.ctx());
    if (f.d.ctx()->autosave_next != next) {
      saves.push_back(f.d.ctx()->readsectors);
      const std::string file = dir.file(f.d.ctx()->autosave_index ? "scan1.log" : "scan.log");
      EXPECT_EQ(slurp(file), "readsectors=" + std::to_string(f.d.ctx()->readsectors) + "\n");
      files |= 1 << f.d.ctx()->autosave_index;
    }
  }
  // After the first block, then every 13 sectors exactly (blocks cut there), and once more
  // when the scan stops.
  std::vector<int64_t> want = {8, 21, 34, 47, 60, 73, 80};
  EXPECT_EQ(saves, want);
  EXPECT_EQ(files, 3);
  expectcover(f.ntfs()->datacallsonly(), f.data, 0, 10 * kBlock);
  for (int64_t s = 0; s < 10 * kBlock; s++) EXPECT_EQ(f.image->touched(uint64_t(s)), 1u) << s;
  // No temporary file is left.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) entries++;
  EXPECT_EQ(entries, 2);
}

TEST(DevscanLoop, AutosaveRefusesTargetsAndKeepsTheLastFile) {
  ScratchDir dir;
  autosavehooks hooks;
  const std::string good = dir.file("keep.log");
  { std::ofstream(good) << "earlier autosave\n"; }
  const std::string link = dir.file("link.log");
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string image = dir.file("disk.img");
  { std::ofstream(image) << std::string(32 * kBps, 'x'); }
  struct Case {
    const char* name;
    std::string path;
    bool failstore;
    bool deviceimage;
  };
  const Case cases[] = {
      {"a device node", "/dev/null", false, false},
      {"a symbolic link", link, false, false},
      {"a folder", dir.path(), false, false},
      {"the image being scanned", image, false, true},
      {"a write that fails", good, true, false},
      {"a stop mark", "-", false, false},
  };
  recordmodules rec(3);
  blockbytes bb(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scandriver d;
    d.dev = c.deviceimage ? openimagefile(image) : openmemorydevice(pattern(32), kBps);
    ASSERT_TRUE(d.dev);
    hooks.failstore = c.failstore;
    hooks.log.messages.clear();
    const std::u16string w = wide(c.path);
    ASSERT_TRUE(d.prepare(0, 31, 3, true, 0, w.c_str(), 8));
    d.runsync();
    EXPECT_EQ(d.ctx()->runstate, kRunStopped);
    EXPECT_EQ(d.ctx()->readsectors, 8);  // stopped at the first autosave, after one block
    if (c.path != "-") {
      EXPECT_EQ(hooks.log.messages.size(), 1u);
    }
  }
  EXPECT_EQ(slurp(good), "earlier autosave\n");
  EXPECT_EQ(slurp(image), std::string(32 * kBps, 'x'));
}

}  // namespace
}  // namespace vorn::test
