// The device description store: an open device written into a text file (a single device as
// one key line, a RAID set as a section), its description as one text with a CRC-32, the
// comparison with a stored text, and the device opened again from a stored form.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

struct device;
struct TTextFileEx;
class TUIObjectCtrl;

// A RAID set is stored as a section, a single device as a key line.
bool device_issectionstore(const device* dev);
// Writes the device: a RAID set as a section under header (nil: nothing, false), a single
// device as prefix (at most 128 characters) plus its parameter line. True when written.
bool device_storeinfo(device* dev, const char16_t* basepath, int32_t fd, const char* prefix,
                      const char* header, bool unquoted);
// The section of a RAID set (header nil: "[RAID]") and an empty line; true for a single device
// without writing.
bool device_storesection(device* dev, const char16_t* basepath, int32_t fd, const char* prefix,
                         const char* header, bool quoted);
// The key line of a single device; true for a RAID set without writing.
bool device_storeparam(device* dev, const char16_t* basepath, int32_t fd, const char* prefix,
                       bool quoted);
// The description text (no base path, no header); empty when none can be made. length, when
// given, receives the characters plus the terminating zero (0 for none).
std::string devicetostr(device* dev, bool unquoted, uint32_t* length = nullptr);
// True when the stored text (the RAID text for a set, the single text otherwise) describes
// the device, written with or without double quotes.
bool device_is_str(device* dev, const char* raidtext, const char* singletext);
// The CRC-32 of the unquoted description and its terminating zero; false (crc 0) without one.
bool devicetostr_crc32(device* dev, uint32_t& crc);
// Opens the device of a stored RAID section (one member: that member's plain device); nil
// when it cannot be read or opened.
device* device_raidload(TUIObjectCtrl* owner, const char16_t* basepath, const char* section,
                        TTextFileEx& reader, char* line);
// Opens the device of a stored parameter line; nil when it cannot be read or opened.
device* _device_load(TUIObjectCtrl* owner, const char16_t* basepath, const char* line);

}  // namespace vorn
