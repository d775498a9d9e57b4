// Copy Sectors in the application (offscreen, real widgets) on the MBR disk with an NTFS
// partition of ntfs-mbr.sh: the partition copied to a file equals dd of the range mmls gives;
// the whole disk copied into the middle of a larger image and onto a loop device leaves the
// bytes around it and equals the disk; a mounted destination is refused with nothing written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "devices/devmod.h"
#include "devices/devmod_ui.h"
#include "editor/diskobjwnd_ui.h"
#include "editor/recview.h"
#include "foundation/sysfunc_format.h"
#include "sectortools/devprocs_dlg_ui.h"
#include "shell/vornmain_keys.h"
#include "testcmd.h"
#include "uwforms/inputs_box_path.h"
#include "uwforms/tdialogs_tabs.h"
#include "volumes_ui_fixture.h"

namespace vorn {
namespace {

constexpr int64_t kDiskSectors = 49152;  // the 24 MiB disk

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The copy dialog runs its scripted act once, then is cancelled (a refused copy comes back).
struct CopyScript {
  static inline std::function<void(TCopySectorsDlg&)> act, again;
  static inline int runs = 0;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    const int n = ++runs;
    DialogScript script;
    script.waitfor([](TDialog* dd) { return dd->UIVisible(); }).then([n](TDialog* dd) {
      auto& dlg = static_cast<TCopySectorsDlg&>(*dd);
      if (n == 1 && act) act(dlg);
      else if (n == 2 && again) again(dlg);
      else AfxPostCommandToWnd(dd, cmCancel, 0);
    });
    return script.run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
  }
};

// Every box: its texts kept, pictured under the next name of the queue, answered Yes. A box
// whose Yes waits for a check box shows whether Yes was disabled before the box was ticked.
struct CopyBoxes {
  static inline std::vector<std::u16string> texts;
  static inline int32_t answer = cmYes;
  static inline std::u16string savepath;  // typed into a box's save-file field, then OK
  // Answers a box by filling its record (0: not this box).
  static inline std::function<int32_t(TDialog*, void*)> custom;
  static inline std::vector<std::string> shots;
  static inline int gated = 0, yesbefore = -1, yesafter = -1;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    std::u16string text;
    for (int32_t i = 0; i < d->ViewCount(); ++i) {
      if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) text += t->text + u" | ";
      if (auto* f = dynamic_cast<TInputInt*>(d->View(i))) text += f->ShownText() + u" | ";
    }
    auto* box = dynamic_cast<TInputBoxDlg*>(d);
    if (custom)
      if (const int32_t r = custom(d, record)) {
        texts.push_back(text);
        return r;
      }
    if (d->CreateModal(owner, record, false)) {
      test::pumpUntil([&] { return d->UIVisible(); }, 2000);
      test::pumpFor(20);
      text.clear();
      for (int32_t i = 0; i < d->ViewCount(); ++i) {
        if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) text += t->text + u" | ";
        if (auto* f = dynamic_cast<TInputInt*>(d->View(i))) text += f->ShownText() + u" | ";
      }
      if (box && box->enablegroup && box->positivebutton) {
        ++gated;
        yesbefore = box->positivebutton->ViewEnabled();
        box->enablegroup->ClickIndex(0);
        test::pumpFor(20);
        yesafter = box->positivebutton->ViewEnabled();
      }
      if (!shots.empty()) {
        test::grab(d, shots.front() + ".png");
        shots.erase(shots.begin());
      }
      bool saved = false;
      for (int32_t i = 0; box && i < box->fieldcount; ++i)
        if (box->fields[i].type == ifSaveFile && box->fields[i].view && !savepath.empty()) {
          static_cast<TInputInt*>(box->fields[i].view)->SetUIText(savepath.c_str(), false);
          box->fields[i].browsed = true;  // as chosen in the file dialog: replaced without a word
          saved = InputBoxCreateFiles(box);
        }
      d->DestroyModal();
      if (saved) {
        texts.push_back(text);
        return cmOK;
      }
    }
    texts.push_back(text);
    return answer;
  }
  static bool saw(const std::u16string& part) {
    for (const auto& t : texts)
      if (t.find(part) != std::u16string::npos) return true;
    return false;
  }
};

// The destination device the "Device" button opens.
struct DeviceChoice {
  static inline std::string path;
  static bool select(TUIObjectCtrl*, DeviceParams& p, uint8_t& request) {
    request = 0;
    const std::u16string w = test::u16(path);
    return get_imagedevice_params(nullptr, p.init, w.c_str(), -1, -1);
  }
};

