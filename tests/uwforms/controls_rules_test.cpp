// Toolkit-free rules of the simple controls: group-box and rule fitting, status-bar parts,
// cluster values and which link addresses may be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/procspawn.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {
namespace {

TEST(ControlRules, GroupBoxAndRule) {
  // H = 18: a caption-less one-line box becomes a rule 2 pixels tall in its middle.
  EXPECT_EQ(GroupBoxAdjust(TRect{0, 36, 100, 54}, false, 18), (TRect{0, 44, 100, 46}));
  // Taller caption-less boxes stay; captioned ones move down by H/2 and H/8.
  EXPECT_EQ(GroupBoxAdjust(TRect{0, 0, 100, 40}, false, 18), (TRect{0, 0, 100, 40}));
  EXPECT_EQ(GroupBoxAdjust(TRect{0, 0, 100, 72}, true, 18), (TRect{0, 9, 100, 74}));
}

TEST(ControlRules, ButtonFitsTheToolkitHeightAndAlignsToAnEdge) {
  TRect r = ButtonAdjustRect(TRect{10, 36, 110, 54}, 0, 18, 26, 60);
  EXPECT_EQ(r.Bottom - r.Top, 26);
  EXPECT_EQ((r.Top + r.Bottom) / 2, 45);
  EXPECT_EQ(r.Left, 10);
  EXPECT_EQ(r.Right, 110);
  EXPECT_EQ(ButtonAdjustRect(TRect{10, 0, 110, 40}, 0x2000, 18, 26, 60).Left, 50);
  EXPECT_EQ(ButtonAdjustRect(TRect{10, 0, 110, 40}, 0x4000, 18, 26, 60).Right, 70);
}

TEST(ControlRules, StatusParts) {
  const int32_t one[] = {10, 0, 5};
  auto e = StatusPartEdges(3, one, 8, 400);
  ASSERT_EQ(e.size(), 1u);  // stops at the first zero width
  EXPECT_EQ(e[0], std::make_pair(0, 400));
  const int32_t three[] = {10, 5, 7, 9};
  e = StatusPartEdges(4, three, 8, 400);  // at most 3, the last fills the rest
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], std::make_pair(0, 80));
  EXPECT_EQ(e[1], std::make_pair(80, 120));
  EXPECT_EQ(e[2], std::make_pair(120, 400));
  e = StatusPartEdges(2, three, 8, 50);  // narrower than the widths: parts are cut
  EXPECT_EQ(e[0], std::make_pair(0, 50));
  EXPECT_EQ(e[1], std::make_pair(50, 50));
}

