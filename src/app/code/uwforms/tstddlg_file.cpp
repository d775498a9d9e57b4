// File and folder dialogs: the request handed to the panel and the buffer filled from the
// choice. The panel itself is the runner's (the toolkit's, or a test's).
#include "uwforms/tstddlg_file.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "foundation/_utf8.h"
#include "foundation/dlgstr.h"
#include "foundation/procspawn.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"
#include "uwforms/twindows.h"

namespace vorn {

namespace {

TFileDialogRunner* g_runner = nullptr;

TFileDialogRunner* runner() { return g_runner ? g_runner : HostFileDialogRunner(); }

// The folder of the last choice made in a file or folder panel during this run (UI thread
// only); a dialog without a proposed folder starts there while it still exists.
std::u16string g_lastfolder;

// Index of the name part: after a drive prefix "x:" and after the last '/' or '\'.
size_t nameStart(std::u16string_view p) {
  size_t start = p.size() >= 2 && p[1] == u':' ? 2 : 0;
  for (size_t i = start; i < p.size(); ++i)
    if (p[i] == u'/' || p[i] == u'\\') start = i + 1;
  return start;
}

std::u16string textOr(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// Lowers the modal depth and gives an owner disabled for the panel back its state, also when
// the panel run throws.
class OwnerScope {
 public:
  explicit OwnerScope(TUIEventTarget* owner) {
    parentform_ = _AfxGetWinHandleToParent(owner, disabled_);
    AfxStartModalLoop(true);
  }
  ~OwnerScope() {
    AfxStartModalLoop(false);
    if (disabled_) {
      disabled_->Enable(true);
      if (auto* w = dynamic_cast<TUIObjectCtrl*>(disabled_)) w->UpdateUIPopupParent();
    }
  }
  OwnerScope(const OwnerScope&) = delete;
  OwnerScope& operator=(const OwnerScope&) = delete;
  void* parentform() const { return parentform_; }

 private:
  TUIEventTarget* disabled_ = nullptr;
  void* parentform_ = nullptr;
};

}  // namespace

void SetFileDialogRunner(TFileDialogRunner* r) { g_runner = r; }

std::u16string FileDialogFilterText(const TListStr& list, int count, uint32_t options) {
  int n = dlgliststrcount(list, count);
  // An empty list (or one empty item) is no filter: only the catch-all below, never "()".
  if (n == 1) {
    uint8_t isw = 0;
    if (textOr(_dlgliststrW(list, 0, &isw)).empty()) n = 0;
  }
  std::u16string f;
  for (int i = 0; i < n; ++i) {
    uint8_t isw = 0;
    if (i > 0) f += u'|';
    f += textOr(_dlgliststrW(list, i, &isw));
  }
  if (n % 2 == 1) {
    uint8_t isw = 0;
    f += u'|';
    f += textOr(_dlgliststrW(list, n - 1, &isw));
  }
  if (!(options & fdNoCatchAll)) {
    if (!f.empty()) f += u'|';
    // The built-in name until a language table names it.
    const char16_t* any = loadstrW(kStrAnyFile);
    f += any && *any ? any : u"Any File";
    f += u" (*)|*";
  }
  return f;
}

void SplitProposedPath(const char16_t* path, std::u16string& folder, std::u16string& name) {
  std::u16string_view p = path ? std::u16string_view(path) : std::u16string_view();
  size_t start = nameStart(p);
  name = std::u16string(p.substr(start));
  folder.clear();
  if (start >= size_t(kFileDialogDefaultSize)) return;  // too long to be offered
  std::u16string_view dir = p.substr(0, start);
  if (dir.size() >= 2 && dir.back() == u'/' && dir[dir.size() - 2] != u':') dir.remove_suffix(1);
  folder = std::u16string(dir);
}

TFileDialogRequest FileDialogRequest(const char16_t* buffer, const TListStr& filters, int count,
                                     TextArg title, uint32_t options) {
  TFileDialogRequest r;
  r.save = options & fdSave;
  r.readonly = options & fdReadOnly;
  r.overwriteprompt = r.save && !(options & fdNoOverwritePrompt);
  r.filemustexist = !r.save && !(options & fdNoMustExist);
  r.pathmustexist = !(options & fdNoPathMustExist);
  r.showhidden = options & fdShowHidden;
  r.multi = options & fdMultiSelect;
  r.filter = FileDialogFilterText(filters, count, options);
  SplitProposedPath(buffer, r.initialdir, r.filename);
  if (!(options & fdNoDefaultExt) && !r.filter.empty()) {
    size_t dot = r.filename.rfind(u'.');
    if (dot != std::u16string::npos) r.defaultext = r.filename.substr(dot + 1);
  }
  r.title = DlgTextW(title);
  return r;
}

bool FileDialogResult(const std::vector<std::u16string>& chosen, uint32_t options, int size,
                      std::u16string& result) {
  result.clear();
  if (chosen.empty()) return false;
  if (size <= 0) size = kFileDialogDefaultSize;
  if (!(options & fdMultiSelect)) {
    result = chosen[0];
    return result.size() <= size_t(size);
  }
  // Folder, 0, first name (or the first name alone), then each further name and 0, then 0.
  const std::u16string& first = chosen[0];
  size_t start = nameStart(first);
  result = first;
  if (start > 0) result[start - 1] = 0;
  result += char16_t(0);
  for (size_t k = 1; k < chosen.size(); ++k) {
    result += chosen[k].substr(nameStart(chosen[k]));
    result += char16_t(0);
  }
  result += char16_t(0);
  // The whole form, its last zero included, stays within size units.
  return result.size() <= size_t(size);
}

std::u16string FileDialogStartFolder() {
  // Running elevated, HOME is root's: the user vorn acts for starts in their own home.
  uid_t uid;
  gid_t gid;
  if (SpawnInvokingUser(uid, gid)) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir &&
        pw.pw_dir[0]) {
      std::u16string home(size_t(kMaxPathUnits) + 1, u'\0');
      const int n = utf8_to_wc(pw.pw_dir, home.data(), -1, kMaxPathUnits);
      if (n > 0) return home.substr(0, size_t(n));
    }
  }
  std::u16string home(size_t(kMaxPathUnits) + 1, u'\0');
  if (!GetHomeDirectory(home.data())) return {};
  return home.c_str();
}

