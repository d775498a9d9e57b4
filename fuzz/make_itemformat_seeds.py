#!/usr/bin/env python3
"""Writes the seeds of fuzz_itemformat: items of the formats the viewers use (numbers, texts,
hexadecimal dumps, flags, dates, bit fields, big-endian values) over a 512-byte record."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "itemformat")

# (name, kind, offset, size, flags, width, format, text, bit ranges)
ITEMS = [
    ("hex16", 4, 0x0B, 2, 0, 4, "%04X", "1234", None),
    ("hex32", 4, 0x1C, 4, 0, 8, "%08lX", "DEADBEEF", None),
    ("dec", 4, 0x0E, 2, 0, 5, "%u", " 77 ", None),
    ("dec64", 4, 0x28, 8, 0, 20, "%~I", "123", None),
    ("signed", 4, 0x40, 1, 0, 4, "%hd", "-3", None),
    ("ansi", 4, 0x03, 8, 0, 8, "C", "NTFS    ", None),
    ("utf16", 4, 0x52, 22, 0, 11, "U", "label", None),
    ("utf8", 4, 0x20, 16, 0, 16, "u", "\u00e9t\u00e9", None),
    ("text", 4, 0x60, 16, 0, 16, "T", "abc", None),
    ("cx", 4, 0x1BE, 16, 0, 66, "CX", "80 01 01 00", None),
    ("flags", 4, 0x0C, 1, 0, 4, "F:RrHhSsAa", "RhSa", None),
    ("filetime", 4, 0x18, 8, 0, 23, "FILETIME", "2021-06-15", None),
    ("unixdate", 4, 0x30, 4, 0, 19, "UNIXDATE", "1980-01-01 00:00:00", None),
    ("dosdate", 4, 0x10, 2, 0, 10, "DOSDATE", "2021-06-15", None),
    ("dostime", 4, 0x16, 4, 0, 19, "DOSDATE", "2107-12-31 23:59:58", None),
    ("bigendian", 4, 0x44, 4, 0x1000000, 8, "%08X", "12345678", None),
    ("pairs", 4, 0x48, 4, 0x2000000, 8, "%08X", "0", None),
    ("bits", 4, 0, 4, 1, 8, "%lX", "3F", [(0, 4, 0, 4), (-1, 0, 0, 2), (1, 0, 0, 12)]),
    ("string", 4, 0x50, 8, 0, 8, "%s", "x", None),
    ("expander", 6, 0, 4, 0, 12, "Attrs", "", None),
    ("numbered", 4, 0x100, 16, 0x200, 66, "Cx", "", None),
]


def pack(byte, bit):
    return (byte & 0xFFFFF) | ((bit & 0xFFF) << 20)


def main():
    os.makedirs(OUT, exist_ok=True)
    record = bytes((i * 37 + 11) & 0xFF for i in range(512))
    for name, kind, offset, size, flags, width, fmt, text, bits in ITEMS:
        area = bytearray(256)
        if bits:
            for i, (sb, sbit, lb, lbit) in enumerate(bits):
                struct.pack_into("<II", area, 8 * i, pack(sb, sbit), pack(lb, lbit))
        if flags & 0x200:
            struct.pack_into("<ii", area, 0, 0x1F0, 16)
        f = fmt.encode("utf-16-le")
        t = text.encode("utf-16-le")
        data = bytes([kind]) + struct.pack("<iiIH", offset, size, flags, width)
        data += bytes([len(fmt)]) + f + bytes([len(text)]) + t + bytes([7]) + bytes(area) + record
        with open(os.path.join(OUT, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
