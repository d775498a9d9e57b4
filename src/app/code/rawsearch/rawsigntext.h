// The text form of a signature: its bytes, with an optional mask, written as text that the user
// can read and edit ("PK\x03\x04", "?" for any byte, "\mF0" for a masked byte) and read back.
// The form is used by the user signature file, the scan log and the signature dialog.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

constexpr int32_t kSignTextMax = 2048;  // characters of one signature's text in the editor
constexpr int32_t kSignBytesMax = 512;  // bytes of one signature
// Characters of the longest text a signature can need (every byte escaped and masked): files
// write a signature whole.
constexpr int32_t kSignTextFileMax = kSignBytesMax * 8;

// Writes bytes (with mask, or an empty mask for all 0xFF) as text of at most maxchars
// characters; an item that does not fit whole ends the text.
std::string storechararr8(std::span<const uint8_t> bytes, std::span<const uint8_t> mask,
                          int32_t maxchars = kSignTextMax);
std::u16string storechararr(std::span<const uint8_t> bytes, std::span<const uint8_t> mask,
                            int32_t maxchars = kSignTextMax);

// Reads at most max bytes from text (UTF-8) into bytes and mask; the mask is left empty when no
// byte is masked. The number of bytes read.
int32_t loadchararr8(std::string_view text, int32_t max, std::vector<uint8_t>& bytes,
                     std::vector<uint8_t>& mask);
int32_t loadchararr(std::u16string_view text, int32_t max, std::vector<uint8_t>& bytes,
                    std::vector<uint8_t>& mask);

}  // namespace vorn