class CopySectorsUi : public VolumesUi {
 protected:
  void SetUp() override {
    VolumesUi::SetUp();
    if (IsSkipped()) return;
    dev_installmodui();  // the device layer's messages, as at start-up
    copydialogrunner = CopyScript::run;
    CopySectors_forgetsettings();
    CopyScript::act = CopyScript::again = nullptr;
    CopyScript::runs = 0;
    CopyBoxes::answer = cmYes;
    CopyBoxes::savepath.clear();
    CopyBoxes::custom = nullptr;
    inputboxrunner = CopyBoxes::run;
    CopyBoxes::texts.clear();
    CopyBoxes::shots.clear();
    CopyBoxes::gated = 0;
    CopyBoxes::yesbefore = CopyBoxes::yesafter = -1;
    ASSERT_TRUE(openimage());
    ASSERT_TRUE(test::pumpUntil([&] { return PartScript::runs > 0; }, 20000));
    test::pumpFor(30);
    // From here the device dialog opens the destination a test names.
    devselect_dialogs selection;
    selection.selectdevice = DeviceChoice::select;
    dev_setselectdialogs(selection);
  }
  void TearDown() override {
    copydialogrunner = ExecuteDialog;
    CopySectors_forgetsettings();
    devmod_setui(devmod_ui{});
    VolumesUi::TearDown();
  }
  // A file of n bytes, each byte its offset's low byte xor fill.
  std::string patterned(const std::string& name, int64_t n, uint8_t fill) {
    const std::string path = dir.file(name);
    std::string data(size_t(n), '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(uint8_t(i) ^ fill);
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    return path;
  }
  // The application started again on the configuration text: every device closed first.
  void restart(const std::string& configuration) {
    app->CloseDevice(nullptr, false, nullptr);
    app.reset();
    vorn_data_init();
    mainparams->notadmin = 1;
    ini_readtext(configuration);
    app = DORIDOda::New(u"VORN 3.6.0");
    ASSERT_NE(app, nullptr);
    app->UISetBoundRect(0, 0, 1100, 700);
    app->Show(true);
  }
  // The whole disk onto the device at path from sector dstsector, through the dialog.
  void copydisk(const std::string& path, int64_t dstsector) {
    DeviceChoice::path = path;
    CopyScript::act = [&](TCopySectorsDlg& d) {
      // The editor's sector first; "min" and "max" make it the whole disk.
      d.OnCommand(cmCopyMin, 0);
      d.OnCommand(cmCopyMax, 0);
      EXPECT_EQ(d.endinput->ShownText(), test::u16(std::to_string(kDiskSectors - 1)));
      EXPECT_EQ(d.countinput->ShownText(), test::u16(std::to_string(kDiskSectors)));
      d.OnCommand(cmCopyDstDevice, 0);
      TCopySectorsDlg::setinput(d.dststartinput, dstsector);
      d.OnCommand(cmTextChanged, reinterpret_cast<intptr_t>(d.dststartinput));
      AfxPostCommandToWnd(&d, cmOK, 0);
    };
    command(cmCopySectors);
  }
};

TEST_F(CopySectorsUi, PartitionToAFileEqualsDdOfTheMmlsRange) {
  if (!test::havetool("mmls")) GTEST_SKIP() << "The Sleuth Kit is not installed";
  // mmls: the NTFS partition's start and length.
  int64_t start = -1, length = -1;
  std::istringstream table(test::capture("mmls '" + img + "'"));
  for (std::string line; std::getline(table, line);)
    if (line.find("NTFS") != std::string::npos) {
      std::istringstream in(line);
      std::string slot, kind, s, e, l;
      in >> slot >> kind >> s >> e >> l;
      start = std::stoll(s);
      length = std::stoll(l);
    }
  ASSERT_EQ(start, kPartStart);
  const std::string out = dir.file("part.bin"), log = dir.file("copy.log");
  const std::string want = dir.file("want.bin");
  test::capture("dd if='" + img + "' of='" + want + "' bs=512 skip=" + std::to_string(start) +
                " count=" + std::to_string(length) + " 2>/dev/null");
  test::FakeFileDialogs files;
  files.choices.push_back({test::u16(out)});
  files.choices.push_back({test::u16(log)});
  PartScript::act = [](TPartitionsDlg& d) {
    const int32_t row = test::fsrow(d, kPartStart);
    ASSERT_GE(row, 0);
    d.viewer->FocusItem(row, true);
    test::pumpFor(20);
    d.OnCommand(1, 0);
  };
  std::u16string srcname, proposed;
  CopyScript::act = [&](TCopySectorsDlg& d) {
    d.OnCommand(cmCopySrcPartition, 0);
    srcname = d.srcnameline->ShownText();
    // The range counts in the partition's own sectors.
    EXPECT_EQ(d.startinput->ShownText(), u"0");
    EXPECT_EQ(d.countinput->ShownText(), test::u16(std::to_string(length)));
    d.OnCommand(cmCopyDstFile, 0);
    if (!files.requests.empty()) proposed = files.requests.back().filename;
    d.OnCommand(cmCopyLogBrowse, 0);
    test::pumpFor(20);
    test::grab(&d, "copysectors_sides.png");
    d.tabs->SelectPage(1);
    d.OnCommand(cmPageSelected, 0);
    test::pumpFor(20);
    EXPECT_EQ(d.logintervalinput->ShownText(), u"40960");
    test::grab(&d, "copysectors_parameters.png");
    d.tabs->SelectPage(0);
    AfxPostCommandToWnd(&d, cmOK, 0);
  };
  CopyBoxes::shots = {"copysectors_confirm_file", "copysectors_report"};
  command(cmCopySectors);
  EXPECT_NE(srcname.find(u"on disk"), std::u16string::npos) << narrow(srcname);
  EXPECT_NE(proposed.find(u"_lba2048_32768.bin"), std::u16string::npos) << narrow(proposed);
  EXPECT_EQ(CopyBoxes::gated, 0);  // a file destination has no overwrite box
  EXPECT_TRUE(CopyBoxes::saw(u"Do you wish to write the source"));
  EXPECT_TRUE(CopyBoxes::saw(u"to the file?"));
  EXPECT_TRUE(CopyBoxes::saw(u"Successfully read:"));
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(test::capture("cmp '" + want + "' '" + out + "' && echo same"), "same\n");
  const std::string logtext = slurp(log);
  EXPECT_NE(logtext.find("START"), std::string::npos) << logtext;
  EXPECT_NE(logtext.find("STOP"), std::string::npos) << logtext;
}

TEST_F(CopySectorsUi, WholeDiskIntoTheMiddleOfALargerImage) {
  const int64_t dstsector = 1000, total = (kDiskSectors + 3000) * 512;
  const std::string big = patterned("big.img", total, 0x5A);
  const std::string before = slurp(big);
  CopyBoxes::shots = {"copysectors_confirm_device", "copysectors_report_device"};
  copydisk(big, dstsector);
  EXPECT_EQ(CopyBoxes::gated, 1);
  EXPECT_EQ(CopyBoxes::yesbefore, 0);  // Yes waits for the overwrite box
  EXPECT_EQ(CopyBoxes::yesafter, 1);
  EXPECT_TRUE(CopyBoxes::saw(u"to the destination (it will be overwritten)?"));
  const std::string after = slurp(big), disk = slurp(img);
  ASSERT_EQ(after.size(), before.size());
  const size_t at = size_t(dstsector * 512);
  EXPECT_TRUE(after.compare(0, at, before, 0, at) == 0);
  EXPECT_TRUE(after.compare(at, disk.size(), disk) == 0);
  const size_t end = at + disk.size();
  EXPECT_TRUE(after.compare(end, after.size() - end, before, end, before.size() - end) == 0);
}

// Loop devices (root): the whole disk onto one equals the disk; a mounted one is refused.
TEST_F(CopySectorsUi, LoopDeviceDestinations) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for losetup";
  const std::string backing = patterned("loop.img", kDiskSectors * 512, 0);
  int rc = 0;
  std::string loop = test::capture("losetup -f --show '" + backing + "' 2>/dev/null", &rc);
  while (!loop.empty() && loop.back() == '\n') loop.pop_back();
  if (rc != 0 || loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device here";
  struct Detach {
    std::string node;
    ~Detach() { test::capture("losetup -d " + node + " 2>/dev/null"); }
  } detach{loop};
  copydisk(loop, 0);
  EXPECT_EQ(CopyBoxes::gated, 1);
  test::capture("sync");
  EXPECT_EQ(test::capture("cmp '" + img + "' '" + loop + "' && echo same"), "same\n");

  // A file system mounted from a loop device: refused before the question, nothing written.
  if (!test::havetool("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is not installed";
  const std::string fsimg = dir.file("fs.img"), mnt = dir.file("mnt");
  test::capture("truncate -s 24M '" + fsimg + "' && mkfs.ext4 -q -F '" + fsimg + "'");
  std::string fsloop = test::capture("losetup -f --show '" + fsimg + "' 2>/dev/null", &rc);
  while (!fsloop.empty() && fsloop.back() == '\n') fsloop.pop_back();
  if (rc != 0 || fsloop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no second loop device";
  Detach detachfs{fsloop};
  fs::create_directories(mnt);
  // Read-only: a writable ext4 mount writes in the background (lazy inode-table init, journal
  // commits), which would change the device's hash without vorn writing a byte.
  test::capture("mount -o ro '" + fsloop + "' '" + mnt + "' 2>/dev/null", &rc);
  if (rc != 0) GTEST_SKIP() << "cannot mount here";
  struct Unmount {
    std::string at;
    ~Unmount() { test::capture("umount '" + at + "' 2>/dev/null"); }
  } unmount{mnt};
  const std::string sum = test::capture("sha256sum < '" + fsloop + "'");
  CopyScript::runs = 0;
  CopyBoxes::texts.clear();
  CopyBoxes::gated = 0;
  copydisk(fsloop, 0);
  EXPECT_EQ(CopyBoxes::gated, 0);  // no question: refused before it
  EXPECT_TRUE(CopyBoxes::saw(u"in use by the system"));
  EXPECT_TRUE(CopyBoxes::saw(u"mounted at"));
  EXPECT_EQ(CopyScript::runs, 2);  // the dialog came back
  EXPECT_EQ(test::capture("sha256sum < '" + fsloop + "'"), sum);
}

// The dialog's rules on the disk of the application: the range inputs kept in step, the modes,
// the continuation it proposes, the writer thread, the direction over an overlap, the questions.
TEST_F(CopySectorsUi, DialogRules) {
  const std::string small = patterned("small.img", 100 * 512, 7);
  const std::string four = patterned("four.bin", 4096, 1);
  const std::string empty = dir.file("empty.bin");
  std::ofstream(empty).close();
  const std::string huge = dir.file("huge.img");
  std::ofstream(huge).close();
  fs::resize_file(huge, 1200000 * 512);  // 614,400,000 bytes, sparse
  DeviceChoice::path = small;
  bool acted = false;
  CopyScript::act = [&](TCopySectorsDlg& d) {
    auto type = [&](TInputInt* f, int64_t v) {
      TCopySectorsDlg::setinput(f, v);
      d.OnCommand(cmTextChanged, reinterpret_cast<intptr_t>(f));
    };
    auto shown = [](TInputInt* f) { return narrow(f->ShownText()); };
    auto size = [](int64_t bytes) {
      char16_t buf[64];
      FmtArgs a;
      a.I(bytes);
      FormatStrW(buf, u"%IV", &a, 63);
      return std::u16string(buf);
    };
    // Fresh: the editor's sector, the log interval in 512-byte units, nothing ticked.
    EXPECT_EQ(shown(d.startinput), "0");
    EXPECT_EQ(shown(d.countinput), "1");
    EXPECT_EQ(shown(d.logintervalinput), "40960");
    EXPECT_EQ(d.logbox->getlvalue(), 0u);
    EXPECT_EQ(d.directionboxes->getlvalue(), 0u);
    d.OnCommand(cmCopyMax, 0);
    EXPECT_EQ(shown(d.endinput), std::to_string(kDiskSectors - 1));
    // An end before the start: typed into the start it moves the end, typed into the end it
    // leaves no sectors.
    type(d.endinput, 50);
    EXPECT_EQ(shown(d.countinput), "51");
    type(d.startinput, 100);
    EXPECT_EQ(shown(d.endinput), "100");
    EXPECT_EQ(shown(d.countinput), "1");
    type(d.endinput, 40);
    EXPECT_EQ(shown(d.countinput), "0");
    type(d.countinput, 2);
    EXPECT_EQ(d.sizetext->text, size(1024));
    type(d.countinput, 0x7FFF000000000000 / 512 + 1);
    EXPECT_EQ(d.sizetext->text, size(0));
    // A range off the sector bounds shows bytes.
    d.SetSrcRange(100, 1000);
    EXPECT_EQ(d.startlabel->text, u"Start Byte:");
    EXPECT_EQ(d.countlabel->text, u"Size in Bytes:");
    EXPECT_EQ(d.endlabel->text, u"End Byte:");
    EXPECT_EQ(shown(d.endinput), "1099");
    d.SetDevice(true, true, d.rec->curdev);
    EXPECT_EQ(d.startlabel->text, u"Start Sector:");
    // Continuation: 0 forward onto a device; in reverse, the smaller destination's size; forward
    // to an existing file, its length (8 sectors of 512 bytes).
    d.OnCommand(cmCopyDstDevice, 0);
    EXPECT_EQ(shown(d.continueinput), "0");
    d.directionboxes->setlvalue(1);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.directionboxes));
    EXPECT_EQ(shown(d.continueinput), "100");
    d.directionboxes->setlvalue(0);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.directionboxes));
    ASSERT_TRUE(d.SetDstFile(test::u16(four).c_str()));
    EXPECT_EQ(shown(d.continueinput), "8");
    EXPECT_FALSE(d.dststartinput->UIVisible());
    // The disk image once more as the destination: one storage, so no writer thread, and an
    // overlapping copy only in the direction that reads ahead of its writes.
    DeviceChoice::path = img;
    d.OnCommand(cmCopyDstDevice, 0);
    EXPECT_EQ(d.directionboxes->enablemask & 2, 0u);
    d.directionboxes->setlvalue(2);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.directionboxes));
    // The whole disk onto itself at the same place is refused in either direction.
    for (uint32_t back : {0u, 1u}) {
      d.directionboxes->setlvalue(2 | back);
      d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.directionboxes));
      CopyBoxes::texts.clear();
      EXPECT_FALSE(d.CopyDataValid(false, true));
      EXPECT_TRUE(CopyBoxes::saw(u"the source itself, at the same place")) << back;
    }
    type(d.dststartinput, 10);
    EXPECT_TRUE(d.CopyDataValid(false, true));
    EXPECT_EQ(d.rec->copythreads, 0);
    d.directionboxes->setlvalue(2);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.directionboxes));
    type(d.startinput, 0);
    type(d.countinput, 1000);
    type(d.dststartinput, 10);
    CopyBoxes::texts.clear();
    EXPECT_FALSE(d.CopyDataValid(false, true));
    EXPECT_TRUE(CopyBoxes::saw(u"Wrong copy direction"));
    d.directionboxes->setlvalue(1);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.directionboxes));
    TCopySectorsDlg::setinput(d.continueinput, 1000);
    EXPECT_TRUE(d.CopyDataValid(false, true));
    type(d.dststartinput, 2000);
    d.directionboxes->setlvalue(0);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.directionboxes));
    EXPECT_TRUE(d.CopyDataValid(false, true));
    // An empty file is no source, and nothing is said.
    CopyBoxes::texts.clear();
    EXPECT_FALSE(d.SetSrcFile(test::u16(empty).c_str()));
    EXPECT_TRUE(CopyBoxes::texts.empty());
    // A source of 600 MB without a log: asked for one; Yes keeps the dialog open.
    DeviceChoice::path = huge;
    d.OnCommand(cmCopySrcDevice, 0);
    ASSERT_TRUE(d.SetDstFile(test::u16(dir.file("out.bin")).c_str()));
    EXPECT_FALSE(d.Valid(cmOK));
    EXPECT_TRUE(CopyBoxes::saw(u"Do you wish to create a log file?"));
    acted = true;
    AfxPostCommandToWnd(&d, cmCancel, 0);
  };
  command(cmCopySectors);
  EXPECT_TRUE(acted);
  EXPECT_EQ(CopyScript::runs, 1);
  EXPECT_FALSE(fs::exists(dir.file("out.bin")));
  EXPECT_EQ(slurp(four).size(), 4096u);
}

