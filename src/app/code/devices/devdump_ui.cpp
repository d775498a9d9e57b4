// Starting a dump to files: the folder chooser in front of the dump engine.
#include "devices/devdump_ui.h"

#include <string>

#include "foundation/srcstr.h"
#include "uwforms/tstddlg_file.h"

namespace vorn {
namespace {

constexpr uint16_t kStrSelectHint = 1320;  // "To select press Ctrl+Enter or OK"

}  // namespace

bool createdumpraid_init(TUIEventTarget* owner, TextArg title, createdumpraid_ctx& ctx,
                         const char16_t* folder, device* dev, bool singlefile, bool callbackmode,
                         bool uncached, bool keepdev, createdumpraid_callback callback,
                         void* context) {
  std::u16string chosen;
  if (!folder || !*folder) {
    std::u16string buffer(size_t(kFileDialogDefaultSize) + 1, u'\0');
    if (!BrowseFolders(owner, buffer.data(), 0, title, loadstrW(kStrSelectHint), 0)) return false;
    chosen = buffer.c_str();
    if (chosen.empty()) return false;
    folder = chosen.c_str();
  }
  return createdumpraid_init(ctx, folder, dev, singlefile, callbackmode, uncached, keepdev,
                             callback, context);
}

}  // namespace vorn
