// The configuration keys: readers, limits and the variables they set.
#include <cstring>
#include <functional>
#include <tuple>

#include "devices/devcfg.h"
#include "editor/editcfg.h"
#include "fat/fatcfg.h"
#include "foundation/codepages.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "partitions/partcfg.h"
#include "scan/scancfg.h"
#include "shell/vornmain_keys.h"
#include "shell/vornmain_params.h"
#include "shell_fixture.h"
#include "uwforms/twindows_metrics.h"
#include "uwforms/uwcfg.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

// The keys write to variables that outlive a test, so each test must leave them as it found them
// or at their defaults. Limits are saved and put back; the device settings, kilobyte and hints are
// set to fixed defaults.
class Keys : public testing::ShellFixture {
 protected:
  // The scan and recovery limits the cases set, put back for the tests that run after these.
  void SetUp() override {
    ShellFixture::SetUp();
    // The order must match the std::tie in TearDown. All eleven values have the same type, so a
    // swapped pair would compile and put values back into the wrong variables.
    limits = {fatmaxvolumes, fatdirentryaccept, fat_volumeseachblock, ntfs_volumeseachblock,
              devscan_volumeseachblock, ntfsmaxmftruns, ntfsmaxprocmftruns, ntfsmftshift,
              ntfsmaxindxrecs, filecachesize, maxrecoverdepth};
    except = devscan_except_at;
  }
  void TearDown() override {
    // Assigning the saved tuple to a tuple of references writes each value back to its own
    // variable.
    std::tie(fatmaxvolumes, fatdirentryaccept, fat_volumeseachblock, ntfs_volumeseachblock,
             devscan_volumeseachblock, ntfsmaxmftruns, ntfsmaxprocmftruns, ntfsmftshift,
             ntfsmaxindxrecs, filecachesize, maxrecoverdepth) = limits;
    devscan_except_at = except;
    devcfg::devcfg_reset();
    kilobyte = 1000;
    // The cases change hints.on, hints.step and hints.popup, so the whole structure is replaced by
    // a default one.
    hints = THintDesc();
    ShellFixture::TearDown();
  }
  std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
             int32_t, int32_t>
      limits;
  // Kept outside the tuple because it is 64 bits wide: one case sets it to 0x100000000, which does
  // not fit in 32 bits.
  int64_t except = 0;
};

