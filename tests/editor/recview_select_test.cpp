// Selection, the block commands and the text export: selections built by keys in item and cell
// layout, copy, paste and fill only into the journal, host files that are not regular files, and
// the lines the export writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "../devices/devjournal_support.h"
#include "devices/devmod.h"
#include "editor/textexport.h"
#include "foundation/uihooks.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

using test::CellViewer;
using test::ItemViewer;
using test::key;
using test::Viewed;

struct Sel {
  int64_t sr;
  int32_t so;
  int64_t er;
  int32_t eo;
  friend bool operator==(const Sel&, const Sel&) = default;
};
std::ostream& operator<<(std::ostream& o, const Sel& s) {
  return o << "(" << s.sr << ":" << s.so << " - " << s.er << ":" << s.eo << ")";
}
Sel sel(const TSpecViewer& v) { return {v.selstartrec, v.selstartofs, v.selendrec, v.selendofs}; }

// The editor host as a recorder: the file dialogs answer with a path, boxes are counted.
struct Host : edhost {
  Host() { old = edhost_install(this); }
  ~Host() override { edhost_install(old); }
  bool filedialog(TUIObjectCtrl*, std::u16string& p, TextArg, bool) override {
    dialogs++;
    if (path.empty()) return false;
    p = path;
    return true;
  }
  int32_t messagebox(TUIObjectCtrl*, TextArg text, const FmtArgs*, uint32_t) override {
    boxes.push_back(text.strId());
    return 1;
  }
  int32_t messagepath(TUIObjectCtrl*, uint16_t id, const char16_t*, uint32_t) override {
    boxes.push_back(id);
    return 1;
  }
  void postcommand(int32_t command, intptr_t param) override { posted.push_back({command, param}); }
  edhost* old;
  std::u16string path;
  int dialogs = 0;
  std::vector<uint16_t> boxes;
  std::vector<std::pair<int32_t, intptr_t>> posted;
};

TEST(Select, ShiftKeysInItemLayoutSelectWholeLines) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(8 * 512, 1));
  Viewed<ItemViewer> view(dev.get());
  ASSERT_TRUE(view->_vSetFocus(nullptr, 3, 0, kTrackMargin, 0, 0));
  key(*view.v, kKeyDown | kKeyShift);
  key(*view.v, kKeyDown | kKeyShift);
  EXPECT_EQ(sel(*view.v), (Sel{0, 96, 0, 192}));
  key(*view.v, kKeyUp | kKeyShift);
  key(*view.v, kKeyUp | kKeyShift);
  EXPECT_EQ(sel(*view.v), (Sel{0, 96, 0, 128}));
  // Upwards from the anchor: to the anchor's last byte.
  key(*view.v, kKeyUp | kKeyShift);
  EXPECT_EQ(sel(*view.v), (Sel{0, 64, 0, 128}));
  // A plain key collapses it.
  key(*view.v, kKeyDown);
  EXPECT_TRUE(view->selectionempty());
}

TEST(Select, CellLayoutFromAnchorToFocusInclusive) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(8 * 512, 1));
  Viewed<CellViewer> view(dev.get());
  ASSERT_TRUE(view->_vSetFocus(nullptr, 1, 0, kTrackMargin, 4, 0));
  key(*view.v, kKeyRight | kKeyShift);
  key(*view.v, kKeyDown | kKeyShift);
  EXPECT_EQ(sel(*view.v), (Sel{0, 20, 0, 38}));
  key(*view.v, kKeyUp | kKeyShift);
  key(*view.v, kKeyUp | kKeyShift);
  EXPECT_EQ(sel(*view.v), (Sel{0, 5, 0, 21}));
  // Shift+PgDn extends by a page, across records.
  key(*view.v, kKeyPgDn | kKeyShift);
  EXPECT_EQ(view->cur.record, 0);
  EXPECT_EQ(sel(*view.v).sr, 0);
  EXPECT_EQ(sel(*view.v).so, 20);
  EXPECT_EQ(sel(*view.v).eo, (0 + view->lines_per_page()) * 16 + 5 + 1);
  // Select all.
  view->SelectAll(view.port.topwindow());
  EXPECT_EQ(sel(*view.v), (Sel{0, 0, 7, 512}));
}

TEST(Select, CopyPasteAndFillOnlyIntoTheJournal) {
  std::vector<uint8_t> data(8 * 512);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i);
  test::DevicePtr dev = test::memdevice(data);
  Host host;
  Viewed<CellViewer> view(dev.get());
  TUIObjectCtrl* owner = view.port.topwindow();
  // Nothing selected: copy copies nothing; outside edit mode paste does nothing.
  const uint32_t counter = drvdata_clipboard.counter;
  view->OnCommand(kCmdCopy, 0);
  EXPECT_EQ(drvdata_clipboard.counter, counter);
  ASSERT_TRUE(view->_vSetFocus(nullptr, 0, 0, kTrackMargin, 2, 0));
  key(*view.v, kKeyRight | kKeyShift);
  key(*view.v, kKeyRight | kKeyShift);
  view->OnCommand(kCmdCopy, 0);
  ASSERT_EQ(drvdata_clipboard.size, 3u);
  EXPECT_EQ(drvdata_clipboard.data[0], 2);
  view->OnCommand(kCmdPaste, 0);
  EXPECT_FALSE(devmod_modified(dev.get()));
  // In edit mode: paste at the focus, fill the selection with zeros.
  view->_SetEditMode(owner, true);
  ASSERT_TRUE(view->_vSetFocus(owner, 5, 0, kTrackMargin, 0, 1));
  view->OnCommand(kCmdPaste, 0);
  EXPECT_EQ(test::readat(dev.get(), 512 + 80, 3), (std::vector<uint8_t>{2, 3, 4}));
  ASSERT_TRUE(view->_vSetFocus(owner, 6, 0, kTrackMargin, 0, 1));
  key(*view.v, kKeyRight | kKeyShift);
  view->OnCommand(kCmdFillZero, 0);
  EXPECT_EQ(test::readat(dev.get(), 512 + 96, 3), (std::vector<uint8_t>{0, 0, data[512 + 98]}));
  // The device itself is unchanged.
  EXPECT_EQ(test::readat(dev.get(), 512 + 80, 3, 0x10000), (std::vector<uint8_t>{data[592], data[593], data[594]}));
  EXPECT_TRUE(host.boxes.empty());
}