// A destination device smaller than the copy takes what fits, asked first.
TEST_F(CopySectorsUi, ASmallerDestinationTakesThePartThatFits) {
  const std::string small = patterned("small.img", 100 * 512, 7);
  copydisk(small, 0);
  EXPECT_TRUE(CopyBoxes::saw(u"The source does not fit into the destination."));
  EXPECT_EQ(CopyBoxes::gated, 1);
  const std::string disk = slurp(img);
  EXPECT_EQ(slurp(small), disk.substr(0, 100 * 512));
}

// What the caller hands over: a position of one byte gives the sector holding it; no device and
// no range give an empty source; the editor's marked block is the "Selection"; a declined
// question brings the dialog back with its choices.
TEST_F(CopySectorsUi, CallerContextAndADeclinedQuestion) {
  device* dev = app->getcurdev();
  ASSERT_NE(dev, nullptr);
  std::string start, count, name;
  CopyScript::act = [&](TCopySectorsDlg& d) {
    start = narrow(d.startinput->ShownText());
    count = narrow(d.countinput->ShownText());
    name = narrow(d.srcnameline->ShownText());
    AfxPostCommandToWnd(&d, cmCancel, 0);
  };
  EXPECT_FALSE(CopySectors(app.get(), nullptr, nullptr, nullptr, 1, 1000, dev, 0, 0));
  EXPECT_EQ(start, "1");
  EXPECT_EQ(count, "1");
  CopyScript::runs = 0;
  CopySectors(app.get(), nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0);
  EXPECT_EQ(name, "");
  EXPECT_EQ(count, "0");

  // The editor's marked block (the view may move it when the command starts: the block the
  // viewer holds then is the one handed over).
  TDiskObjectWindow* editor = app->getcureditor(nullptr);
  ASSERT_NE(editor, nullptr);
  TSpecViewer* v = editor->viewer();
  ASSERT_NE(v, nullptr);
  v->selstartrec = 1;
  v->selstartofs = 0;
  v->selendrec = 2;
  v->selendofs = 511;
  int64_t first = -1, last = -1;
  const std::string out = dir.file("sel.bin");
  test::FakeFileDialogs files;
  files.choices.push_back({test::u16(out)});
  bool selectable = false;
  CopyScript::runs = 0;
  CopyScript::act = [&](TCopySectorsDlg& d) {
    selectable = d.srcbar->enablemask != 0 && d.srcbar->descs.size() == 5;
    first = _drvdata_record_position(v->dd, uint32_t(v->selstartofs), v->selstartrec);
    last = _drvdata_record_position(v->dd, uint32_t(v->selendofs), v->selendrec);
    d.OnCommand(cmCopySrcSelection, 0);
    start = narrow(d.startinput->ShownText());
    count = narrow(d.countinput->ShownText());
    d.OnCommand(cmCopyDstFile, 0);
    AfxPostCommandToWnd(&d, cmOK, 0);
  };
  // The question is declined: the dialog comes back with the same source and destination.
  std::string again, againdst;
  CopyScript::again = [&](TCopySectorsDlg& d) {
    again = narrow(d.startinput->ShownText()) + "+" + narrow(d.countinput->ShownText());
    againdst = narrow(d.dstnameline->ShownText());
    AfxPostCommandToWnd(&d, cmCancel, 0);
  };
  CopyBoxes::answer = cmNo;
  command(cmCopySectors);
  EXPECT_TRUE(selectable);
  ASSERT_GT(last, first);
  EXPECT_EQ(start, std::to_string(first));
  EXPECT_EQ(count, std::to_string(last - first + 1));
  EXPECT_EQ(CopyScript::runs, 2);
  EXPECT_EQ(again, start + "+" + count);
  EXPECT_EQ(againdst, out);
  EXPECT_FALSE(fs::exists(out));
}

