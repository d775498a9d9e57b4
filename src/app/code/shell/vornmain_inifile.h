// The configuration file on disk: finding it, reading it whole, and replacing it whole.
//
// The path is fixed by the first use: "-ini" (set by the command line), else the program's
// path with ".ini" for its extension when that file exists, else "vorn.ini" in the user's
// application-support folder. Nothing is taken from the current directory. A missing file
// reads as the read-only default "vorn.ini" of the resources folder. Running as root, a file
// that every user may write is refused with a message and the file is left alone.
//
// Writes never go over the old file: the text goes to a temporary file in the same folder,
// which is synced and renamed over it, keeping its mode and owner (a new file: the umask's
// mode, owned by the invoking user when running as root). A crash or a full disk leaves the
// old file or the new one, never a mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

// Configuration files are small; a larger one is refused as not readable.
constexpr uint64_t kIniFileMaxSize = 4u << 20;

// The file's text (up to its first zero byte; the string owns 256 spare bytes) into buf.
// Reading: false when there is no file or it is empty. Writing: false when the file may not
// be written; an absent file gives an empty text.
bool inifile_getbuf(std::string& buf, bool forwriting);
// When changed, replaces the file by the text; true when not changed or the file was replaced.
bool inifile_flushbuf(const std::string& buf, bool changed);
// The file is done with: nothing is written any more until the next lookup.
void inifile_close();

// The path fixed by "-ini" ("" disables the file); false (and no file) when it is too long.
bool inifile_setpath(const char16_t* path);

// Test seams: whether the process counts as root (nil: geteuid() == 0).
void _SetIniRootCheckForTest(bool (*isroot)());

}  // namespace vorn
