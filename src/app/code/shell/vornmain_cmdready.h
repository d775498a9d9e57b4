// The commands whose handlers exist: the menu and toolbar states disable all others.
#pragma once

#include <cstdint>

namespace vorn {

// True when choosing the command does something today.
bool app_commandready(int32_t command);

// For tests of the state rules that later commands follow: every command counts as ready.
void _SetAllCommandsReadyForTest(bool all);

}  // namespace vorn
