// The "$Bad" services the output tests do not exercise: no "$Bad" place, nothing moved, new
// directories left as made. FIXME: drop this file once the engine's own "$Bad" routines are in
// the library (the linker will then report these twice).
#include "volumes/recoctx.h"

namespace vorn {

bool RecoverCreateBadPath(recoctx&) { return true; }
bool RecoverGetBadPath(recoctx&, bool, char16_t*, int32_t) { return false; }
bool MoveFileToBad(recoctx&, const char16_t*) { return false; }
void ondircreate(const char16_t*) {}

}  // namespace vorn
