// The size calculation of a recovery and the engine side of the recovery dialog: the dialog
// (volumes_ui) runs a calculation on its present state through CalcFiles and shows the totals.
#pragma once

#include <cstdint>

#include "volumes/recoctx.h"

namespace vorn {

class TWindow;

// The recovery dialog's results besides OK.
constexpr int32_t kCmdSectorList = 1032;

// One size calculation on the context; dialogstate (may be nil) stands in for the context's
// parameters while it runs, so that it counts what the dialog shows. The totals are known
// afterwards when it ran to its end without a break.
void CalcFiles(TWindow* owner, recoctx& ctx, bool withlist, rcvparams* dialogstate);
// The calculation proper and its summary box.
void CalcFilesSys(TWindow* owner, recoctx& ctx);
int32_t CalcFiles_threadfunc(intptr_t ctx);
// The summary box of a calculation: style 1 warning, 4 information; firstline 0 for none.
void ShowCalc(TWindow* owner, recoctx& ctx, int32_t style, uint16_t firstline);
// A start item that is a file makes the totals that one file.
void recocalc_onefile(recoctx& ctx, const rcvparams& params);

}  // namespace vorn
