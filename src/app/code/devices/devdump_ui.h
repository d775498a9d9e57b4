// Starting a dump to files with the folder asked of the user when the caller names none.
#pragma once

#include "devices/devdump.h"
#include "foundation/sysfunc.h"

namespace vorn {

class TUIEventTarget;

// createdumpraid_init with the folder chooser: without a folder (nil or empty) the user picks
// one in the folder panel titled title, with the hint "To select press Ctrl+Enter or OK";
// cancelling gives false and starts nothing.
bool createdumpraid_init(TUIEventTarget* owner, TextArg title, createdumpraid_ctx& ctx,
                         const char16_t* folder, device* dev, bool singlefile, bool callbackmode,
                         bool uncached, bool keepdev, createdumpraid_callback callback,
                         void* context);

}  // namespace vorn
