// A new scan of a device that clears the previous results, with the signature settings the
// scan parameters' dialog handed over: the record belongs to the replaced context's raw module,
// so nothing may reach it once that context is freed; an open scan window is moved to the new
// context while the old one still exists; the new scan finds what the first found.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "carve_support.h"
#include "../devices/devtest_support.h"
#include "rawsearch/rawscanmod.h"
#include "rawsearch/rawsignedit.h"
#include "scan/devscpar.h"

namespace vorn::test {
namespace {

// A 2 MiB image with a few small PDF files at sector boundaries.
std::string pdfimage(const std::string& path) {
  std::vector<char> img(size_t(2) << 20, 0);
  for (size_t at : {size_t(64) << 10, size_t(512) << 10, size_t(1300) << 10}) {
    std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    pdf += std::string(3000, 'x');
    pdf += "\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
    std::memcpy(img.data() + at, pdf.data(), pdf.size());
  }
  std::ofstream(path, std::ios::binary).write(img.data(), std::streamsize(img.size()));
  return path;
}

// A scan window as the application's behaves when it is moved to another context: it looks at
// the context it lets go (and drops its link to it), so that one must still exist.
class lookingwindow : public devscan_window {
 public:
  devscan_info* ctx = nullptr;
  int moves = 0;
  void setdevscaninfo(devscan_info* c) override {
    if (ctx && ctx != c && ctx->window == this) ctx->window = nullptr;
    ctx = c;
    if (c) c->window = this;
    moves++;
  }
  void update_volumes() override {}
};

TEST(RawNewScan, ClearingThePreviousResultsWithEditedSignatures) {
  ScratchDir dir;
  rawscanrun run(pdfimage(dir.file("pdf.img")));
  ASSERT_TRUE(run.ok);
  const size_t found = run.files().size();
  ASSERT_GT(found, 0u);
  devscan_info* old = run.drv.ctx();
  lookingwindow window;
  window.setdevscaninfo(old);
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass);
    devscan_info* c = run.drv.ctx();
    newscanparams rec;
    rec.first = 0;
    rec.last = int64_t(c->dev->geometry.lbasize) - 1;
    rec.mask = 1u << kScanModuleRaw;
    rec.linear = 1;
    rec.restart = 1;
    rec.clear = 1;
    // As the dialog leaves it after "File Types...": the module's record, edited.
    rawscan_params* p = rawscan_paramsof(c);
    ASSERT_NE(p, nullptr);
    p->filled = true;
    rec.params[kScanModuleRaw] = p;
    devscan_setparams(c, rec);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, old);
    EXPECT_EQ(run.drv.dev->devscan.get(), c);
    EXPECT_EQ(rec.params[kScanModuleRaw], nullptr) << "freed with the replaced context";
    EXPECT_EQ(window.ctx, c) << "the window follows the new context";
    EXPECT_EQ(c->window, &window);
    EXPECT_EQ(window.moves, pass + 2);
    run.drv.runner.ctx = c;
    ASSERT_TRUE(run.drv.runtocompletion());
    EXPECT_EQ(run.files().size(), found);
    old = c;
  }
  window.setdevscaninfo(nullptr);
}

}  // namespace
}  // namespace vorn::test
