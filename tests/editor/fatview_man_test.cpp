// Enter in the FAT views through the FAT volume manager, on an image made by mkfs.fat and
// mtools: a file's entry opens its data, a directory's entry the directory, a table entry the
// cluster it stands for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../devices/devtest_support.h"
#include "../fat/fattest_support.h"
#include "editor/fatview.h"
#include "fat/fatobjects.h"
#include "fat/tfatvolman.h"
#include "viewtest_port.h"
#include "volumes/drvdata.h"

namespace vorn {
namespace {

template <class V>
struct Opened {
  Opened(drvdata& from, tvolmanager* man, viewt type) {
    from.viewkind = type;
    v = std::make_unique<V>(from);
    v->volman = man;
    v->navtarget = &nav;
    port.cols = 120;
    port.rows = 40;
    v->attach(&port);
    v->SetBounds();
    v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 0);
  }
  ~Opened() {
    _clear_drive_object(v->dd);
    _clear_drive_object(nav);
  }
  test::FakePort port;
  drvdata nav;
  std::unique_ptr<V> v;
};

TEST(FatViewsManager, EnterOpensThroughTheManager) {
  if (!test::havetool("mkfs.fat") || !test::havetool("mcopy"))
    GTEST_SKIP() << "no dosfstools or mtools";
  test::ScratchDir dir;
  const std::string img = dir.file("f16.img");
  test::run("truncate -s 20M " + img + " && mkfs.fat -F 16 -s 1 " + img + " >/dev/null 2>&1");
  test::run("head -c 3000 /dev/urandom > " + dir.file("a") + " && MTOOLS_SKIP_CHECK=1 mcopy -i " +
            img + " " + dir.file("a") + " '::A long name.txt' && MTOOLS_SKIP_CHECK=1 mmd -i " +
            img + " ::SUB");
  test::DevicePtr dev = test::imagedevice(img);
  ASSERT_TRUE(dev);
  const std::vector<uint8_t> boot = test::readat(img, 0, 512);
  const fat_initparams p = test::handparams(boot);
  drvdata dd;
  auto man = std::make_unique<tfatpnlvolumemanager>(_tfat_volume::Open(dev.get(), p), &dd);
  man->InsRoots(false);
  _tfat_volume& vol = *man->vol();
  test::PostHost host;
  // The root directory: lines 0 and 1 the long name, 2 the file, 3 the directory.
  drvdata root;
  ASSERT_TRUE(_fat_root(vol, root, 0, 0));
  {
    Opened<TDirViewer> d(root, man.get(), kViewFatDir);
    ASSERT_TRUE(d.v->curvalid);
    ASSERT_TRUE(d.v->_vSetFocus(nullptr, 2, 0, kTrackMargin, 0, 0));
    EXPECT_TRUE(d.v->openable);
    EXPECT_EQ(d.v->GetHelpCtx(), 1841u);
    ASSERT_TRUE(d.v->OnEnterFocused(nullptr, false));
    ASSERT_FALSE(host.posted.empty());
    EXPECT_EQ(host.posted.back().first, kCmdNavigateObject);
    EXPECT_EQ(drvdata_getsize64(d.nav, false), 3000);
    _clear_drive_object(d.nav);
    d.nav = drvdata{};
    ASSERT_TRUE(d.v->_vSetFocus(nullptr, 3, 0, kTrackMargin, 0, 0));
    EXPECT_EQ(d.v->GetHelpCtx(), 1842u);
    ASSERT_TRUE(d.v->OnEnterFocused(nullptr, false));
    EXPECT_EQ(d.nav.viewkind & 0xFF, kViewFatDir);
    // The long-name line is not openable.
    ASSERT_TRUE(d.v->_vSetFocus(nullptr, 0, 0, kTrackMargin, 0, 0));
    EXPECT_FALSE(d.v->openable);
    char16_t name[256];
    int32_t len = 0, count = 0;
    EXPECT_EQ(d.v->getentrylname(name, len, count), 0);
    EXPECT_EQ(std::u16string(name, size_t(len)), u"A long name.txt");
    EXPECT_EQ(count, 2);
  }
  // The first FAT: Enter on an entry opens the cluster it stands for.
  drvdata fat;
  ASSERT_TRUE(fat_fatcluster(vol, 0, fat, 0));
  {
    Opened<TFATViewer> t(fat, man.get(), kViewFat16);
    const int32_t per = t.v->itemsperline;
    ASSERT_TRUE(t.v->_vSetFocus(nullptr, 5 / per, 0, kTrackMargin, 5 % per, 0));
    ASSERT_EQ(t.v->curcluster, 5);
    ASSERT_TRUE(t.v->OnEnterFocused(nullptr, false));
    const int64_t want = (int64_t(p.firstdatasector) + 3 * p.spc) * 512;
    // The volume's sectors, at the cluster's first sector.
    EXPECT_EQ(t.nav.currec * 512, want);
  }
  man.reset();
  _clear_drive_object(dd);
}

}  // namespace
}  // namespace vorn
