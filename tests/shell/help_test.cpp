// Help by context: the page table, the opener's argument vector, the help message once per
// run, the confined help folder, and root without a known user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "foundation/srcstr.h"
#include "services_fixture.h"
#include "shell/vornmain_help.h"
#include "shell/vornmain_params.h"

namespace vorn::testing {
namespace {

class HelpTest : public ServicesFixture {
 protected:
  int helpMessages() const {
    int n = 0;
    for (const ShownBox& b : shown) n += b.message == oneLine(loadstrW(1301));
    return n;
  }
};

TEST(HelpPages, ContextsMapToPages) {
  struct Case {
    uint32_t context;
    bool shows;
    const char* page;  // nil: the contents page
  } cases[] = {
      {4748, true, "raids.html"},        {4163, true, "raids.html"},
      {4098, true, "sysrequire.html#size"}, {4739, true, "fullscan.html"},
      {4740, true, nullptr},             {4757, true, "menu_volume.html"},
      {4761, true, nullptr},             {4762, true, "reconstruction.html"},
      {14354, true, "menu_volume.html"}, {7410, true, "locales.html"},
      {1, true, nullptr},                {0, true, nullptr},
      {7377, false, nullptr},
  };
  for (const Case& c : cases) {
    const char* page = "x";
    EXPECT_EQ(HelpPageOf(c.context, page), c.shows) << c.context;
    if (c.page)
      EXPECT_STREQ(page, c.page) << c.context;
    else
      EXPECT_EQ(page, nullptr) << c.context;
  }
}

TEST_F(HelpTest, OpensThePageWithoutAnchorAndShowsTheMessageOnlyOnce) {
  const std::string help = makeHelp();
  _Help(4747);  // "fullscan.html#raw"
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].argv, (std::vector<std::string>{"xdg-open", help + "/fullscan.html"}));
  EXPECT_TRUE(started[0].asuser);
  EXPECT_EQ(helpMessages(), 1);  // the first request of the run
  // Message buttons: Close and About.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].title, std::u16string(loadstrW(1300)));
  EXPECT_EQ(shown[0].captions, (std::vector<std::u16string>{loadstrW(1298), loadstrW(2205)}));

  _Help(4748);
  _Help(99999);
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[1].argv[1], help + "/raids.html");
  EXPECT_EQ(started[2].argv[1], help + "/toc.html");
  EXPECT_EQ(helpMessages(), 1);

  _Help(7377);  // the About box has no help
  EXPECT_EQ(started.size(), 3u);
  EXPECT_EQ(helpMessages(), 1);
}

TEST_F(HelpTest, NoFolderShowsTheMessageEveryTime) {
  _Help(4748);
  _Help(4748);
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(helpMessages(), 2);
}

// The pages are there but no browser can be started: that is what is said, with the folder,
// every time; not that the help files are absent.
TEST_F(HelpTest, WithoutAnOpenerTheMessageNamesTheHelpFolder) {
  const std::string help = makeHelp();
  spawnresult = kSpawnNotStarted;  // no xdg-open
  _Help(4748);
  _Help(31);
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(helpMessages(), 0);
  ASSERT_EQ(shown.size(), 2u);
  for (const ShownBox& b : shown) {
    EXPECT_EQ(b.message, oneLine(loadstrW(1692)));
    EXPECT_EQ(b.valueline, u16(help));
  }
}

TEST_F(HelpTest, AboutButtonShowsTheMessageAgain) {
  answers = {cmNo, cmYes};  // About, then Close
  _Help(31);
  EXPECT_EQ(helpMessages(), 2);
}

TEST_F(HelpTest, ShellOpenIsUsedExceptAsRoot) {
  makeHelp();
  shellopen = "my-viewer";
  _Help(4748);
  root = true;
  _Help(4748);
  shellopen = "open";
  _Help(4748);
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0].argv[0], "my-viewer");
  EXPECT_EQ(started[1].argv[0], "xdg-open");
  EXPECT_EQ(started[2].argv[0], "xdg-open");
}

