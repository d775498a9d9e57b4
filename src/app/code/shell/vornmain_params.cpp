// The shell's state record and its own configuration variables.
#include "shell/vornmain_params.h"

namespace vorn {

std::unique_ptr<TMainParams> mainparams;

std::string shellopen = "open";
uint8_t breakhook = 0, breakhookimm = 0;
uint16_t ckeventtick = 1;

void vorn_data_init() { mainparams = std::make_unique<TMainParams>(); }

void vorn_data_done() { mainparams.reset(); }

}  // namespace vorn
