// Starting a file search from a panel: the search parameters prepared for the panel, the
// parameters dialog, the start directory and the panel that receives the results.
#include "volumes/rcvmatch.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/tvolservman.h"
#include "volumes/volhost.h"

namespace vorn {

// Starts a file search from a panel. StartSearchFiles has PrepareToSearchFiles fit the shared
// panelparams to the tree and panel, shows the dialog through OnSearchFilesParams, which fills in
// a missing manager, then resolves the start directory and runs the search in the background
// object or in a search panel. The parameters persist between searches, so preparation must come
// before the dialog to drop choices that no longer apply.
bool TVolServManager::OnSearchFilesParams(TWindow* owner, rcvparams& params) {
  if (!params.manager) params.manager = this;
  return rhost().searchparamsdlg(owner, TextArg::id(kSearchFilesTitle), params);
}

bool TVolServManager::PrepareToSearchFiles(tfilepanelmodel* panel) {
  rcvparams& p = panelparams;
  uint32_t rootstatus = 0;
  {
    treelock lock(this);
    if (validdir(kDirRoot)) rootstatus = dparams[size_t(kDirRoot)].status;
  }
  if (!(rootstatus & (kDirHasFound | kDirHasFoundRemoved))) {
    // Without found files in the tree the found options are withdrawn from both the selection and
    // the offer, so an old choice cannot linger.
    p.rmask &= ~(kRmFound | kRmFoundRemoved);
    p.rmaskavail &= ~(kRmFound | kRmFoundRemoved);
  } else {
    p.rmaskavail |= kRmFound;
    if (p.rmaskavail & kRmRemoved) p.rmaskavail |= kRmFoundRemoved;
  }
  if (validdir(kDirRaw) && DirHasChildren(kDirRaw) > 0)
    p.rmaskavail |= kRmRawAll;
  else
    p.rmaskavail &= ~kRmRawAll;
  if (IsBoFCheckAvail()) p.rmaskavail |= kRmCheckBeginnings;
  // Done before the sources are determined, because that call depends on whether marked-only is
  // still set.
  if (GetDirMarked(kDirRoot) == kMarkNone) p.rmask &= ~kRmMarkedOnly;
  tfilepanelmodel* listpanel = nullptr;
  bool subdirs = false;
  p.sourceavail = GetStartFromMask(panel, listpanel, (p.rmask & kRmMarkedOnly) != 0, true, subdirs);
  // The source number is a bit position: source 2 needs bit 4 in sourceavail, otherwise the
  // overall source is used.
  if (!(p.sourceavail & (1u << p.source))) p.source = kSrcOverall;
  p.listpanel = listpanel;
  p.withsubdirs = 1;
  p.recoverymode = 0;
  p.manager = this;
  p.srcpanel = panel;
  p.onskip = nullptr;
  if (!p.namemask && p.maskbuf[0]) p.namemask = p.maskbuf;
  return true;
}

bool TVolServManager::StartSearchFiles(TWindow* parent, tfilepanelmodel* panel) {
  volhost& host = vhost();
  // One search per manager: a running one is brought forward or shown as its completion dialog
  // instead of starting another.
  if (search.active) {
    if (!host.activateothersearchpanel(*this)) search.SearchComplete(parent, true);
    return false;
  }
  tfilepanelmodel* target = host.searchtargetpanel(*this, panel);
  if (target) rhost().activatepanel(target);
  PrepareToSearchFiles(target);
  if (!OnSearchFilesParams(parent, panelparams)) return false;
  // The walk applies marked-only itself: the start is the source's directory, not its first
  // marked item.
  FId id;
  int32_t dir;
  bool single, subdirs;
  dirparamsblock* dirparams;
  if (!GetFileFIdByStart(panelparams.srcpanel, panelparams.listpanel, panelparams.source, false, id,
                         dir, single, subdirs, dirparams) ||
      !id.isdir() || !validdir(id.dir))
    return false;
  resettimetoupdate(redrawtimer);
  if (!panelparams.listonpanel) {
    // Results without a panel go through the manager's own search object. Otherwise an open search
    // panel is reused if it agrees to close its search, or a new one is made.
    panelparams.srcpanel = nullptr;
    search.StartSearchFiles(id.dir, &panelparams);
  } else {
    tfilepanelmodel* sp = target;
    if (sp && sp->search) {
      if (!sp->QueryCloseSearch()) return false;
    } else {
      sp = host.makesearchpanel(*this, sp);
    }
    if (!sp) return false;
    panelparams.srcpanel = sp;
    rhost().activatepanel(sp);
    sp->StartSearchFiles(id.dir, &panelparams);
  }
  SetDirsChanged(kDirRoot, 0, true, true, true);
  markschanged = 1;
  return true;
}

}  // namespace vorn
