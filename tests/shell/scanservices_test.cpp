// The raw answers the application gives the volume layer: the found lists of the device's scan
// context handed out as they are, types by a name's extension, display order and extensions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devfaulty.h"
#include "rawsearch/rawscan.h"
#include "scan/devscan.h"
#include "shell/vornmain_start.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

class RawAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    devinitparams p = devfaulty_params(std::vector<uint8_t>(2048 * 512), 512, {}, nullptr);
    dev.reset(open_device(&p, nullptr));
    ASSERT_NE(dev, nullptr);
    scanservices_install(true);
  }
  void TearDown() override { scanservices_install(false); }
  devscan_info* withraw() {
    devscan_info* ctx = devscan_allocinfo(dev.get());
    devscan_addrawinfo(ctx);
    return ctx;
  }
  int32_t iext(const std::u16string& name) {
    return vscan().clustyps_getiext(dev.get(), name.data(), int32_t(name.size()), false);
  }
  devhandle dev;
};

TEST_F(RawAnswers, WithoutAScanNothingIsFound) {
  rawtypeinfo t;
  EXPECT_FALSE(vscan().rawtype(dev.get(), 13, t));
  EXPECT_EQ(vscan().rawfilecount(dev.get()), 0);
  EXPECT_FALSE(vscan().rawresultspresent(dev.get()));
  EXPECT_TRUE(vscan().rawdisplayorder(dev.get()).empty());
  EXPECT_EQ(iext(u"a.png"), -1);
  EXPECT_TRUE(vscan().ofstyps_isftypdisabled(dev.get(), 13));
}

TEST_F(RawAnswers, FoundListsAreHandedOutWithoutCopies) {
  devscan_info* ctx = withraw();
  rawinfo& ri = *ctx->raw.get();
  ofstyp_add(ctx, ri.rec(13), 4096, 512 * 10);
  ofstyp_add(ctx, ri.rec(13), 1000, 512 * 30);
  ofstyp_add(ctx, ri.rec(14), 0, 512 * 50);

  EXPECT_EQ(vscan().rawfilecount(dev.get()), 3);
  EXPECT_TRUE(vscan().rawresultspresent(dev.get()));
  rawtypeinfo png;
  ASSERT_TRUE(vscan().rawtype(dev.get(), 13, png));
  EXPECT_EQ(png.files, ri.rec(13).fids.data()) << "the list itself";
  ASSERT_EQ(png.count, 2);
  EXPECT_EQ(png.files[0].position, 512 * 10);
  EXPECT_EQ(png.files[1].position, 512 * 30);
  EXPECT_EQ(std::u16string(png.ext), u"png");
  // A type past the table, a negative one: nothing.
  rawtypeinfo none;
  EXPECT_FALSE(vscan().rawtype(dev.get(), ri.typesnum, none));
  EXPECT_FALSE(vscan().rawtype(dev.get(), -1, none));

  // Display order: the groups and their types as the table orders them.
  const std::vector<int32_t> order = vscan().rawdisplayorder(dev.get());
  EXPECT_EQ(order, ri.setts.sorted);
  EXPECT_FALSE(order.empty());

  // Types by a name's extension: the index into the context's extension table.
  const int32_t i = iext(u"Holiday.PNG");
  ASSERT_GE(i, 0);
  EXPECT_EQ(vscan().ofstyp_at(dev.get(), i, 512 * 30), 13);
  EXPECT_EQ(iext(u"a.b.jpg"), iext(u"x.JPG"));
  EXPECT_GE(iext(u"x.JPG"), 0);
  // No '.', nothing after it, a fifth character, a character that is no letter or digit (the
  // underscore too in a UTF-16 name), an extension no type registered: none.
  for (const char16_t* name : {u"noext", u"trailing.", u"a.pngxx", u"a.p g", u"a.p_g", u"a.zzz", u""})
    EXPECT_EQ(iext(name), -1) << std::u16string(name).size();

  char16_t text[64];
  EXPECT_GT(vscan().rawscan_getextlisttext(dev.get(), 18, text, 63), 0);
  EXPECT_NE(std::u16string(text).find(u"jpg"), std::u16string::npos);
  EXPECT_EQ(vscan().rawscan_getextlisttext(dev.get(), 9999, text, 63), 0);
  EXPECT_EQ(text[0], 0);

  EXPECT_FALSE(vscan().ofstyps_isftypdisabled(dev.get(), 13));
  EXPECT_TRUE(vscan().ofstyps_isftypdisabled(dev.get(), 43)) << "gzip starts disabled";
}

TEST_F(RawAnswers, TypeExtensionsNameFoundAndNamelessFiles) {
  devscan_info* ctx = withraw();
  rawinfo& ri = *ctx->raw.get();
  ofstyp_add(ctx, ri.rec(103), 0, 512 * 40);     // mp3-B
  ofstyp_add(ctx, ri.rec(102), 0, 512 * 60);     // jpeg-B
  ofstyp_add(ctx, ri.rec(8), 9000, 512 * 80);    // a ZIP found by its end record
  ofstyp_add(ctx, ri.rec(5), 0, 512 * 90);       // a JPEG end marker: no file
  // A title that is no extension gives none: the raw volume names the file from the title's
  // head ("mp3", "jpeg"), never with its stray character.
  for (int32_t t : {103, 102, 82}) {
    rawtypeinfo info;
    ASSERT_TRUE(vscan().rawtype(dev.get(), t, info));
    EXPECT_EQ(info.ext, nullptr) << t;
  }
  // The hook the ext manager names nameless files with.
  const std::vector<std::pair<int64_t, std::u16string>> cases = {
      {512 * 40, u"mp3"}, {512 * 60, u"jpeg"}, {512 * 80, u"zip"}, {512 * 90, u""}, {512, u""}};
  for (const auto& [at, want] : cases) {
    char16_t ext[16] = {u'x'};
    EXPECT_EQ(vscan().ofstyp_deffileext(dev.get(), at, ext, 15), int(want.size())) << at;
    EXPECT_EQ(std::u16string(ext), want) << at;
  }
  char16_t two[3];
  EXPECT_EQ(vscan().ofstyp_deffileext(dev.get(), 512 * 60, two, 2), 2);
  EXPECT_EQ(std::u16string(two), u"jp");
}

}  // namespace
}  // namespace vorn
