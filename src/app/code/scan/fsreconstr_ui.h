// The reconstruction dialog's custom mode on screen: the check-up bar with "--" and "++" in place
// of the dialog's bar item, the options they switch, and the dialog's popup hints. The volume
// layer's dialog calls the handler for each of its events (installed by the application).
#pragma once

#include <cstdint>

namespace vorn {

class TDialog;
struct TQueueEvent;
struct reconstrdlgrec;
struct reconstr_checks;
class TGradientFill;

// The reconstruction dialog's event handler.
void fs_reconstr_request_handler(TDialog* dialog, TQueueEvent& event, reconstrdlgrec& rec);
// The bar's stops from the percentages: second, third, first (each band up to its stop).
void fs_reconstr_setbar(TGradientFill& bar, const reconstr_checks& checks);
// The dialog's popup hints (an option: its index, -1 not offered).
void volman_setreconstrhints(TDialog* dialog, reconstrdlgrec& rec, int32_t pure, int32_t def,
                             int32_t full);

}  // namespace vorn
