// The recovery dialog.
#include "volumes/recodlg_ui.h"

#include <memory>

#include "devices/devioparams_ui.h"
#include "foundation/dlgstr.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_queue.h"
#include "volumes/recocalc.h"
#include "volumes/recoui_ui.h"
#include "volumes/tvoldrman.h"

namespace vorn {
namespace {

// Puts the recovery-specific commands on top of the recovery-parameters dialog and keeps its
// source label and size button in step with the choice. The run function turns the context's
// parameters into a dialog record, shows the dialog modally and writes the record back for only
// two of its results. While the dialog is open, the commands work on params and on the context,
// whose totals supply the size button's caption. Those totals belong to one source, so a change of
// source clears them before the label and caption are rebuilt.
constexpr uint16_t kStrRecover = 1721, kStrVolume = 1722, kStrDirectory = 1723,
                   kStrMarkedOnlySuffix = 1724, kStrAllMarkedFrom = 1725, kStrPanelFiles = 1726,
                   kStrFile = 1727, kStrAllFrom = 1728, kStrSize = 1716;
constexpr uint16_t kStrSkipCheck = 1695;
constexpr uint32_t kModAccel = 0x4000;
constexpr uint32_t kMsgQuestionYesNo = 0x3 | 0x100 | 0x200;
constexpr int32_t kIdYes = 6;
constexpr int kLabelMax = 255, kSizeCaptionMax = 8;
constexpr int32_t kFullyMarked = 1;

}  // namespace

TRecoveryParamsDlgEx::TRecoveryParamsDlgEx(recoctx* context)
    : TRecoveryParamsDlg(TextArg::id(kStrRecover), true), ctx(context) {
  AddAccelKey(kModAccel, 'S', kCmdRcvSkipCheck);
}

void TRecoveryParamsDlgEx::OnInitDialog(void* record) {
  TRecoveryParamsDlg::OnInitDialog(record);
  // A skip lasts for one showing at most: each time the dialog opens, the destination check is in
  // force again.
  if (params) params->skipdestcheck = 0;
  UpdateSizeInfoStr(nullptr);
}

void TRecoveryParamsDlgEx::calcfiles(bool withlist) {
  if (!ctx) return;
  // The calculation counts what the dialog shows now, in a record of its own.
  auto state = std::make_unique<rcvparams>();
  if (params) rcvparams_copy(*state, *params);
  // If the fields cannot be read, nothing is calculated and the label and caption stay as they
  // were.
  if (!GetRParams(*state, false)) return;
  CalcFiles(this, *ctx, withlist, state.get());
  UpdateSizeInfoStr(state.get());
}

int32_t TRecoveryParamsDlgEx::OnCommand(int32_t id, intptr_t info) {
  // The base class sees each command first, even those handled below. Its result is passed on only
  // for text changes and for commands not listed here.
  const int32_t base = TRecoveryParamsDlg::OnCommand(id, info);
  switch (id) {
    case cmTextChanged:
      // Editing the destination revokes a skip of its check.
      if (params && destination && info == reinterpret_cast<intptr_t>(destination))
        params->skipdestcheck = 0;
      return base;
    case kCmdRcvSize:
      calcfiles(false);
      return 1;
    case kCmdRcvFileList:
      calcfiles(true);
      return 1;
    case kCmdRcvSkipCheck:
      // The question comes only while the check is still in force, and any answer but Yes leaves
      // it so.
      if (params && !params->skipdestcheck &&
          _MessageBox(this, TextArg::id(kStrSkipCheck), TMsgArg(), kMsgQuestionYesNo) == kIdYes)
        params->skipdestcheck = 1;
      return 1;
    case kCmdRcvIoParams:
      if (params && params->manager) dev_ioparamsdlg(this, params->manager->dev);
      return 1;
    case kCmdRcvEvents:
      if (ctx && ctx->events) SetRecoveryEventHandler(this, *ctx->events);
      return 1;
    case kCmdRcvSectorList:
      // Calling TDialog directly bypasses the override below, so this exit needs neither
      // startready nor a successful GetRParams.
      TDialog::EndModal(kCmdRcvSectorList);
      return 1;
    default:
      return base;
  }
}

void TRecoveryParamsDlgEx::OnSourceChanged() {
  if (ctx) ctx->totals = recototals{};
  UpdateSizeInfoStr(nullptr);
}

void TRecoveryParamsDlgEx::EndModal(int32_t result) {
  // These results close the dialog at once, so incomplete or invalid fields cannot hold up a
  // cancel.
  if (result == 0 || result == cmCancel || result == -1) {
    TDialog::EndModal(result);
    return;
  }
  // Returning without calling the base class keeps the dialog open, so the user can correct the
  // fields.
  if (!params || !params->startready || !GetRParams(*params, true)) return;
  TRecoveryParamsDlg::EndModal(result);
}

void TRecoveryParamsDlgEx::UpdateSizeInfoStr(rcvparams* p) {
  if (!p) p = params;
  if (!p) return;
  if (ctx) recocalc_onefile(*ctx, *p);
  std::u16string label;
  auto add = [&](uint16_t id) { label += DlgTextW(TextArg::id(id)); };
  const bool markedonly = p->rmask & kRmMarkedOnly;
  // The start item is tested first: a single file gets the file label whatever the source is.
  if (!p->startfid.isdir()) {
    add(kStrFile);
  } else if (p->source == kSrcPanelFiles) {
    add(kStrPanelFiles);
    if (markedonly) add(kStrMarkedOnlySuffix);
  } else if (p->source == kSrcFocused) {
    add(p->startrec.flags & kFxRoot ? kStrVolume : kStrDirectory);
    // A focused directory that is itself fully marked gets no suffix. Without a manager its
    // marking cannot be looked up, and the suffix stays.
    if (markedonly && !(p->manager && p->manager->GetFileMarkedByFId(p->startfid) == kFullyMarked))
      add(kStrMarkedOnlySuffix);
  } else {
    add(markedonly ? kStrAllMarkedFrom : kStrAllFrom);
  }
  if (label.size() > size_t(kLabelMax)) label.resize(kLabelMax);
  if (sourcelabel) setstatictextW(reinterpret_cast<TView*>(sourcelabel), TextArg(label.c_str()));
  if (!sizebutton) return;
  if (ctx && ctx->totals.known) {
    char16_t caption[32] = {};
    const FmtArgs a = FmtArgs().I(ctx->totals.volume);
    FormatStrW(caption, u"%IV", &a, 31);
    // The caption is cut to eight characters; a formatted size of ten would lose its last two.
    caption[kSizeCaptionMax] = 0;
    SetButtonTextW(sizebutton, TextArg(caption));
  } else {
    SetButtonTextW(sizebutton, TextArg::id(kStrSize));
  }
}

int32_t RecoveryParamsDlgExRun(TWindow* owner, recoctx& ctx, char16_t* destdir) {
  // Without parameters the caller gets the same result as for a cancelled dialog.
  if (!ctx.params) return cmCancel;
  rcvparams& p = *ctx.params;
  rcvdlgparams data;
  rcvparams_to_dlgparams(p, destdir, data);
  TRecoveryParamsDlgEx dlg(&ctx);
  const int32_t result = ExecuteDialog(owner, &dlg, &data);
  // The sector list result also stores the choice, although that exit skipped the checks made for
  // OK.
  if (result == cmOK || result == kCmdRcvSectorList) rcvdlgparams_to_params(data, p, true);
  return result;
}

int32_t trecoui::recoverydlg(TWindow* owner, recoctx& ctx, char16_t* destdir) {
  return RecoveryParamsDlgExRun(owner, ctx, destdir);
}

}  // namespace vorn
