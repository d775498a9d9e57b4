// The notification hook of the device layer.
#include "devices/devnotify.h"

#include <atomic>

namespace vorn {
namespace {
std::atomic<TDevNotifyHook> g_hook{nullptr};
}

void SetDevNotifyHook(TDevNotifyHook hook) { g_hook.store(hook); }

void dev_notify(int32_t command, intptr_t param) {
  if (TDevNotifyHook h = g_hook.load()) h(command, param);
}

}  // namespace vorn
