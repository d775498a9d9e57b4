// Help by context: the page table, the confined help folder, the opener and the help message.
#include "shell/vornmain_help.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include "foundation/_utf8.h"
#include "foundation/procspawn.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"
#include "shell/vornmain_params.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/vorndata_paths.h"

namespace vorn {

namespace {

constexpr uint16_t kStrHelpFolder = 133;
constexpr uint16_t kStrHelpTitle = 1300, kStrHelpText = 1301, kStrClose = 1298,
                   kStrAbout = 2205, kStrHelpAsRoot = 1656, kStrNoBrowser = 1692;
constexpr int32_t kCmAboutNoOwner = 7408;
constexpr uint32_t kContextAbout = 7377;
constexpr char kHelpDir[] = "help";
constexpr char kContents[] = "toc.html";

struct THelpRange {
  uint32_t first, last;
  const char* page;
};
constexpr THelpRange kPages[] = {
    {31, 31, "devices.html"},
    {4098, 4098, "sysrequire.html#size"},
    {4163, 4163, "raids.html"},
    {4748, 4748, "raids.html"},
    {4164, 4164, "partitions.html"},
    {4165, 4165, "lockvolumes.html"},
    {4166, 4166, "devioparams.html"},
    {4167, 4167, "deviodlg.html"},
    {4168, 4168, "deviohsc.html"},
    {4198, 4198, "changes.html"},
    {4738, 4739, "fullscan.html"},
    {4742, 4742, "fullscan.html"},
    {4747, 4747, "fullscan.html#raw"},
    {4752, 4752, "datarecovery.html"},
    {14345, 14345, "datarecovery.html"},
    {4755, 4757, "menu_volume.html"},
    {4763, 4763, "menu_volume.html"},
    {14354, 14354, "menu_volume.html"},
    {4758, 4760, "reconstruction.html"},
    {4762, 4762, "reconstruction.html"},
    {4768, 4768, "searchssector.html#string"},
    {4770, 4770, "searchssector.html#struct"},
    {4784, 4784, "copysectors.html"},
    {4786, 4786, "fillsectors.html"},
    {4801, 4805, "ntfstools.html"},
    {4896, 4897, "filepanel.html"},
    {4898, 4898, "diskeditor.html"},
    {5147, 5147, "clustermap.html"},
    {5755, 5755, "templates.html"},
    {7409, 7409, "setup.html"},
    {7410, 7410, "locales.html"},
};

bool g_helpshown = false;  // help was shown once in this run
bool g_msgopen = false;    // the help message is open

std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string toUtf8(const std::u16string& s) {
  std::string out;
  return _NameToSys(s.c_str(), out) ? out : std::string();
}

std::string resourcesFolder() {
  char16_t res[kAppDataDirMax + 1] = {};
  if (GetAppRsrcPath(res, kAppDataDirMax) <= 0) return {};
  return toUtf8(res);
}

// The help message: Close, or About (which shows the About box and the message again).
void helpMessage() {
  if (g_msgopen) return;
  g_msgopen = true;
  const char16_t* captions[] = {loadstrW(kStrClose), loadstrW(kStrAbout), nullptr};
  for (;;) {
    int32_t r = MessageBoxEx(nullptr, TextArg::id(kStrHelpTitle), TextArg::id(kStrHelpText),
                             TMsgArg(), TextArg(), kMsgYes | kMsgNo, TListStr::array(captions));
    if (r != cmNo || AfxAppToQuit()) break;
    AfxSendCommand(kCmAboutNoOwner, 0);
  }
  g_msgopen = false;
}

// A message with a path (a page or the help folder) in its read-only line.
void nameInstead(uint16_t text, const std::string& path) {
  std::u16string p16(path.size() + 1, u'\0');
  p16.resize(size_t(std::max(0, utf8_to_wc(path.c_str(), p16.data(), -1, int(path.size())))));
  _MessageBox(nullptr, TextArg::id(text), TMsgArg(p16.c_str()), kMsgOk | kMsgValueLine | 4);
}

// The opener: the desktop's (xdg-open), or the program "shellopen=" names; root always gets
// the desktop's, run as the invoking user.
std::string opener() {
  if (spawn_isroot() || shellopen.empty() || shellopen == "open") return "xdg-open";
  return shellopen;
}

}  // namespace

void _HelpResetForTest() {
  g_helpshown = false;
  g_msgopen = false;
}

bool HelpPageOf(uint32_t context, const char*& page) {
  page = nullptr;
  if (context == kContextAbout) return false;
  for (const THelpRange& r : kPages)
    if (context >= r.first && context <= r.last) {
      page = r.page;
      break;
    }
  return true;
}

std::string HelpResolveFolder(const std::string& res, const std::u16string& rel) {
  if (res.empty() || rel.empty() || rel[0] == u'/' || rel[0] == u'\\') return {};
  for (char16_t c : rel)
    if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'%') return {};
  // No ".." component, whatever the separators around it.
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find(u'/', start);
    if (end == std::u16string::npos) end = rel.size();
    if (rel.compare(start, end - start, u"..") == 0) return {};
    start = end + 1;
  }
  std::string base = res;
  if (base.back() != '/') base += '/';
  const std::string root = realPath(base + kHelpDir);
  const std::string folder = realPath(base + toUtf8(rel));
  if (root.empty() || folder.empty() || !isDir(folder)) return {};
  if (folder != root && folder.compare(0, root.size() + 1, root + "/") != 0) return {};
  return folder;
}

std::string HelpFolder() {
  const std::string res = resourcesFolder();
  std::string folder = HelpResolveFolder(res, loadlangstrW(GetCurLangId(), kStrHelpFolder));
  if (folder.empty() && GetCurLangId() != 0)
    folder = HelpResolveFolder(res, loadlangstrW(0, kStrHelpFolder));
  return folder;
}

void _Help(uint32_t context) {
  if (g_msgopen) return;
  const char* page = nullptr;
  if (!HelpPageOf(context, page)) return;
  const std::string folder = HelpFolder();
  if (!folder.empty()) {
    std::string file = page ? page : kContents;
    file.resize(file.find('#') == std::string::npos ? file.size() : file.find('#'));
    const std::string path = folder + "/" + file;
    TSpawnRequest req;
    req.argv = {opener(), path};
    req.asuser = true;
    const int r = spawn_run(req);
    if (r == kSpawnRefusedRoot) {
      // Root acting for nobody known: no browser is started; the page is named instead.
      nameInstead(kStrHelpAsRoot, path);
      return;
    }
    if (r == kSpawnNotStarted) {
      // The pages are there but nothing opens them (no xdg-open): say so and where they are,
      // rather than that they are missing.
      nameInstead(kStrNoBrowser, folder);
      return;
    }
    if (g_helpshown) return;
    g_helpshown = true;
  }
  helpMessage();
}

}  // namespace vorn
