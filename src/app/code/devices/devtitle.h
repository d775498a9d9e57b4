// Filling device parameters from a path or the list of recent images, the logical geometry,
// the ATA identification, drive type, modification state and size of devices, and every title
// by which devices are shown.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/devparams.h"

namespace vorn {

struct device;
struct DeviceParams;
struct raidparams;

// ---- Geometry ----
// Fills cylinders, heads, sectors, bps, lbasize, tailbytes and chsdisplay of g from a physical
// geometry (physheads, physsectors, physcyl; zero when unknown) and a size in sectors (0: take
// the size in bytes).
void _PhysToLogicGeometry(uint32_t physheads, uint32_t physsectors, uint32_t bps, bool keepphys,
                          devinitparams& g, uint64_t physcyl, uint64_t lbasize, uint64_t bytes);

// ---- Recent images ----
constexpr int kRecentImagesMax = 2047;
// Puts a path into the list of recent images; its index (0 for a new path).
int devserv_adddevimage(const char16_t* path);
// The flag byte of an entry (1: a RAID description or scan log), 0 outside the list.
uint8_t devserv_getdevimagetype(int index);
// The path of an entry, nil outside the list.
const char16_t* devserv_getdevimagepath(int index);
int devserv_devimagecount();
void devserv_cleardevimages();  // empties the list (tests)
// Device class -1: -1, then 0, 1, ... for each recent image (at most 2,048 entries), selection
// 0. The number of entries.
int get_devices(int32_t devclass, std::vector<int32_t>& list, int32_t& selected);

// Fills p for entry index of the recent-image list (device class -1) or of the system's device
// list. A reset of -1 first clears the record.
bool _get_device_initparams(devinitparams& p, int32_t devclass, int32_t imagetype, int32_t reset,
                            int32_t callertag, int32_t index);

// ---- Handles ----
bool devinit_mayresethandle(const devinitparams& p, bool atopen);
// Closes and reopens the file of p (read-only unless forwrite); 0, or -1 with handle -1.
int32_t devparams_resethandle(devinitparams& p, bool forwrite);

// ---- ATA identification ----
void ATA_IdSector_to_ExDrvParams(const uint8_t* idsector, ExDrvParams& x);
// Copies n bytes of an ATA string (bytes of each word swapped), terminates it, trims blanks.
void paddedmstrecopy(char* dst, const uint8_t* src, int n);

// ---- Drive type, changes, size ----
int32_t diskserv_GetDriveType(const devinitparams& p);  // 5 optical, else 0
bool dev_modifiedbyowner(device* dev, const int32_t* owner);
bool devmod_modified(device* dev);
int64_t get_device_size(const device* dev);

// ---- RAID parameter records ----
void close_devraidparams_ex(raidparams& r);

// ---- Titles: UTF-16 into out (room for max characters and a terminator); the length ----
int get_devtitle(int32_t devclass, int32_t index, char16_t* out, bool full, int max);
int get_devtitle_ex(int32_t devclass, int32_t index, char16_t* out, int max);
int get_devtitle_descr(int32_t devclass, int32_t index, char16_t* out, int max);
int get_device_titledescr(const devinitparams& p, char16_t* out, bool forenum, int max);
int get_devicetitle_enh(device* dev, const devinitparams* p, char16_t* out, bool nameonly,
                        bool withdescr, bool full, int max);
int get_devicetitle_ex(device* dev, const devinitparams* p, char16_t* out, bool nameonly,
                       bool full, int max);
int get_devicetitle_details(const device* dev, bool withhint, char16_t* out, int max);

}  // namespace vorn