TEST(ControlRules, ClusterValues) {
  const TClusterRules radio{0}, check{1}, three{3}, plainthree{3 | 0x20};
  // Radio: the value is the ticked index; -1 ticks none; unticking the current one gives -1.
  EXPECT_EQ(radio.ItemState(2, 2), 1);
  EXPECT_EQ(radio.ItemState(0xFFFFFFFFu, 0), 0);
  EXPECT_EQ(radio.Change(2, 1, 1), 1u);
  EXPECT_EQ(radio.Change(2, 2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(radio.Change(2, 1, 0), 2u);
  // Check boxes: bit i.
  EXPECT_EQ(check.Change(0b101, 1, 1), 0b111u);
  EXPECT_EQ(check.Change(0b101, 0, 0), 0b100u);
  EXPECT_EQ(check.ItemState(0b100, 2), 1);
  // Three-state: bits 0 and 16 are item 0 in the third state; plain mode holds it as 2.
  EXPECT_EQ(three.ItemState(0x10001, 0), 2);
  EXPECT_EQ(three.Change(0, 0, 2), 0x10001u);
  EXPECT_EQ(three.Change(0x10001, 0, 1), 1u);
  EXPECT_EQ(three.Change(0x10003, 0, 0), 2u);
  EXPECT_EQ(plainthree.Change(0, 0, 2), 2u);
  EXPECT_EQ(plainthree.ItemState(2, 0), 2);
  EXPECT_EQ(plainthree.Change(2, 1, 1), 2u | 4u);
  EXPECT_EQ(plainthree.ItemState(4, 1), 1);
  // Out-of-range items change nothing.
  EXPECT_EQ(check.Change(5, 40, 1), 5u);
  EXPECT_EQ(three.Change(5, 16, 1), 5u);
}

std::vector<std::string> g_opened;
bool FakeLauncher(const std::string& url) {
  g_opened.push_back(url);
  return true;
}

TEST(ControlRules, CaptionMnemonic) {
  const struct {
    const char16_t* caption;
    char16_t letter;
  } cases[] = {
      {u"&Count:", u'C'}, {u"Co&unt", u'u'}, {u"R && D", 0},   {u"R &&& D", 0},
      {u"R &&&D", u'D'},  {u"Trailing &", 0}, {u"& space", 0}, {u"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CaptionMnemonic(c.caption), c.letter) << int(c.letter);
}

TEST(ControlRules, TooltipTextOfACaption) {
  const struct {
    const char16_t* caption;
    const char16_t* tip;
  } cases[] = {
      {u"Select &Disk / Task...", u"Select Disk / Task"},
      {u"About &VORN...", u"About VORN"},
      {u"R && D", u"R & D"},
      {u"&Wait\u2026", u"Wait"},
      {u"...", u""},
      {u"Plain", u"Plain"},
      {u"Trailing &", u"Trailing "},
      {u"", u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CaptionTooltip(c.caption), std::u16string(c.tip)) << int(c.caption[0]);
}

TEST(ControlRules, LinksOpenOnlyWebAndMailAddresses) {
  struct Case {
    const char16_t* url;
    bool allowed;
  } cases[] = {
      {u"https://example.org/a?b=c&d", true},
      {u"HTTP://example.org", true},
      {u"mailto:someone@example.org", true},
      {u"http://", false},
      {u"file:///etc/passwd", false},
      {u"javascript:alert(1)", false},
      {u"-e http://x", false},
      {u"/usr/bin/xterm", false},
      {u"https://example.org/\nrm -rf", false},
      {u"", false},
      {nullptr, false},
  };
  SetUrlLauncher(FakeLauncher);
  for (const Case& c : cases) {
    g_opened.clear();
    EXPECT_EQ(LinkUrlAllowed(c.url), c.allowed);
    EXPECT_EQ(OpenUrl(c.url), c.allowed);
    EXPECT_EQ(g_opened.size(), c.allowed ? 1u : 0u);
  }
  // The address travels as one argument, shell characters and all, in UTF-8.
  g_opened.clear();
  EXPECT_TRUE(OpenUrl(u"https://example.org/$(id);`x` \u00e9"));
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], "https://example.org/$(id);`x` \xc3\xa9");
  SetUrlLauncher(nullptr);
}

// The real launcher against a stand-in xdg-open first on PATH: it records its arguments, and
// shell characters in the address run nothing.
TEST(ControlRules, XdgOpenGetsTheAddressAsOneArgument) {
  char tmpl[] = "/tmp/vorn-xdg-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, out = dir + "/args", pwned = dir + "/pwned";
  {
    std::ofstream script(dir + "/xdg-open");
    script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << out << ".tmp' && mv '" << out
           << ".tmp' '" << out << "'\n";
  }
  ASSERT_EQ(chmod((dir + "/xdg-open").c_str(), 0755), 0);
  const char* oldpath = std::getenv("PATH");
  const std::string saved = oldpath ? oldpath : "";
  setenv("PATH", (dir + ":" + saved).c_str(), 1);
  const std::string url = "https://example.org/$(touch " + pwned + ");touch " + pwned;
  // Root acting for no known user opens nothing: no browser runs as root.
  _SetSpawnRootCheckForTest([] { return true; });
  const char* pk = std::getenv("PKEXEC_UID");
  const char* su = std::getenv("SUDO_UID");
  const std::string savedpk = pk ? pk : "", savedsu = su ? su : "";
  unsetenv("PKEXEC_UID");
  unsetenv("SUDO_UID");
  EXPECT_FALSE(XdgOpenUrl(url));
  if (pk) setenv("PKEXEC_UID", savedpk.c_str(), 1);
  if (su) setenv("SUDO_UID", savedsu.c_str(), 1);
  _SetSpawnRootCheckForTest([] { return false; });
  bool started = XdgOpenUrl(url);
  _SetSpawnRootCheckForTest(nullptr);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started);
  std::string got;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    got = ss.str();
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, "1|" + url + "|");
  EXPECT_NE(access(pwned.c_str(), F_OK), 0);
  unlink(out.c_str());
  unlink((dir + "/xdg-open").c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace vorn