// The "&Menu" on a copy log that stopped halfway: its statistics, its ddrescue mapfile, then the
// copy's parameters saved and opened again as the start-up copy.
TEST_F(CopySectorsUi, LogMenuAndParametersFile) {
  const std::string log = dir.file("half.log"), out = dir.file("disk.bin"),
                    map = dir.file("disk.map"), ini = dir.file("devcopy.ini");
  std::ofstream(log) << "START 2026-01-01 00:00:00.00\nC 1 > > 0 :1048576\nE 1 > > 1048576 :65536\n";
  test::FakeFileDialogs files;
  files.choices.push_back({test::u16(out)});
  files.choices.push_back({test::u16(log)});
  files.choices.push_back({test::u16(ini)});
  std::string stats;
  bool busy = false;
  CopyScript::act = [&](TCopySectorsDlg& d) {
    d.OnCommand(cmCopyMin, 0);
    d.OnCommand(cmCopyMax, 0);
    d.OnCommand(cmCopyDstFile, 0);
    d.OnCommand(cmCopyLogBrowse, 0);
    CopyBoxes::texts.clear();
    CopyBoxes::shots = {"copysectors_log_statistics"};
    d.OnCommand(cmCopyLogStats, 0);
    for (const auto& t : CopyBoxes::texts)
      for (char16_t c : t)
        if (c >= u'0' && c <= u'9') stats += char(c);
        else if (c == u'|') stats += '|';
    busy = d.busy && !d.startinput->ViewEnabled();
    CopyBoxes::shots = {"copysectors_export_box"};
    CopyBoxes::savepath = test::u16(map);
    CopyBoxes::texts.clear();
    d.OnCommand(cmCopyExportMapfile, 0);
    EXPECT_TRUE(CopyBoxes::saw(test::u16(dir.file("mapfile"))));  // proposed beside the log
    CopyBoxes::savepath.clear();
    d.OnCommand(cmCopySaveParams, 0);
    AfxPostCommandToWnd(&d, cmCancel, 0);
  };
  command(cmCopySectors);
  // Source 49,152 sectors, 2,048 read, 128 unreadable, 46,976 left.
  EXPECT_NE(stats.find("49152"), std::string::npos) << stats;
  EXPECT_NE(stats.find("2048"), std::string::npos) << stats;
  EXPECT_NE(stats.find("128"), std::string::npos) << stats;
  EXPECT_NE(stats.find("46976"), std::string::npos) << stats;
  EXPECT_TRUE(busy);  // the loaded log fixes the range
  EXPECT_TRUE(CopyBoxes::saw(u"Completed"));
  EXPECT_EQ(slurp(map).substr(slurp(map).find("#      pos")),
            "#      pos        size  status\n0x00000000  0x00100000  +\n"
            "0x00100000  0x00010000  -\n0x00110000  0x016f0000  ?\n");
  if (test::havetool("ddrescuelog")) {
    int rc = -1;
    test::capture("ddrescuelog -t '" + map + "' >/dev/null 2>&1", &rc);
    EXPECT_EQ(rc, 0);
  }
  const std::string params = slurp(ini);
  EXPECT_NE(params.find("srcdev="), std::string::npos) << params;
  EXPECT_NE(params.find("dstfile=" + out), std::string::npos) << params;
  EXPECT_NE(params.find("copylog=" + log), std::string::npos) << params;

  // The start-up copy: the same sides, range and log.
  std::snprintf(mainparams->startuptext, sizeof mainparams->startuptext, "%s", ini.c_str());
  std::string dst, copylog, count;
  CopyScript::runs = 0;
  CopyScript::act = [&](TCopySectorsDlg& d) {
    test::pumpUntil([&] { return d.rec->dstfilename != nullptr; }, 2000);
    dst = narrow(d.dstnameline->ShownText());
    copylog = narrow(d.lognameline->ShownText());
    count = narrow(d.countinput->ShownText());
    AfxPostCommandToWnd(&d, cmCancel, 0);
  };
  command(cmCopyStartup);
  mainparams->startuptext[0] = 0;
  EXPECT_EQ(dst, out);
  EXPECT_EQ(copylog, log);
  EXPECT_EQ(count, std::to_string(kDiskSectors));
}

