// Building RAID sets (members from disks, images, paths and NULL placeholders; the set's sector
// size), their text description ("[RAID]": key lines, the rotation table, one line per member)
// written and read back, VMDK descriptors read as spanned sets, and the scanned device named by
// a scan log. Everything read from a description is bounded: member counts, sector sizes,
// stripes, delays, table values, member starts and sizes.
#pragma once

#include <cstdint>

#include "devices/devraid.h"
#include "foundation/windos32_textfile.h"

namespace vorn {

constexpr uint32_t kRaidMaxStripe = 131072;  // sectors of a stripe read from a description
constexpr uint32_t kRaidMaxDelay = kRaidRotCells;
constexpr uint64_t kRaidMaxSectors = 0x7FFF000000000000ull;  // a member's start or size
constexpr uint32_t kRaidLineMax = 512;   // characters of a description line
constexpr int32_t kMsgRaidBpsMismatch = 3039;  // "Cannot add devices with different sector sizes."
constexpr int32_t kMsgErrorReadingFile = 1653;
constexpr int32_t kMsgCouldNotOpen = 1654;
constexpr int32_t kMsgDontShowAgain = 2130;

// How the loaders speak to the user: a message to an owner window, with the check box "Do not
// show this message again" when withcheck is set; true when the user ticked it. Installed by
// the user interface; without it a message goes to the foundation's box and is never ticked.
// Nothing is shown without an owner.
using TDevMessageHook = bool (*)(TUIObjectCtrl* owner, const char16_t* text, bool withcheck);
void dev_setmessagehook(TDevMessageHook hook);
bool dev_message(TUIObjectCtrl* owner, const char16_t* text, bool withcheck);

// Tests of the sections that older scan logs began with (the NTFS and FAT searches register
// theirs at start-up): the section's name when the line begins it, else nil. A log that begins
// with such a section is read as an older log.
using TScanSectionTest = const char* (*)(const char* line);
void dev_registerscansection(TScanSectionTest test);
void dev_clearscansections();
bool dev_isolderscansection(const char* line);

// ---- Building ----
// A sector size is a power of two from 128 to 65,536.
bool raid_validbps(uint32_t bps);
// Changes the set's sector size; members' sizes are divided by new div old (which must be a
// whole number; in a spanned set every member size a multiple of it).
bool raid_setbps(raidparams& r, uint32_t bps);
// Appends a NULL member; path8 or path16 (either may be nil) is what it stands for. The index,
// or -1 (member limit).
int32_t raid_addnulldiskex(raidparams& r, const char* path8, const char16_t* path16,
                           uint64_t start, uint64_t size);
int32_t raid_addnulldisk(raidparams& r, uint64_t size);
// Inserts a member before index (0 .. count); its open state is shared with p. Sizes are in
// the member's sectors unless insetsectors. -1 on a sector size that does not fit the set
// (reported to an owner) or at the member limit.
int32_t raid_adddiskat(TUIObjectCtrl* owner, raidparams& r, int32_t index, const devinitparams& p,
                       uint64_t start, uint64_t size, bool insetsectors);
int32_t _raid_adddisk(TUIObjectCtrl* owner, raidparams& r, const devinitparams& p, uint64_t start,
                      uint64_t size);
// Appends an image file by path, without opening it.
int32_t raid_addimagepath(raidparams& r, const char16_t* path, uint64_t start, uint64_t size);

// ---- Descriptions ----
// Writes the description of r to fd (>= 0), else into buffer (size bytes, the text ends with a
// zero byte), else only counts. In a buffer a line ending with '\' loses it and joins the next.
// With basepath, image paths inside its folder are written relative to it and the record's
// description path becomes basepath. The characters written; 0 when a write failed or a line
// did not fit.
uint32_t raid_storeinfo(raidparams& r, const char16_t* basepath, int32_t fd, const char* header,
                        char* buffer, uint32_t size, bool jbodcomments, bool unquoted);
// Reads a description from reader: the section first when named (failure when absent), then
// its lines up to the next section. Without loadmembers the member lines are only counted
// (counted, when given, receives their number). On failure the record is released.
bool raid_loadinfoex(TUIObjectCtrl* owner, const char16_t* basepath, const char* section,
                     TTextFileEx& reader, char* line, bool loadmembers, raidparams& r,
                     int32_t* counted = nullptr);
bool _raid_loadinfo(TUIObjectCtrl* owner, const char16_t* basepath, const char* section,
                    TTextFileEx& reader, char* line, raidparams& r);
// The extent lines of a VMDK descriptor as a spanned set; true when a member was read.
bool vmdk_loadraidinfo(TUIObjectCtrl* owner, const char16_t* path, TTextFileEx& reader, char* line,
                       raidparams& r);
// Reads the description in the open file fd (a VMDK descriptor by its parameters or its
// extension, else a description in section). closereader closes fd at the end. On success the
// record's description path is path and the flags tell whether a scan follows.
bool raid_loadinfofromHandle(TUIObjectCtrl* owner, const char16_t* path, int32_t fd, const char* section,
                             bool closereader, const devinitparams* fileparams, raidparams& r,
                             bool& outflag);
bool raid_loadinfofromfile(TUIObjectCtrl* owner, const char16_t* path, const char* section,
                           raidparams& r);
// The device a scan log was made of ("scan_dev=", or the range of an older log as a NULL
// device); true when found.
bool dev_loadfromIniHandle(TUIObjectCtrl* owner, const char16_t* basepath, int32_t fd, devinitparams& out);

}  // namespace vorn
