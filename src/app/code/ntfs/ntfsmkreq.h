// The request before an NTFS tree is rebuilt: which kind of reconstruction (continue, pure,
// default with the fragments a device scan found, custom, or a full scan first), the classes
// of found blocks to include ("less" and "more" results with their hint percentages), the
// custom parameters, and the choice of MFT fragments that the scan reads, kept free of the
// fragments the volume's own $MFT covers.
//
// The dialogs are reached through `ntfs_mkrequest_ui`, installed by the dialog library; the
// device scan's and the NTFS search's fragment services through `ntfs_fragservices`. Without
// either, the request answers as a user who cancels and a device without scan results.
#pragma once

#include <cstdint>
#include <vector>

#include "ntfs/ntfsmktree.h"
#include "ntfssearch/mftsecruns.h"
#include "volumes/tvolservman.h"
#include "volumes/volscan.h"

namespace vorn {

class TUIObjectCtrl;
class tntfs_volume;

// Choices of the request, in list order.
constexpr int32_t kReqContinue = 0, kReqPure = 1, kReqDefault = 2, kReqCustom = 3,
                  kReqFullScan = 4, kReqChoices = 5;
// Bits of the choices word.
constexpr uint32_t kReqCanContinue = 0x1, kReqHasMft = 0x2, kReqFoundBlocks = 0x4,
                   kReqFragsChosen = 0x8, kReqAlways = 0x10;
// The custom check boxes.
constexpr uint32_t kCbNoMerge = 0x1, kCbIndx = 0x2, kCbAllIndx = 0x4, kCbShifted = 0x8,
                   kCbExtraFound = 0x10, kCbTechRecs = 0x20;
constexpr uint32_t kCbEnabledBase = 0x27, kCbEnabledShort = 0x18;
// Found-block correspondence classes a reconstruction may include.
constexpr uint32_t kClsAll = 0x23E;
constexpr uint32_t kClsDefault = 0x22C;
// Events of `ntfs_maketree_request_onselect`: the choice list changed, "less", "more".
constexpr int32_t kReqEvChoice = 0, kReqEvLess = 5, kReqEvMore = 6;
// Answers of the request dialog besides OK (1): the custom button, the button of choice n.
constexpr int32_t kReqAnsCustom = 7, kReqAnsChoiceBase = 1024;
// Command and texts of the request.
constexpr int32_t kCmReconstructRequest = 4759;
constexpr uint16_t kStrReqTitle = 2143;
constexpr uint16_t kStrReqChoice[kReqChoices] = {2170, 2171, 2172, 2176, 2175};
constexpr uint16_t kStrReqFullScanDone = 2178, kStrReqFullScanContinue = 3452;
constexpr uint16_t kStrReqLess = 2173, kStrReqMore = 2174;

// The request record: lives while the request is shown.
struct ntfs_mkrequest {
  uint32_t choices = kReqAlways;
  int32_t choice = kReqPure;
  int32_t pct[3] = {};
  uint8_t classesinuse = 0;
  uint8_t differs = 0;
  uint32_t classes = 0;
  ntfs_mktree* t = nullptr;
  uint32_t cbenabled = kCbEnabledBase;
  uint32_t checkboxes = 0;
  int32_t cbgroup = 0;
  uint16_t fullscantext = 2175;  // the fifth choice's text
  uint8_t fromsearch = 0;        // the volume comes from the NTFS search
};

// The selection-mode list of the custom page: item 0 "exclude deleted", 1 "deleted only",
// 2 "include deleted", each paired with the mode its text names.
int32_t ntfs_selmode_toitem(int32_t selmode);
int32_t ntfs_selmode_fromitem(int32_t item);

// Check boxes from the parameters and back.
uint32_t ntfs_mkreq_checkboxes(const ntfs_volscanparams& p);
void ntfs_mkreq_applycheckboxes(ntfs_volscanparams& p, uint32_t cb);

// "Less", "more", pure and default: the choice and the class selection. The classes the found
// blocks offer (0: every class) are t->params.offeredclasses.
// kReqEvChoice: the list's new choice is `choice`.
void ntfs_maketree_request_onselect(ntfs_mkrequest& r, int32_t event, int32_t choice = -1);
// The choices word's custom bit, the default classes, the hint flags and the percentages.
void ntfs_maketree_request_prepare(ntfs_mkrequest& r);

// What the request shows and what the user answers: the dialog fills the request and the
// custom values of the parameters. Returns the choice, -1 when cancelled; accepted is set when
// the dialog was closed by OK.
class ntfs_mkrequest_ui {
 public:
  virtual ~ntfs_mkrequest_ui() = default;
  virtual int32_t MFTRequestEx(TUIObjectCtrl* owner, int32_t command, uint16_t title,
                               uint32_t liststyle, const uint16_t* texts, int32_t count,
                               ntfs_mkrequest& r, bool& accepted);
};
ntfs_mkrequest_ui& mkrequestui();
ntfs_mkrequest_ui* mkrequestui_install(ntfs_mkrequest_ui* ui);

// The fragment services of the device scan and the NTFS search. The defaults: no scan list, the
// fragment dialogs cancelled, the selection left as it is.
class ntfs_fragservices {
 public:
  virtual ~ntfs_fragservices() = default;
  // The fragments a scan found on the device (the module's, else the NTFS search's), or nil.
  virtual mftsecruns* scanfrags(device* dev, tdevscan_module* module);
  // The "MFT Fragments" dialog; true when closed with OK.
  virtual bool execMftsecrunsDialog(TUIObjectCtrl* owner, tntvolumemanager* m, mftsecruns& list,
                                    bool resetfilter, bool listempty);
  // Recomputes the fragments' selection for the volume; true when it changed.
  virtual bool ntfssync_disableselmftruns(tntvolumemanager* m, mftsecruns& list, uint32_t flags,
                                          bool resetfilter);
  // Refills the found-blocks record for the volume; wanted and offered receive the classes of
  // the selected and of all found blocks.
  virtual void getdeffsblocks(tntvolumemanager* m, tdevscan_module* module, fsblocksrec& rec,
                              uint32_t classes, uint32_t& wanted, uint32_t& offered);
  // Carries the found-block selection into the fragments; true when it changed.
  virtual bool mftruns_applyfsblockselection(mftsecruns& list, tdevscan_module* module,
                                             const fsblocksrec& rec);
  virtual void mftruns_tofsblockselection(const mftsecruns& list, fsblocksrec& rec);
  // The device scan's "Volume FS Fragments" dialog over the found blocks: 1 accepted, 1126 MFT
  // fragments wanted instead, anything else refused.
  virtual int32_t volfsblocksdlg(TUIObjectCtrl* owner, fsblocksrec& rec);
};
ntfs_fragservices& fragservices();
ntfs_fragservices* fragservices_install(ntfs_fragservices* s);

// ---- The fragment list of a reconstruction ----
// The request's state kept between requests: whether the manager's found-blocks record
// (`fsblocks`) holds this volume's request, and the chosen fragment list (the manager's own, or
// the scan's). The selected fragments go to ntfs_mktree::frags.selected.
struct ntfs_mkfrags {
  bool havefsblk = false;      // the found-blocks request is set up
  mftsecruns* list = nullptr;  // the chosen list, nil none
};
// The request state of a reconstruction, created on first use.
ntfs_mkfrags& ntfs_mktree_frags(ntfs_mktree& t);

bool mftsecruns_hasany(const mftsecruns* list);
// Saves and restores the fragments' selected flags, one bit per fragment.
void getcurrbitmask(std::vector<uint8_t>& mask, const mftsecruns& list);
void applybitmask(const std::vector<uint8_t>& mask, mftsecruns& list);
// Drops from the selected list the fragments that the $MFT's new data (VCNs firstvcn to
// endvcn) covers, and the invalid entries.
void volmftruns_removemftdataruns(tntfs_volume& vol, const mftsecruns* list,
                                  std::vector<int32_t>& sel, int64_t firstvcn, int64_t endvcn);

// Whether fragments or short runs exist for the volume, with the partition's scan range.
bool ntfsvol_isfoundfsblocksavail(ntfs_mktree& t, bool& fragsapply,
                                  bool& rangecompleted, bool& rangescanning, bool& wholedevice,
                                  int64_t& start, int64_t& end);
// Chooses the fragment list of the volume, through the fragment dialogs when asked; true when a
// dialog was accepted (or, without asking, when the list is ready).
bool volume_get_mftruns(TUIObjectCtrl* owner, ntfs_mktree& t, bool ask,
                        bool resetfilter, const uint32_t* listflags);
// Rebuilds the selected-fragment list.
void volume_update_mftsortruns(ntfs_mktree& t);

// What the generic reconstruction dialog of the manager needs (the NTFS manager's
// InitReconstructParams): the scan module and its fragments only when they hold any.
void ntfs_initreconstructparams(ntfs_mktree& t, reconstrparams& params);

// The whole request. True when the reconstruction is to run with t.params (and f's lists);
// false when cancelled or a full scan was posted instead. automatic: take pure or default
// without asking.
bool ntfs_maketree_request(TUIObjectCtrl* owner, ntfs_mktree& t, bool automatic);

}  // namespace vorn