// Each case: lines of a configuration text, then what must hold.
TEST_F(Keys, ValuesAndLimits) {
  // The cases share their state and run in order, with no reset in between, so moving or removing
  // one can break another. "mainwndpos=1,2" expects the x of 10 from the case before it,
  // "diskmaxmodsize=4096" the 2048 set just before, and the last case the 9999 that the first one
  // left in retries.
  struct Case {
    // The text may hold several lines. Where editortemplates, lngfile or usecodepage comes twice,
    // the first line counts and the later one is ignored.
    const char* text;
    // Runs after the text was read and looks at the variables themselves. Most values outside a
    // range end at its nearest limit: retries=12000 becomes 9999 and dblbuffer=100 becomes 4096.
    // Some follow other rules: diskcache=-1 gives the largest size, while buffer=-5 gives 0, and
    // ntfsmftshift=100 goes down to the power of two 64, while its 0 stays 0.
    std::function<bool()> check;
  } cases[] = {
      {"retries=12000\nseekretries=3", [] { return devcfg::retries == 9999 && devcfg::seekretries == 3; }},
      {"buffer=-5", [] { return devcfg::buffer == 0; }},
      {"dblbuffer=100", [] { return devcfg::dblbuffer == 4096; }},
      {"diskcache=3000", [] { return devcfg::diskcache == 4096; }},
      {"diskcache=0", [] { return devcfg::diskcache == 0; }},
      {"diskcache=-1", [] { return devcfg::diskcache == 1073741824; }},
      {"diskmaxmodsize=300000000", [] { return devcfg::diskmaxmodsize == 209715200; }},
      {"diskmaxmodsize=100", [] { return devcfg::diskmaxmodsize == 2048; }},
      {"diskmaxmodsize=4096", [] { return devcfg::diskmaxmodsize == 2048; }},  // only lowered
      {"deviobadfiller=", [] { return devcfg::deviobadfilleron == 0; }},
      {"holdchanges=0", [] { return devcfg::holdchanges == 0; }},
      {"showpartitions=2", [] { return devcfg::showpartitions == 1 && mainparams->showpartlist == 0; }},
      {"showpartitions=0", [] { return devcfg::showpartitions == 0 && mainparams->showpartlist == 1; }},
      {"volumeseachblock=5000000",
       [] {
         // One key sets three variables. 5000000 is above the upper limit, so each gets 4194304;
         // the next two cases, 100 and -3, end at the lower limit of 4096.
         return fat_volumeseachblock == 4194304 && ntfs_volumeseachblock == 4194304 &&
                devscan_volumeseachblock == 4194304;
       }},
      {"volumeseachblock=100", [] { return fat_volumeseachblock == 4096 && devscan_volumeseachblock == 4096; }},
      {"volumeseachblock=-3", [] { return fat_volumeseachblock == 4096; }},
      {"kilobyte=1024", [] { return kilobyte == 1024; }},
      {"kilobyte=1023", [] { return kilobyte == 1024; }},
      {"kilobyte=", [] { return kilobyte == 1024; }},
      {"mainwndsplit=6", [] { return mainwndsplit == 3; }},
      {"mainwndsplit=0", [] { return mainwndsplit == 0; }},
      {"mainwndpos=10,-20,800,600",
       [] { return mainwndpos.x == 10 && mainwndpos.y == -20 && mainwndpos.width == 800 && mainwndpos.height == 600; }},
      {"mainwndpos=1,2", [] { return mainwndpos.x == 10; }},
      {"toolbar=0", [] { return mainparams->toolbar == 0; }},
      {"toolbar=my.png", [] { return mainparams->toolbar == 0 && mainparams->toolbarpaths[0][0] == u'/'; }},
      {"toolbarmask=0x1F", [] { return mainparams->toolbarmask == 0x1F && mainparams->toolbarmaskhex; }},
      {"toolbarmask=12", [] { return mainparams->toolbarmask == 12 && !mainparams->toolbarmaskhex; }},
      {"startupraid=\nstartupdev=sda", [] { return mainparams->startupmode == 1 && mainparams->startupkind == 4; }},
      {"dialogfontsize=-200", [] { return dialogfontsize == -128; }},
      {"dialogfontsize=3", [] { return dialogfontsize == 6; }},
      {"dialogwidth=200\ndialogheight=10", [] { return dialogwidth == 150 && dialogheight == 90; }},
      {"editorfontsize=40", [] { return editorfontsize == 24 && mainparams->editorfontsize == 24; }},
      {"editorfont=\"DejaVu Sans Mono\"",
       [] { return editorfont == u"DejaVu Sans Mono" && std::u16string(mainparams->editorfontname) == editorfont; }},
      {"dialogfont=Noto Sans", [] { return dialogfont == u"Noto Sans"; }},
      {"stephints=2\nhints=0", [] { return hints.step == 2 && hints.on == 0 && mainparams->savedstephints == 2; }},
      {"stephints=0x105", [] { return hints.step == 5 && hints.on == 1; }},
      {"popuphints=7", [] { return hints.popup == 1 && hints.on == 1; }},
      {"devscan_logcompat=2", [] { return devscan_logcompat == 1 && devscan_logcompat2 == 1; }},
      {"devscan_logcompat=3", [] { return devscan_logcompat == 1 && devscan_logcompat2 == 0; }},
      {"devscan_except_at=0x100000000", [] { return devscan_except_at == 0x100000000LL; }},
      {"ntfsmaxmftruns=99999999\nntfsmaxprocmftruns=0",
       [] { return ntfsmaxmftruns == 16777215 && ntfsmaxprocmftruns == 32767; }},
      {"ntfsmftshift=100", [] { return ntfsmftshift == 64; }},
      {"ntfsmftshift=4096", [] { return ntfsmftshift == 512; }},
      {"ntfsmftshift=-7", [] { return ntfsmftshift == 1; }},
      {"ntfsmftshift=0", [] { return ntfsmftshift == 0; }},
      {"ntfsmaxindxrecs=-1", [] { return ntfsmaxindxrecs == 0; }},
      {"filecachesize=2", [] { return filecachesize == 32768; }},
      {"panelsortflags=0x3F", [] { return panelsortflags == 0; }},
      {"maxrecoverdepth=0\nfatmaxvolumes=5", [] { return maxrecoverdepth == 1024 && fatmaxvolumes == 5; }},
      {"fatdirentryaccept=3", [] { return fatdirentryaccept == 3; }},
      {"editorhexcolsnum=999\neditorhexgroupsize=-1", [] { return editorhexcolsnum == 256 && editorhexgroupsize == 8; }},
      {"charclustermap=41,x", [] { return charclustermap[0] == 0x41 && charclustermap[1] == 'x' && charclustermap[2] == 'R'; }},
      {"colormap=0, 123456", [] { return colormap[0] == 0 && colormap[1] == 0x123456 && colormap[2] == 0x008000; }},
      {"editortemplates=a.tpl\neditortemplates=b.tpl", [] { return editortemplates == "a.tpl"; }},
      {"lngfile=%appres%/de.lng\nlngfile=fr.lng", [] { return std::strcmp(mainparams->lngfile, "%appres%/de.lng") == 0; }},
      {"applylngcodepage=\napplylngcodepage=1\napplylngcodepage=0",
       [] { return applylngcodepage == 1 && mainparams->applylngcodepageseen; }},
      {"usecodepage=cp1251\nusecodepage=cp1250", [] { return mainparams->usecodepage == 1251; }},
      {"shellopen=", [] { return shellopen == "open"; }},
      {"iniautosave=1\nnotadmin=5", [] { return mainparams->iniautosave == 1 && mainparams->notadmin == 1; }},
      {"fillsecreport=noext", [] { return mainparams->fillsecreport[0] == 0; }},
      {"ckeventtick=65537", [] { return ckeventtick == 1; }},
      // Case, blanks and unknown keys: nothing matches.
      {"Retries=5\n retries=6\nretries =7\nretries= 8x\nnokey=1", [] { return devcfg::retries == 9999; }},
  };
  for (const Case& c : cases) {
    ini_readtext(c.text);
    // EXPECT rather than ASSERT lets the remaining cases run after a failure and still reaches the
    // resets below the loop.
    EXPECT_TRUE(c.check()) << c.text;
  }
  // The fixture does not restore these three, so the test does it itself. The cases left
  // applylngcodepage at 1, a template name in editortemplates and 0x123456 in the second colour.
  applylngcodepage = 0;
  editortemplates.clear();
  std::copy(kDefColorMap, kDefColorMap + kColorMapSize, colormap);
}

