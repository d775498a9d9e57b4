// Matching items against the recovery and search parameters, and preparing a parameters record
// for its dialog: which sources and classes are offered, where the source starts and which
// classes are selected by default. The test of one item is TVolServManager's
// (rcvparams_frecmatchrmask, FileFIdMatch); the panels and the parameters dialog are reached
// through the installable host below, so that all of this runs without a window.
#pragma once

#include <cstdint>

#include "volumes/rcvparams.h"
#include "volumes/tvolservman.h"

namespace vorn {

class tfilepanel;
class TWindow;

// The check-result bits of rmask that a file's classes select for one check result; the result
// group is added to flagsex (0x10000 confirmed, 0x20000 not found, 0x30000 undecided).
uint32_t fflags2rflags(uint32_t& flagsex, uint8_t result);

// True when the start item is a directory and the source is not the panel's files.
bool recov_isforsubdirectories(const rcvparams& params);
// Resolves the start item (startfid, startdirparams, startrec); single and subdirs as
// GetFileFIdByStart gives them.
bool RParamsPrepareData(rcvparams& params, int32_t& dir, bool& single, bool& subdirs);
// Options: bit 0 marked only, bit 1 the filters (offered only for a directory start).
void RParamsPrepare(rcvparams& params, uint32_t& options, uint32_t& available);
// The available and the default classes of the start item.
void RParamsUpdateRMask(rcvparams& params);

// ForPanelItems visitors; true to go on.
struct panelfilectx {
  tfilepanelmodel* panel = nullptr;
  bool markedonly = false;
  bool found = false;
};
bool panelitem_isfiletoprocess(FId id, panelfilectx& ctx);
bool vol_updaterflags_onfilefrec(FId id, rcvparams& params);

// The onskip procedure of a recovery: unmarks (unmarkexcluded) and counts the rejected item.
void recovery_onskipfile(rcvparams* params, FId id, bool failed, bool resolved);

// How the recovery level reaches the panels and dialogs. The volume services' window library
// installs the real host; the default has no panels, reads the device's EFS setting and cancels
// dialogs.
class rcvhost {
 public:
  virtual ~rcvhost() = default;
  // The model of a panel window (nil for none).
  virtual tfilepanelmodel* panelmodel(tfilepanel* panel);
  // The manager's current list panel (the given one when it is a list or search panel).
  virtual tfilepanelmodel* getcurlistpanel(TVolServManager& manager, tfilepanelmodel* panel);
  // The tree panel or a list panel of the manager, made when missing.
  virtual tfilepanelmodel* getfilepanel(TVolServManager& manager, bool tree);
  virtual void activatepanel(tfilepanelmodel* panel);
  // The device's setting for encrypted NTFS files.
  virtual uint8_t efsmode(device* dev);
  // The file-search parameters dialog on the manager's parameters; true when confirmed.
  virtual bool searchparamsdlg(TWindow* owner, TextArg title, rcvparams& params);
};

rcvhost& rhost();
// Installs a host (nil: the default); returns the previous one.
rcvhost* rcvhost_install(rcvhost* host);

}  // namespace vorn
