// The command line and the keys of the configuration file: each key sets one configuration
// variable of the subsystem that reads it, or a field of mainparams.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// The process's command line, then every line of the configuration file.
void InitParams();
// The same with the given arguments (the program's name not among them).
void InitParamsArgs(const std::vector<std::u16string>& args);

// The "-ini" switch: "-ini<path>" or "/ini<path>", the path optionally quoted; the first one
// wins; an empty path reads and writes no file at all.
void ini_cmdline(const std::vector<std::u16string>& args);
// Offers every logical line of a configuration text to the keys.
void ini_readtext(const std::string& text);
// One logical line: true when a key took it (whether or not its value was usable).
bool ini_setline(const char* line);

}  // namespace vorn