TEST_F(HelpTest, RootWithoutAKnownUserNamesThePageInstead) {
  const std::string help = makeHelp();
  root = true;
  spawnresult = kSpawnRefusedRoot;
  _Help(4748);
  EXPECT_EQ(helpMessages(), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, oneLine(loadstrW(1656)));
  EXPECT_EQ(shown[0].valueline, u16(help + "/raids.html"));
}

TEST_F(HelpTest, FolderStaysInsideTheResourcesHelpFolder) {
  const std::string help = makeHelp();
  const std::string res = dir + "/bin/";
  mkdir((help + "/de").c_str(), 0755);
  mkdir((dir + "/outside").c_str(), 0755);
  ASSERT_EQ(symlink((dir + "/outside").c_str(), (help + "/link").c_str()), 0);
  ASSERT_EQ(symlink(help.c_str(), (dir + "/bin/alias").c_str()), 0);
  struct Case {
    std::u16string rel;
    std::string folder;
  } cases[] = {
      {u"help", help},
      {u"help/de", help + "/de"},
      {u"help/", help},
      {u"alias/de", help + "/de"},  // a link that stays inside
      {u"help/link", ""},           // a link that leads out
      {u"help/../..", ""},
      {u"help/de/../../help", ""},
      {u"..", ""},
      {u"/etc", ""},
      {u"\\etc", ""},
      {u"%appres%help", ""},
      {u"vorn.help/Contents/Resources/en.lproj", ""},  // missing
      {u"help/toc.html", ""},                         // not a folder
      {u"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HelpResolveFolder(res, c.rel), c.folder) << std::string(c.rel.begin(), c.rel.end());
  // The English string names the folder of the built-in language.
  EXPECT_EQ(HelpFolder(), help);
}

// The help folder of the sources: every link of every page and every context of the page table
// leads to a page that exists, and an anchor to an element of that page.
TEST(HelpPages, EveryLinkAndEveryContextResolves) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(VORN_SOURCE_DIR) / "src/app/resource/help";
  std::map<std::string, std::set<std::string>> ids;  // page -> the ids it holds
  std::map<std::string, std::string> texts;
  const std::regex idre(R"re(\bid="([^"]*)")re"), linkre(R"re(\b(?:href|src)="([^"]*)")re");
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (e.path().extension() != ".html") continue;
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const std::string name = e.path().filename().string();
    texts[name] = text;
    for (std::sregex_iterator m(text.begin(), text.end(), idre), end; m != end; ++m)
      ids[name].insert((*m)[1].str());
  }
  ASSERT_EQ(texts.size(), 24u);  // 23 pages and the contents
  auto resolves = [&](const std::string& from, const std::string& target) {
    const size_t hash = target.find('#');
    const std::string page = hash == std::string::npos ? target : target.substr(0, hash);
    const std::string file = page.empty() ? from : page;
    if (!texts.count(file)) return false;
    return hash == std::string::npos || ids[file].count(target.substr(hash + 1)) != 0;
  };
  std::set<std::string> fromtoc;
  for (const auto& [name, text] : texts) {
    for (std::sregex_iterator m(text.begin(), text.end(), linkre), end; m != end; ++m) {
      const std::string target = (*m)[1].str();
      if (target.rfind("data:", 0) == 0 || target.rfind("https:", 0) == 0) continue;
      EXPECT_TRUE(resolves(name, target)) << name << " -> " << target;
      if (name == "toc.html") fromtoc.insert(target.substr(0, target.find('#')));
    }
    if (name != "toc.html") {
      EXPECT_NE(text.find("href=\"toc.html\""), std::string::npos) << name;
    }
  }
  for (const auto& entry : texts) {
    if (entry.first != "toc.html") {
      EXPECT_TRUE(fromtoc.count(entry.first)) << entry.first;
    }
  }
  // Every context the table knows, and the contents page of the unlisted ones.
  std::set<std::string> pages;
  for (uint32_t context = 0; context < 65536; ++context) {
    const char* page = nullptr;
    if (!HelpPageOf(context, page)) continue;
    const std::string target = page ? page : "toc.html";
    pages.insert(target);
    EXPECT_TRUE(resolves("toc.html", target)) << context << " -> " << target;
  }
  EXPECT_TRUE(pages.count("toc.html"));
  EXPECT_TRUE(pages.count("searchssector.html#struct"));
}

}  // namespace
}  // namespace vorn::testing
