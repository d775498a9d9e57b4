// The menu-bar update by command id, menu clicks and letter shortcuts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uwforms/twindows_menu.h"
#include "uwforms_fixture.h"

namespace vorn {
namespace {

TMenuNode item(std::u16string text, int32_t tag, std::vector<TMenuNode> items = {}) {
  TMenuNode n;
  n.text = std::move(text);
  n.tag = tag;
  n.items = std::move(items);
  return n;
}

// Records what the update asks of the toolkit.
class RecordingBar : public TMenuBarHost {
 public:
  void InsertTop(int index, TMenuNode& node) override {
    log.push_back("insert " + std::to_string(index) + " " + std::to_string(node.items[0].tag));
    node.host = reinterpret_cast<HostObj>(++serial);
  }
  void DeleteTop(int index, TMenuNode&) override { log.push_back("delete " + std::to_string(index)); }
  void Updated(TMenuNode& node) override { log.push_back("update " + std::to_string(node.tag)); }
  std::vector<std::string> log;
  intptr_t serial = 0;
};

std::vector<TMenuNode> fileEditView() {
  return {item(u"File", 0, {item(u"Open", 100), item(u"Exit", 10)}),
          item(u"Edit", 0, {item(u"Copy", 200), item(u"Find", 0, {item(u"Next", 210)})}),
          item(u"View", 0, {item(u"Hex", 300)})};
}

TEST(MenuBar, EqualBarLeftAloneNewItemInserted) {
  std::vector<TMenuNode> bar;
  RecordingBar host;
  auto src = fileEditView();
  MenuBarApply(bar, &src, &host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"insert 0 100", "insert 1 200", "insert 2 300"}));
  auto hosts = [&] {
    std::vector<HostObj> h;
    for (auto& n : bar) h.push_back(n.host);
    return h;
  };
  auto before = hosts();

  host.log.clear();
  MenuBarApply(bar, &src, &host);
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(hosts(), before);

  // A new top-level item in the middle: only it is inserted.
  auto src2 = src;
  src2.insert(src2.begin() + 1, item(u"Tools", 0, {item(u"Fill", 400)}));
  MenuBarApply(bar, &src2, &host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"insert 1 400"}));
  ASSERT_EQ(bar.size(), 4u);
  EXPECT_EQ(bar[0].host, before[0]);
  EXPECT_EQ(bar[2].host, before[1]);
  EXPECT_EQ(bar[3].host, before[2]);

  // Removing it again: after a deletion the next bar item is compared only with the following
  // source item, so Edit is made again before View.
  host.log.clear();
  MenuBarApply(bar, &src, &host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"delete 1", "delete 1", "insert 1 200"}));
  ASSERT_EQ(bar.size(), 3u);
  EXPECT_EQ(bar[0].host, before[0]);
  EXPECT_EQ(bar[2].host, before[2]);

  // A null menu empties the bar from the end.
  host.log.clear();
  MenuBarApply(bar, nullptr, &host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"delete 2", "delete 1", "delete 0"}));
  EXPECT_TRUE(bar.empty());
}

TEST(MenuBar, SecondLevelTextRecreatesThirdLevelUpdates) {
  std::vector<TMenuNode> bar;
  RecordingBar host;
  auto src = fileEditView();
  MenuBarApply(bar, &src, &host);

  // A text of the second level: the strict comparison fails, the menu is made again.
  host.log.clear();
  auto renamed = src;
  renamed[1].items[0].text = u"Copy all";
  MenuBarApply(bar, &renamed, &host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"delete 1", "insert 1 200"}));
  EXPECT_EQ(bar[1].items[0].text, u"Copy all");

  // A text of the third level is copied in place.
  host.log.clear();
  auto deeper = renamed;
  deeper[1].items[1].items[0].text = u"Find next";
  MenuBarApply(bar, &deeper, &host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"update 210"}));
  EXPECT_EQ(bar[1].items[1].items[0].text, u"Find next");

  // A check mark and a state only update in place.
  host.log.clear();
  deeper[2].items[0].checked = true;
  deeper[0].items[0].enabled = false;
  MenuBarUpdate(bar, deeper, &host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"update 100", "update 300"}));
  EXPECT_TRUE(bar[2].items[0].checked);
  EXPECT_FALSE(bar[0].items[0].enabled);

  // A different id at the second level replaces the menu even with the same text.
  host.log.clear();
  auto other = deeper;
  other[2].items[0].tag = 301;
  MenuBarApply(bar, &other, &host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"delete 2", "insert 2 301"}));
}

TEST(MenuBar, ReplacedFirstItem) {
  std::vector<TMenuNode> bar;
  RecordingBar host;
  auto src = fileEditView();
  MenuBarApply(bar, &src, &host);
  host.log.clear();
  // File replaced by Disk: Disk's first look fails, File is deleted, Edit then matches
  // source item 1, so Disk is inserted before it.
  auto src2 = src;
  src2[0] = item(u"Disk", 0, {item(u"Open disk", 500)});
  MenuBarApply(bar, &src2, &host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"delete 0", "insert 0 500"}));
  ASSERT_EQ(bar.size(), 3u);
  EXPECT_EQ(bar[0].items[0].tag, 500);
  EXPECT_EQ(bar[1].items[0].tag, 200);
}

class MenuClickTest : public test::UIThreadTest {};

TEST_F(MenuClickTest, PostsToTargetOnlyWhilePending) {
  test::FakeWindow w;
  reg(w);
  TMenuControl* m = TMenuControl::Create(false);
  m->target = nullptr;
  m->fixedvalue = 7;
  m->menu.items.push_back(item(u"One", 40));
  m->menu.items.push_back(item(u"None", 0));
  uicurpopupmenu = m;
  m->pending = true;
  // No target: dropped.
  m->UIOnMenuItemClick(m->menu.items[0]);
  EXPECT_EQ(_QueueCount(), 0);
  // The target is a registered fake; the event's target type is only seen through the queue.
  // Commands are posted with id = tag and info = fixed value, or the other way round.
  struct Ctrl : TUIObjectCtrl {};
  Ctrl target;
  target.embeddedchild = false;
  AfxWindowRegister(&target);
  m->target = &target;
  m->UIOnMenuItemClick(m->menu.items[1]);  // tag 0: nothing
  EXPECT_EQ(_QueueCount(), 0);
  m->itemisparam = true;
  m->UIOnMenuItemClick(m->menu.items[0]);
  EXPECT_FALSE(m->pending);
  TQueueEvent ev;
  ASSERT_TRUE(GetQueueEvent(ev, 0xFFFF, true));
  EXPECT_EQ(ev.id, 7);
  EXPECT_EQ(ev.info, 40);
  m->UIOnMenuItemClick(m->menu.items[0]);  // no longer pending
  EXPECT_EQ(_QueueCount(), 0);
  // Release: reports pending (false now) and frees a menu without keep.
  EXPECT_FALSE(AfxLastPopupMenuRelease());
  EXPECT_EQ(uicurpopupmenu, nullptr);
  EXPECT_FALSE(AfxLastPopupMenuRelease());
  AfxWindowUnregister(&target);
}

TEST(LetterShortcuts, AltOnlyUpperCase) {
  EXPECT_EQ(LetterShortcuts(u'z'), (std::vector<uint32_t>{scAlt | 'Z'}));
  EXPECT_EQ(LetterShortcuts(u'Q'), (std::vector<uint32_t>{scAlt | 'Q'}));
}

}  // namespace
}  // namespace vorn