// The start-up copy of the configuration file: "startupcopy=" naming a saved parameters file
// opens the dialog with them once after start; a later start-up step (as after a device was
// opened) does not open it again. An empty value opens the dialog empty.
TEST_F(CopySectorsUi, StartupCopyOfTheConfigurationOpensTheDialogOnce) {
  const std::string out = dir.file("disk.bin"), ini = dir.file("devcopy.ini");
  test::FakeFileDialogs files;
  files.choices.push_back({test::u16(out)});
  files.choices.push_back({test::u16(ini)});
  CopyScript::act = [&](TCopySectorsDlg& d) {
    d.OnCommand(cmCopyMin, 0);
    d.OnCommand(cmCopyMax, 0);
    d.OnCommand(cmCopyDstFile, 0);
    d.OnCommand(cmCopySaveParams, 0);
    AfxPostCommandToWnd(&d, cmCancel, 0);
  };
  command(cmCopySectors);
  ASSERT_TRUE(fs::exists(ini));
  EXPECT_FALSE(fs::exists(out));

  struct Case {
    std::string value;
    std::string dst, count;  // what the dialog shows
  } cases[] = {{ini, out, std::to_string(kDiskSectors)}, {"", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string dst = "-", count = "-";
    CopyScript::runs = 0;
    CopyScript::act = [&](TCopySectorsDlg& d) {
      if (!c.dst.empty()) test::pumpUntil([&] { return d.rec->dstfilename != nullptr; }, 30000);
      dst = narrow(d.dstnameline->ShownText());
      count = c.count.empty() ? "" : narrow(d.countinput->ShownText());
      AfxPostCommandToWnd(&d, cmCancel, 0);
    };
    restart("startupcopy=" + c.value);
    ASSERT_TRUE(test::pumpUntil([] { return CopyScript::runs > 0; }, 30000));
    EXPECT_EQ(dst, c.dst);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(mainparams->startupmode, 0);  // the request is used up
    // The start-up step that follows an opened device only updates the hints.
    command(cmStartUp);
    test::pumpUntil([] { return CopyScript::runs > 1; }, 300);
    EXPECT_EQ(CopyScript::runs, 1);
  }
  EXPECT_FALSE(fs::exists(out));  // the copy waits for OK
}

// "startupdev=" followed by "startupimage=": only the first start-up key counts, so only the
// device opens, and the image is neither opened nor added to the dialog's list of images.
TEST_F(CopySectorsUi, StartupDeviceBeforeStartupImageOpensOnlyTheDevice) {
  const std::string other = patterned("other.img", 1 << 20, 0x5A);
  const int images = devserv_devimagecount();
  restart("startupdev=2:-1:0:-1:0x0:0:0:\"" + img + "\"\nstartupimage=" + other);
  ASSERT_TRUE(test::pumpUntil([&] { return !app->layerlist.empty(); }, 30000));
  const std::vector<int32_t> ids = app->getdevids();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(int64_t(dev_fromid(ids[0])->geometry.lbasize), kDiskSectors);
  EXPECT_EQ(devserv_devimagecount(), images);
  EXPECT_EQ(mainparams->startupmode, 0);
}

// The dialog opens again with the last settings (never a destination device); a continuation
// offset is proposed only where the copy would go on, a fresh copy is never called a
// continuation, and the messages name the field and what to do.
TEST_F(CopySectorsUi, SettingsKeptAndContinuationsOnlyWhereTheyAre) {
  const std::string src = patterned("src.bin", 64 * 1024, 3), out = dir.file("out.bin");
  const std::string big = patterned("dst.img", 200 * 512, 9);
  test::FakeFileDialogs files;
  files.choices.push_back({test::u16(src)});
  files.choices.push_back({test::u16(out)});
  auto shown = [](TInputInt* f) { return narrow(f->ShownText()); };
  // 1: a device destination first, then a file source: the device stays the destination only
  // because it was chosen; a file source never brings one of its own.
  DeviceChoice::path = big;
  bool acted = false;
  CopyScript::act = [&](TCopySectorsDlg& d) {
    EXPECT_TRUE(d.loadfile());
    EXPECT_EQ(d.rec->dstdev, nullptr);  // nothing proposed
    EXPECT_EQ(narrow(d.dstnameline->ShownText()), "");
    // No log chosen: the statistics say what to do.
    CopyBoxes::texts.clear();
    d.OnCommand(cmCopyLogStats, 0);
    EXPECT_TRUE(CopyBoxes::saw(u"No copy log is chosen.")) ;
    d.OnCommand(cmCopyDstDevice, 0);
    EXPECT_NE(d.rec->dstdev, nullptr);
    d.selectDestfile();
    // A continuation out of range: the message names the field and the positions it takes.
    TCopySectorsDlg::setinput(d.continueinput, 1 << 20);
    CopyBoxes::texts.clear();
    EXPECT_FALSE(d.CopyDataValid(false, true));
    ASSERT_FALSE(CopyBoxes::texts.empty());
    EXPECT_TRUE(CopyBoxes::saw(u"\"Continue from byte\" on the Parameters page"))
        << narrow(CopyBoxes::texts.back());
    EXPECT_TRUE(CopyBoxes::saw(u"from 0 to 65")) << narrow(CopyBoxes::texts.back());
    // In reverse: a fresh copy from the end.
    d.directionboxes->setlvalue(1);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.directionboxes));
    EXPECT_EQ(shown(d.continueinput), "65536");
    acted = true;
    AfxPostCommandToWnd(&d, cmOK, 0);
  };
  CopyBoxes::texts.clear();
  command(cmCopySectors);
  ASSERT_TRUE(acted);
  EXPECT_TRUE(CopyBoxes::saw(u"to the file?"));
  EXPECT_FALSE(CopyBoxes::saw(u"(continuation)"));
  EXPECT_EQ(slurp(out), slurp(src));

  // 2: opened again: the same source, destination file and direction. Forward onto the whole
  // file already there is a new copy (0), not one that goes on at its end.
  std::string srcname, dstname, cont, count;
  uint32_t boxes = 99;
  bool valid = false;
  CopyScript::runs = 0;
  CopyScript::act = [&](TCopySectorsDlg& d) {
    srcname = narrow(d.srcnameline->ShownText());
    dstname = narrow(d.dstnameline->ShownText());
    count = shown(d.countinput);
    boxes = d.directionboxes->getlvalue();
    d.directionboxes->setlvalue(0);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.directionboxes));
    cont = shown(d.continueinput);
    CopyBoxes::texts.clear();
    valid = d.CopyDataValid(false, true);
    AfxPostCommandToWnd(&d, cmCancel, 0);
  };
  command(cmCopySectors);
  EXPECT_EQ(srcname, src);
  EXPECT_EQ(dstname, out);
  EXPECT_EQ(count, "65536");
  EXPECT_EQ(boxes & 1, 1u);
  EXPECT_EQ(cont, "0");
  EXPECT_TRUE(valid);
}