// A selection beyond the clipboard's 262,144 bytes is refused with a box; the clipboard keeps
// what it had.
TEST(Select, TheClipboardStaysWithinItsLimit) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(600 * 512, 3));
  Viewed<CellViewer> view(dev.get());
  static int boxes;
  boxes = 0;
  SetMessageBoxHook([](const char16_t*, uint32_t) {
    boxes++;
    return kIdOk;
  });
  const uint32_t counter = drvdata_clipboard.counter, size = drvdata_clipboard.size;
  view->SelectAll(view.port.topwindow());
  view->OnCommand(kCmdCopy, 0);
  SetMessageBoxHook(nullptr);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(drvdata_clipboard.counter, counter);
  EXPECT_EQ(drvdata_clipboard.size, size);
}

TEST(Select, PasteFileRefusesWhatIsNotARegularFile) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(8 * 512, 1));
  test::ScratchDir dir;
  Host host;
  Viewed<CellViewer> view(dev.get());
  view->_SetEditMode(view.port.topwindow(), true);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& p : {fifo, std::string("/dev/zero"), dir.path(), dir.file("missing")}) {
    host.path = test::u16(p);
    host.boxes.clear();
    const auto t0 = std::chrono::steady_clock::now();
    view->OnCommand(kCmdPasteFile, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << p;
    EXPECT_EQ(host.boxes, std::vector<uint16_t>{1654}) << p;
  }
  // A file larger than the journal can take: 1564, nothing changed.
  const std::string big = dir.file("big");
  ASSERT_EQ(std::system(("truncate -s 64G " + big).c_str()), 0);
  host.path = test::u16(big);
  host.boxes.clear();
  view->OnCommand(kCmdPasteFile, 0);
  EXPECT_EQ(host.boxes, std::vector<uint16_t>{1564});
  EXPECT_FALSE(devmod_modified(dev.get()));
  // A small one goes into the journal at the focus.
  const std::string small = dir.file("small");
  ASSERT_TRUE(test::writefile(small, {9, 8, 7}));
  host.path = test::u16(small);
  ASSERT_TRUE(view->_vSetFocus(view.port.topwindow(), 1, 0, kTrackMargin, 0, 2));
  view->OnCommand(kCmdPasteFile, 0);
  EXPECT_EQ(test::readat(dev.get(), 2 * 512 + 16, 4), (std::vector<uint8_t>{9, 8, 7, 1}));
}

TEST(Export, LinesCaptionsAndLimits) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(8 * 512, 0x41));
  test::ScratchDir dir;
  Host host;
  Viewed<CellViewer> view(dev.get(), 2);
  // Without a selection: the current record.
  host.path = test::u16(dir.file("one.txt"));
  view->OnCommand(kCmdExportText, 0);
  std::vector<uint8_t> file = test::readfile(dir.file("one.txt"));
  std::string text(file.begin(), file.end());
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 33u);
  EXPECT_EQ(text.substr(0, 8), " LBA:2  ");  // a caption, trailing blanks cut off its end
  EXPECT_EQ(text.find(" \n"), std::string::npos);
  const size_t first = text.find('\n') + 1;
  EXPECT_EQ(text.substr(first, 12), "          41");  // leading blanks kept
  // Two records: the second caption right after the first record's last line.
  view->SelectAll(view.port.topwindow());
  view->selstartrec = 3;
  view->selendrec = 4;
  view->selendofs = 1;
  host.path = test::u16(dir.file("two.txt"));
  view->OnCommand(kCmdExportText, 0);
  file = test::readfile(dir.file("two.txt"));
  text.assign(file.begin(), file.end());
  lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 66u);
  EXPECT_NE(text.find("\n LBA:4"), std::string::npos);
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  // An existing FIFO is refused without blocking.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  host.path = test::u16(fifo);
  host.boxes.clear();
  view->OnCommand(kCmdExportText, 0);
  EXPECT_EQ(host.boxes, std::vector<uint16_t>{1651});
}

TEST(Export, ARecordOfMoreThan9999LinesWritesItsFirst9999) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(256 * 1024, 0x41));
  Viewed<CellViewer> view(dev.get());
  view->dd.object->recsize = 65536;
  view->dd.object->records = 4;
  view->cells = 16 * 12000;  // 12,000 lines
  TCDCTextFile dc(4096, -1);
  exportrec e;
  e.viewer = view.v.get();
  e.dc = &dc;
  e.first = e.last = 1;
  EXPECT_EQ(diskview_exporttotext_threadfunc(reinterpret_cast<intptr_t>(&e)), 1);
  EXPECT_FALSE(e.aborted);
  size_t lines = 0;
  for (char c : dc.text()) lines += c == '\n';
  EXPECT_EQ(lines, 10000u);  // the caption and 9,999 lines
}

}  // namespace
}  // namespace vorn
