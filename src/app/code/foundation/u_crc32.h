// Reflected table-driven CRCs: CRC-32 (IEEE 802.3), CRC-32C (Castagnoli) and CRC-16/USB.
// Every "ex" form inverts the register at entry and at exit, so feeding data in pieces and
// passing each result on as the previous value equals one call over all the data.
// A length of 0 or less processes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

uint32_t crc32ex(uint32_t previous, const void* data, ptrdiff_t length);
uint32_t crc32(const void* data, ptrdiff_t length);
uint32_t crc32Cex(uint32_t previous, const void* data, ptrdiff_t length);
uint32_t crc32C(const void* data, ptrdiff_t length);
uint16_t CRC16IBMEx(uint16_t previous, const void* data, ptrdiff_t length);

// Register interface of CRC-32: init sets FFFFFFFF, processblock updates without inversion,
// done returns the register XOR FFFFFFFF and leaves it unchanged.
void crc32_init(uint32_t& reg);
void crc32_processblock(uint32_t& reg, const void* data, ptrdiff_t length);
uint32_t crc32_done(const uint32_t& reg);

// The tables are built once, on first use, thread-safely; these make sure they exist.
void crc16initialize();
void crc32initialize();
void crc32Cinitialize();
// Fill a 256-entry table: entry i is the CRC of byte i, bit by bit with the reflected constant.
void crc16_inittable(uint16_t* table, uint16_t constant);
void crc32_inittable(uint32_t* table, uint32_t constant);

// The individual paths, for tests and benchmarks. All work on the raw register.
namespace crcpath {
uint32_t crc32_bytewise(uint32_t reg, const uint8_t* p, size_t n);
uint32_t crc32_slice8(uint32_t reg, const uint8_t* p, size_t n);
uint32_t crc32C_bytewise(uint32_t reg, const uint8_t* p, size_t n);
uint32_t crc32C_slice8(uint32_t reg, const uint8_t* p, size_t n);
bool crc32C_hardware_available();
uint32_t crc32C_hardware(uint32_t reg, const uint8_t* p, size_t n);  // only when available
}  // namespace crcpath

}  // namespace vorn
