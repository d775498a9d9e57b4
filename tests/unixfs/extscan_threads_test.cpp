// The ext scan module's texts asked on one thread while the scan thread finds volumes: the
// status line, the found-volume columns, the labels and the parameters of a candidate read the
// module's tables while the scan grows them (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include "extscan_support.h"
#include "foundation/uthreads.h"
#include "volumes/volpartinfo.h"

namespace vorn {
namespace {

TEST(ExtScanThreads, TextsWhileTheScanRuns) {
  EXTSCAN_DISK_OR_SKIP(disk);
  test::extmodule reg;
  test::blockbytes small(16 * 1024);
  test::scandriver d;
  d.dev = test::openimagefile(disk);
  ASSERT_TRUE(d.dev);
  ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, test::kExtMask, true));
  textfsscan_module* m = test::extof(d);
  ASSERT_NE(m, nullptr);
  devscan_info* ctx = d.ctx();
  ASSERT_TRUE(d.start());
  textfsdrv drv;
  int64_t asked = 0;
  auto ask = [&] {
    char16_t buf[64];
    m->GetStatusText(-1, 0, buf, 64);
    devscan_importvolumeparams(ctx);
    std::vector<foundvolume> rows;
    {
      CriticalSectionLock guard(ctx->lock);
      for (int32_t i = 0; i < m->vols.wincount; i++) rows.push_back(*m->vols.row(i));
    }
    for (const foundvolume& r : rows) {
      m->GetText(r, 8, buf, 64);
      m->GetText(r, 9, buf, 64);
      if (!drv.devscan_volume_params(d.dev.get(), m, false, r.index, false, drv.params)) continue;
      const extfs_initparams p = extfs_params_of(drv.params);
      volpartinfo info;
      info.fsystem = 5;
      info.start = r.start();
      info.params = &p;
      info.paramssize = sizeof p;
      m->getvolumelabelex(nullptr, info, buf, 64);
      asked++;
    }
  };
  while (ctx->runstate != kRunStopped) ask();
  d.wait();
  ask();
  EXPECT_GE(asked, 4);
  // The four volumes by their superblocks, and the starts the calculation adds (the volumes
  // hold the same tree, so one volume's tables also fit another's directories).
  EXPECT_GE(m->vols.wincount, 4);
}

}  // namespace
}  // namespace vorn