int32_t FileOpenDialogExecuteFunc(void* parentform, char16_t* buffer, const TListStr& filters, int count,
                                  TextArg title, uint32_t options, int size) {
  if (!buffer) return 0;
  if (size <= 0) size = kFileDialogDefaultSize;
  TFileDialogRequest req = FileDialogRequest(buffer, filters, count, title, options);
  req.parentform = parentform;
  if (req.initialdir.empty())
    req.initialdir = !g_lastfolder.empty() && DirExistW(g_lastfolder.c_str())
                         ? g_lastfolder
                         : FileDialogStartFolder();
  std::vector<std::u16string> chosen;
  TFileDialogRunner* r = runner();
  if (!r || !r->Run(req, chosen) || chosen.empty()) return 0;
  std::u16string result;
  if (!FileDialogResult(chosen, options, size, result)) {
    r->Refuse(textOr(loadstrW(kStrPathTooLong)));
    return 0;
  }
  std::u16string folder, name;
  SplitProposedPath(chosen[0].c_str(), folder, name);
  if (!folder.empty()) g_lastfolder = std::move(folder);
  std::copy(result.begin(), result.end(), buffer);
  buffer[result.size()] = 0;
  return 1;
}

int32_t FileOpenDialogExecuteSync(intptr_t arg) {
  auto* a = reinterpret_cast<const TFileOpenDialogArgs*>(arg);
  if (!a) return 0;
  OwnerScope scope(a->owner);
  return FileOpenDialogExecuteFunc(scope.parentform(), a->buffer, a->filters, a->count, a->title,
                                   a->options, a->size) &
         0x7F;
}

bool FileOpenDialogExecuteEx(TUIEventTarget* owner, char16_t* buffer, const TListStr& filters,
                             int count, TextArg title, uint32_t options, int size) {
  TFileOpenDialogArgs args{owner, buffer, filters, count, title, options, size};
  return callsyncproc(FileOpenDialogExecuteSync, reinterpret_cast<intptr_t>(&args), true) != 0;
}

bool FileOpenDialogExecute(TUIEventTarget* owner, char16_t* buffer, const TListStr& filters,
                           int count, TextArg title, uint32_t options) {
  return FileOpenDialogExecuteEx(owner, buffer, filters, count, title, options, 0);
}

bool FileDialogToString(TUIEventTarget* owner, std::u16string& path, const TListStr& filters,
                        TextArg title, uint32_t options) {
  std::u16string buffer = path;
  buffer.resize(kFileDialogDefaultSize + 1, u'\0');
  if (!FileOpenDialogExecute(owner, buffer.data(), filters, 1, title, options)) return false;
  std::u16string chosen = buffer.c_str();
  if (chosen.empty()) return false;
  path = std::move(chosen);
  return true;
}

bool SelectDirectory(void* parentform, const char16_t* caption, char16_t* buffer, bool,
                     int maxlen) {
  if (!buffer) return false;
  TFileDialogRequest req;
  req.folder = true;
  req.parentform = parentform;
  req.title = textOr(caption);
  req.initialdir = buffer;
  std::vector<std::u16string> chosen;
  TFileDialogRunner* r = runner();
  if (!r || !r->Run(req, chosen) || chosen.empty()) return false;
  if (chosen[0].size() > size_t(maxlen)) {
    r->Refuse(textOr(loadstrW(kStrPathTooLong)));
    return false;
  }
  g_lastfolder = chosen[0];
  std::copy(chosen[0].begin(), chosen[0].end(), buffer);
  buffer[chosen[0].size()] = 0;
  return true;
}

bool BrowseFolders(TUIEventTarget* owner, char16_t* buffer, intptr_t, TextArg title,
                   const char16_t*, uint32_t) {
  if (!IsUIThread()) return false;
  std::u16string caption = DlgTextW(title);
  if (caption.size() > 255) caption.resize(255);
  OwnerScope scope(owner);
  return SelectDirectory(scope.parentform(), caption.c_str(), buffer, true,
                         kFileDialogDefaultSize);
}

}  // namespace vorn
