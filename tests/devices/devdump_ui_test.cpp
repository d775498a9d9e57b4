// Starting a dump with the folder panel (answered by a fake): the folder asked only when the
// caller names none, the panel's title, and a cancelled panel that starts nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "devices/devcfg.h"
#include "devices/devdump_ui.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devtest_support.h"
#include "dlgtest_support.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

// Adds a small readable source device and a destination folder to the window fixture. The fake
// panel records each request, so the tests can count how often the folder was asked for.
class DumpUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    // The base fixture is set up first, as the owner window passed to init comes from it.
    test::StringsOwnerUi::SetUp();
    devcfg::devcfg_reset();
    const std::string image = dir.file("src.img");
    ASSERT_TRUE(test::writefile(image, test::randombytes(64 * 512, 5)));
    devinitparams p;
    ASSERT_TRUE(get_imagedevice_params(nullptr, p, test::u16(image).c_str(), -1, 0));
    dev.reset(open_device(&p, nullptr));
    // Done before the check on dev, so a failed open does not skip it.
    close_device_initparams(p);
    ASSERT_NE(dev, nullptr);
    out = dir.path() + "/chosen";
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  }
  bool exists(const std::string& name) const { return ::access((out + "/" + name).c_str(), F_OK) == 0; }
  test::ScratchDir dir;
  devhandle dev;
  std::string out;
  test::FakeFileDialogs files;
};

TEST_F(DumpUi, TheFolderIsAskedWhenNoneIsGiven) {
  // One answer is scripted. The last init below asks as well, finds no folder chosen and is
  // expected to return false.
  files.choices = {{test::u16(out)}};
  createdumpraid_ctx ctx;
  ASSERT_TRUE(createdumpraid_init(&owner, TextArg(u"Dump MFT to a Virtual RAID"), ctx, nullptr,
                                  dev.get(), false, false, false, true, nullptr, nullptr));
  ASSERT_EQ(files.requests.size(), 1u);
  EXPECT_TRUE(files.requests[0].folder);
  // The panel takes its title from the text passed to init.
  EXPECT_EQ(files.requests[0].title, u"Dump MFT to a Virtual RAID");
  ASSERT_TRUE(createdumpraid_addrun(ctx, 8 * 512, 4 * 512));
  ASSERT_TRUE(createdumpraid_done(ctx, "[RAID]"));
  // The run's file lies in the folder the panel returned, named after its first sector, 8, and its
  // length, 4.
  EXPECT_TRUE(exists("lba_8_4.bin"));
  EXPECT_TRUE(exists("raidnull.ini"));
  EXPECT_TRUE(exists("raiddev.ini"));

  // A folder given: no panel. A cancelled panel: nothing starts.
  createdumpraid_ctx given;
  // The count of requests stays at 1, since the caller's folder is used as it is.
  ASSERT_TRUE(createdumpraid_init(&owner, TextArg(u"x"), given, test::u16(out).c_str(), dev.get(),
                                  true, false, false, false, nullptr, nullptr));
  EXPECT_EQ(files.requests.size(), 1u);
  // Finishing a dump to which no run was added succeeds too.
  EXPECT_TRUE(createdumpraid_done(given, "[RAID]"));
  createdumpraid_ctx cancelled;
  // An empty folder name is treated like the null one above: the panel is asked, which the second
  // request proves.
  EXPECT_FALSE(createdumpraid_init(&owner, TextArg(u"x"), cancelled, u"", dev.get(), false, false,
                                   false, false, nullptr, nullptr));
  EXPECT_EQ(files.requests.size(), 2u);
}

}  // namespace
}  // namespace vorn
