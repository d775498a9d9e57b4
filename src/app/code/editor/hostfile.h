// Host files the user names for the editor's block commands (a file pasted into the journal, a
// text export). A name may point at anything: a FIFO, a terminal or a device node would hang
// the user-interface thread or be read without end. Both opens refuse every kind of file but a
// regular one, without blocking on the way.
#pragma once

#include <cstdint>

namespace vorn {

// Opens the file for reading; -1 when it cannot be opened or is not a regular file.
int32_t hostfile_openread(const char16_t* path);
// Creates or truncates the file for writing (a symbolic link is not followed); -1 when it
// cannot be created or is not a regular file. A file created while running as root belongs to
// the invoking user.
int32_t hostfile_create(const char16_t* path);

}  // namespace vorn
