// The found-volume lists and the status line under concurrent use: two workers export while the
// user-interface thread imports and reads the status. Built for ThreadSanitizer as well (label
// tsan), where a plain byte shared without a lock fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "scan/devscanmod.h"
#include "scantest_support.h"

namespace vorn {
namespace {

using test::ctxptr;
using test::stubmodule;

TEST(DevscanThreads, ExportImportAndStatusConcurrently) {
  ctxptr ctx;
  auto* a = devscan_newmodule<stubmodule>(ctx, kScanModuleNtfs);
  auto* b = devscan_newmodule<stubmodule>(ctx, kScanModuleFat);
  a->addvolgroup(kGroupMain, TextArg::id(2498));
  b->addvolgroup(kGroupMain, TextArg::id(2498));
  ctx->runstate = kRunRunning;
  constexpr int kRows = 3000;
  std::atomic<int> running{2};
  auto worker = [&](tdevscan_module* m, int seed) {
    for (int i = 0; i < kRows; i++) {
      foundvolparams p;
      p.values[kValStart] = int64_t(i) * 512 + seed;
      p.permille[kPermFiles] = i % 1000;
      devscan_exportvolumeparams(ctx, m, i % 700, p, i % 3);
      if (i % 50 == 0) devscan_exportvolumeparams_remove(ctx, m, 650, 0);
      static const char16_t text[] = u"Calculating";
      m->taskpopstatus(i % 7 == 0 ? 0 : 2, text, 22, i % 101);
    }
    running--;
  };
  std::thread t1(worker, a, 1), t2(worker, b, 2);
  int imports = 0;
  while (running > 0 || ctx->volumes_changed) {
    devscan_importvolumeparams(ctx);
    imports++;
    for (tdevscan_module* m : {static_cast<tdevscan_module*>(a), static_cast<tdevscan_module*>(b)}) {
      char16_t text[27];
      int32_t state, progress, step;
      m->taskstatus(text, state, progress, step);
      EXPECT_TRUE(state == 0 || state == 2);
      EXPECT_TRUE(progress >= -1 && progress <= 100);
      if (m->statuschanged.exchange(false)) {
        EXPECT_TRUE(text[0] == 0 || std::u16string(text) == u"Calculating");
      }
      for (int32_t i = 0; i < m->vols.wincount; i++)
        EXPECT_EQ(m->vols.row(i)->owner, m);
    }
    ctx->groups_changed = false;
  }
  t1.join();
  t2.join();
  devscan_importvolumeparams(ctx);
  EXPECT_GT(imports, 0);
  EXPECT_EQ(a->vols.wincount, 700);
  EXPECT_EQ(b->vols.wincount, 700);
  for (int32_t i = 0; i < 700; i++) {
    EXPECT_EQ(a->vols.row(i)->start() % 512, 1);
    EXPECT_EQ(b->vols.row(i)->start() % 512, 2);
  }
}

}  // namespace
}  // namespace vorn
