// The program's spine: the main procedure that brings every layer up in a fixed order, runs
// the main loop and shuts down once; the application object, and the file-system drivers it
// puts into the driver table (volumes/tfsdrv.h).
#pragma once

#include <array>

#include "volumes/tfsdrv.h"

namespace vorn {

// The configured language's index (-1: none or registering failed).
extern int32_t lnglangindex;

// The whole life of the process; the exit code.
int vornmainproc();
// Answers the command line before anything else starts: "--help" (or "-h") prints the usage
// on standard output; true with the exit code when the program is to end.
bool CommandLineAnswered(int& exitcode);
// Code tables, string table, the configured language, the application object and the drivers;
// true when the application object exists.
bool VORNInitialize();
// Releases everything, once; a second call does nothing.
void ShutDown();
// The termination callback handed to the toolkit application.
void AfxOnTerminate(int32_t exitcode);
// Installs (or removes) the application's answers to the volume layer's scan questions and the
// scan engine's command post.
void scanservices_install(bool install);

}  // namespace vorn
