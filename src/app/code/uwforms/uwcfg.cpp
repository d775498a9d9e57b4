// The framework's remaining configuration variables and their defaults.
#include "uwforms/uwcfg.h"

namespace vorn {

THintSettings hints;

uint8_t smallicons = 0;
uint8_t toolbarmenuitem = 0;
uint8_t fsscan2_10 = 0;
uint8_t master = 0;
uint8_t mainwndsplit = 3;

std::u16string editorfont = u"Courier New";
int32_t editorfontsize = 0;
uint8_t editorfontbold = 0;

}  // namespace vorn