TEST_F(Keys, FirstStartupKeyWins) {
  // The empty startupdev is passed over, so startupimage is the first key that counts and sets
  // kind 2. The startupcopy and startup lines behind it change nothing.
  ini_readtext("startupdev=\nstartupimage=/img/d\xC3\xA4.img\nstartupcopy=x\nstartup=b");
  EXPECT_EQ(mainparams->startupmode, 1);
  EXPECT_EQ(mainparams->startupkind, 2);
  // The path is given as UTF-8: the two bytes C3 A4 become the single UTF-16 unit U+00E4.
  EXPECT_EQ(std::u16string(mainparams->startupimage), u"/img/d\u00E4.img");

  // Clears the choice made above; otherwise the image would still count as the first startup key.
  vorn_data_init();
  ini_readtext("startupcopy=\nstartupdev=sda");
  // Unlike the empty startupdev above, an empty startupcopy counts, so the startupdev line that
  // follows comes too late.
  EXPECT_EQ(mainparams->startupmode, 2);  // taken even when empty
}

// "startup=" asks for the device dialog (the RAID dialog for "R") with a preselection by its
// first letter: A the list kept when B names none, B the list, C the entry.
TEST_F(Keys, StartupLetterChoosesTheDialogAndItsPreselection) {
  // Only the first letter matters, in either case: "Part" and "p" give the same result. An unknown
  // letter such as "x" still opens the device dialog, with the same preselection as "raid".
  struct Case {
    const char* text;
    int32_t kind, a, b, c;
  } cases[] = {
      {"startup=Part", 3, 0, 0, 0},   {"startup=p", 3, 0, 0, 0},   {"startup=Images", 3, 0, -1, -1},
      {"startup=other", 3, -2, -2, -1}, {"startup=raid", 4, 0, -2, -1}, {"startup=x", 3, 0, -2, -1},
  };
  for (const Case& c : cases) {
    // The first startup key wins, so without this reset the choice of the first case would stay in
    // force for all the others.
    vorn_data_init();
    ini_readtext(c.text);
    EXPECT_EQ(mainparams->startupmode, 1) << c.text;
    EXPECT_EQ(mainparams->startupkind, c.kind) << c.text;
    // The three entries of startupsel are A, B and C in that order. "Images", for example, must
    // give 0, -1 and -1.
    EXPECT_EQ(mainparams->startupsel[0], c.a) << c.text;
    EXPECT_EQ(mainparams->startupsel[1], c.b) << c.text;
    EXPECT_EQ(mainparams->startupsel[2], c.c) << c.text;
  }
}

}  // namespace
}  // namespace vorn
