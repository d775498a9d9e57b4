// The sector copy engine: copies a byte range of a source (a device, a file or an object of a
// volume) to a destination (a device or a file), forward or in reverse, block by block on a
// worker, optionally with a writer thread, counting what it read, could not read, skipped and
// could not write, and recording every block in the copy log.
#pragma once

#include <cstdint>

#include "sectortools/devprocs.h"

namespace vorn {

// Texts of the engine.
constexpr int32_t kStrCopyProgress = 2773;      // "Current LBA Offset: ..."
constexpr int32_t kStrAllocating = 2774;        // "Allocating space for file..."
constexpr int32_t kStrCantWriteMore = 2775;     // "Can't write more.\nMay be not enough space."
constexpr int32_t kStrErrorWritingDest = 2776;  // "Error writing to the destination"
constexpr int32_t kStrWriteNotSupported = 2777;  // "Write is not supported"
constexpr int32_t kStrSourceEnds = 2778;        // "The source ends at byte %~I."
constexpr int32_t kStrAskAbort = 1281;          // "Do you wish to abort?"

// The device read flags of a copy, and what object reads add while the object is no file's data.
constexpr uint32_t kCopyReadFlags = 0x20106188;
constexpr uint32_t kCopyObjectNotFile = 0x1000000;
// The device write flags with and without the writer thread.
constexpr uint32_t kCopyWriteFlagsThreads = 1;
constexpr uint32_t kCopyWriteFlagsSingle = 0x106000;

// The worker: runs the copy with the source device locked to it (the record's progress record
// attached); 0 when the source device could not be locked, else 1.
int32_t CopySectors_ThreadFunc(devcopyparams& rec);
// The same for a thread call (arg: the record).
int32_t CopySectors_ThreadRoutine(intptr_t arg);
// The copy itself, on the calling thread.
void CopySectors_Func(devcopyparams& rec);

}  // namespace vorn