// "Split...": the disk into parts of 10 MiB next to the destination file; the parts in a row are
// the disk, and their description opens as one device that reads the disk.
TEST_F(CopySectorsUi, SplitImage) {
  const std::string base = dir.file("disk.bin");
  test::FakeFileDialogs files;
  files.choices.push_back({test::u16(base)});
  CopyBoxes::custom = [](TDialog* d, void* record) -> int32_t {
    if (std::u16string(d->title).find(u"Splitted") == std::u16string::npos) return 0;
    const int64_t ten = 10;
    const uint32_t mib = 3;  // the unit list: B, LBA, KiB, MiB, ...
    std::memcpy(record, &ten, 8);
    std::memcpy(static_cast<uint8_t*>(record) + 8, &mib, 4);
    return cmOK;
  };
  std::string dstname;
  CopyScript::act = [&](TCopySectorsDlg& d) {
    d.OnCommand(cmCopyMin, 0);
    d.OnCommand(cmCopyMax, 0);
    d.OnCommand(cmCopyDstFile, 0);
    EXPECT_TRUE(d.splitbutton->ViewEnabled());
    d.OnCommand(cmCopySplit, 0);
    dstname = narrow(d.dstnameline->ShownText());
    EXPECT_TRUE(d.rec->storedesc);
    AfxPostCommandToWnd(&d, cmOK, 0);
  };
  command(cmCopySectors);
  EXPECT_TRUE(CopyBoxes::saw(u"Successfully read:"));
  const std::string b01 = dir.file("disk.b01"), b02 = dir.file("disk.b02"), desc = dir.file("disk.ini");
  ASSERT_TRUE(fs::exists(base) && fs::exists(b01) && fs::exists(b02) && fs::exists(desc)) << dstname;
  EXPECT_EQ(fs::file_size(base), 10u << 20);
  EXPECT_EQ(fs::file_size(b02), 4u << 20);
  EXPECT_TRUE(slurp(base) + slurp(b01) + slurp(b02) == slurp(img));
  // The description opens as one device reading the disk.
  raidparams r;
  const std::u16string w = test::u16(desc);
  ASSERT_TRUE(raid_loadinfofromfile(nullptr, w.c_str(), "[RAID]", r));
  device* set = open_device(nullptr, &r);
  raid_doneparams(r);
  ASSERT_NE(set, nullptr);
  std::string data(size_t(kDiskSectors) * 512, '\0');
  EXPECT_EQ(_readdevi(set, data.data(), data.size(), 0, nullptr, 0, 0), 0);
  close_device_ex(set);
  EXPECT_TRUE(data == slurp(img));
}

}  // namespace
}  // namespace vorn
