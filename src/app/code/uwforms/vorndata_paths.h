// The application's folders and the path forms of its own files, and the status-line help text
// of a help context.
//
// Folders: the program path (/proc/self/exe); the resources folder (../share/vorn beside an
// installed binary, else the binary's own folder, as in the build tree); the data folder (the
// configuration file's folder, else the resources folder); the user's application-support
// folder ($XDG_CONFIG_HOME/vorn, else ~/.config/vorn, created 0700). Folder results end with
// "/". Stored paths are resource-relative ("%appres%" then the rest), absolute ('/', '\', '.'
// first, or ':' second) or relative to the data folder (to the language's folder for paths
// held in language strings). Every result is cut at the caller's max characters (the buffer
// holds max + 1).
#pragma once

#include <cstdint>

#include "foundation/sysfunc.h"

namespace vorn {

constexpr int kAppDataDirMax = 254;
constexpr uint32_t kHelpCtxDetails = 1u << 18, kHelpCtxBack = 1u << 19;
constexpr uint32_t kHelpCtxIdMask = 0x7FFF;

int GetAppPath(char16_t* dst, bool full, int max);
int OSGetAppPath(char16_t* dst, int max, bool resources);  // no bundles on Linux: 0
void GetSelfNameEx(char16_t* dst, int max);
int GetAppRsrcPath(char16_t* dst, int max);
int GetAppHomeSupportDir(char16_t* dst, int max);
void SetAppDataDir(const char16_t* path);
int GetAppDataDir(char16_t* dst, int max);
int RelToFullPathW(TextArg path, char16_t* dst, int max);
int Rel8ToFullPathW(const char* path, char16_t* dst, int max);
int Rel8ToFullPathW(uint16_t strid, char16_t* dst, int max);
int RelToFullPathWEx(int lang, uint16_t strid, char16_t* dst, int max);
int FullToRelPath8(const char16_t* path, char* dst, int max);
int _isrelapprespath(const char16_t* path);
bool _isabspath(const char16_t* path);
int GetHelpCtxStrW(char16_t* dst, uint32_t context, int max);

// Test seams: the program path in place of /proc/self/exe (nil: the real one), and forgetting
// the cached folders.
void _SetAppPathForTest(const char16_t* exepath);
void _ResetAppPaths();

}  // namespace vorn
