#!/usr/bin/env python3
"""Writes the code-page table files of src/app/resource/lang/ from the standard mappings that
python3's codecs carry, and the built-in Windows-1252 entries of the foundation library.

Each file holds three entries one after another: "<title>" LF, kind byte 1, 128 little-endian
UTF-16 values for the bytes 0x80..0xFF (0xFFFE: byte undefined in the page); then
"<title> -> Translit" LF, kind byte 0, 128 seven-bit replacements (0: none); then
"<title> -> Upcase" LF, kind byte 0, 128 upper-case bytes of the same page (0: none).
The title's first run of digits is the code-page number.

Usage: tools/gen_cptables.py [repository root]
"""
import os
import sys
import unicodedata

PAGES = [
    # (file, python codec, title)
    ("cp437", "cp437", "DOS-437 (United States)"),
    ("cp850", "cp850", "DOS-850 (Western European)"),
    ("cp866", "cp866", "DOS-866 (Cyrillic)"),
    ("cp1250", "cp1250", "Windows-1250 (Central European)"),
    ("cp1251", "cp1251", "Windows-1251 (Cyrillic)"),
    ("cp1252", "cp1252", "Windows-1252 (Western European)"),
    ("cp1253", "cp1253", "Windows-1253 (Greek)"),
    ("cp1254", "cp1254", "Windows-1254 (Turkish)"),
    ("cp1255", "cp1255", "Windows-1255 (Hebrew)"),
    ("cp1256", "cp1256", "Windows-1256 (Arabic)"),
    ("cp1257", "cp1257", "Windows-1257 (Baltic)"),
    ("cp1258", "cp1258", "Windows-1258 (Vietnamese)"),
    ("iso8859-1", "iso8859_1", "CP28591 (ISO-8859-1 Latin-1)"),
    ("iso8859-2", "iso8859_2", "CP28592 (ISO-8859-2 Latin-2)"),
    ("iso8859-3", "iso8859_3", "CP28593 (ISO-8859-3 Latin-3)"),
    ("iso8859-4", "iso8859_4", "CP28594 (ISO-8859-4 Latin-4)"),
    ("iso8859-5", "iso8859_5", "CP28595 (ISO-8859-5 Cyrillic)"),
    ("iso8859-6", "iso8859_6", "CP28596 (ISO-8859-6 Arabic)"),
    ("iso8859-7", "iso8859_7", "CP28597 (ISO-8859-7 Greek)"),
    ("iso8859-8", "iso8859_8", "CP28598 (ISO-8859-8 Hebrew)"),
    ("iso8859-9", "iso8859_9", "CP28599 (ISO-8859-9 Latin-5)"),
    ("iso8859-10", "iso8859_10", "CP28600 (ISO-8859-10 Latin-6)"),
    ("iso8859-11", "iso8859_11", "CP28601 (ISO-8859-11 Thai)"),
    ("iso8859-13", "iso8859_13", "CP28603 (ISO-8859-13 Latin-7)"),
    ("iso8859-14", "iso8859_14", "CP28604 (ISO-8859-14 Latin-8)"),
    ("iso8859-15", "iso8859_15", "CP28605 (ISO-8859-15 Latin-9)"),
    ("iso8859-16", "iso8859_16", "CP28606 (ISO-8859-16 Latin-10)"),
    ("koi8-r", "koi8_r", "CP20866 (KOI8-R Cyrillic)"),
]

# Letters whose decomposition holds no Latin base letter.
SPECIAL = {
    "ß": "s", "æ": "a", "Æ": "A", "œ": "o", "Œ": "O", "ø": "o", "Ø": "O", "đ": "d", "Đ": "D",
    "ð": "d", "Ð": "D", "ł": "l", "Ł": "L", "þ": "t", "Þ": "T", "ħ": "h", "Ħ": "H", "ı": "i",
    "ĸ": "k", "ŋ": "n", "Ŋ": "N", "ŧ": "t", "Ŧ": "T", "ƒ": "f",
    "€": "E", "‚": ",", "„": '"', "…": ".", "†": "+", "‡": "+", "ˆ": "^", "‰": "%", "‹": "<",
    "›": ">", "‘": "'", "’": "'", "“": '"', "”": '"', "•": "*", "–": "-", "—": "-", "˜": "~",
    "™": "T", "¡": "!", "¢": "c", "£": "L", "¤": "*", "¥": "Y", "¦": "|", "§": "S", "¨": '"',
    "©": "C", "«": "<", "¬": "-", "\u00ad": "-", "®": "R", "¯": "-", "°": "o", "±": "+",
    "´": "'", "µ": "u", "¶": "P", "·": ".", "¸": ",", "»": ">", "¿": "?", "×": "x", "÷": "/",
    "ˇ": "^", "˘": "^", "˙": ".", "˛": ",", "˝": '"', "―": "-", "¼": "1", "½": "1", "¾": "3",
    "√": "v", "∙": ".", "≈": "~", "≤": "<", "≥": ">", "⌠": "(", "⌡": ")", "■": "#", "²": "2",
    "³": "3", "¹": "1", "ª": "a", "º": "o", "№": "N", "∞": "8", "∩": "n", "≡": "=", "⌐": "-",
    "²": "2", "ⁿ": "n", "₧": "P", "ℓ": "l",
}

GREEK = {
    "ALPHA": "A", "BETA": "B", "GAMMA": "G", "DELTA": "D", "EPSILON": "E", "ZETA": "Z",
    "ETA": "H", "THETA": "T", "IOTA": "I", "KAPPA": "K", "LAMDA": "L", "MU": "M", "NU": "N",
    "XI": "X", "OMICRON": "O", "PI": "P", "RHO": "R", "SIGMA": "S", "FINAL SIGMA": "S",
    "TAU": "T", "UPSILON": "Y", "PHI": "F", "CHI": "X", "PSI": "P", "OMEGA": "O",
}

CYRILLIC = {
    "A": "A", "BE": "B", "VE": "V", "GHE": "G", "GHE WITH UPTURN": "G", "DE": "D", "IE": "E",
    "IO": "E", "ZHE": "Z", "ZE": "Z", "I": "I", "SHORT I": "J", "KA": "K", "EL": "L", "EM": "M",
    "EN": "N", "O": "O", "PE": "P", "ER": "R", "ES": "S", "TE": "T", "U": "U", "SHORT U": "U",
    "EF": "F", "HA": "H", "TSE": "C", "CHE": "C", "SHA": "S", "SHCHA": "S", "HARD SIGN": "'",
    "YERU": "Y", "SOFT SIGN": "'", "E": "E", "YU": "U", "YA": "A", "UKRAINIAN IE": "E",
    "BYELORUSSIAN-UKRAINIAN I": "I", "YI": "I", "JE": "J", "LJE": "L", "NJE": "N", "DZE": "Z",
    "DZHE": "D", "DJE": "D", "TSHE": "C", "GJE": "G", "KJE": "K",
}


def translit(ch):
    if ch in SPECIAL:
        return SPECIAL[ch]
    name = unicodedata.name(ch, "")
    for prefix, table in (("GREEK ", GREEK), ("CYRILLIC ", CYRILLIC)):
        for case in ("CAPITAL LETTER ", "SMALL LETTER "):
            if name.startswith(prefix + case):
                base = name[len(prefix + case):].split(" WITH ")[0]
                r = table.get(name[len(prefix + case):]) or table.get(base)
                if r:
                    return r.lower() if case.startswith("SMALL") else r
    if name.startswith("BOX DRAWINGS"):
        rest = name[len("BOX DRAWINGS "):]
        if "HORIZONTAL" in rest and "VERTICAL" not in rest and "AND" not in rest:
            return "-"
        if "VERTICAL" in rest and "HORIZONTAL" not in rest and "AND" not in rest:
            return "|"
        return "+"
    if "SHADE" in name or "BLOCK" in name:
        return "#"
    base = "".join(c for c in unicodedata.normalize("NFKD", ch) if 0x20 <= ord(c) < 0x7F)
    return base[0] if base else None


def page_tables(codec):
    utf16, trans, upcase = [], [], []
    for b in range(0x80, 0x100):
        try:
            ch = bytes([b]).decode(codec)
        except UnicodeDecodeError:
            ch = None
        if ch is None or len(ch) != 1:
            utf16.append(0xFFFE)
            trans.append(0)
            upcase.append(0)
            continue
        utf16.append(ord(ch))
        t = translit(ch) if ord(ch) >= 0xA0 or ord(ch) < 0x80 or unicodedata.category(ch) != "Cc" else None
        trans.append(ord(t) if t and 0x20 <= ord(t) < 0x7F else 0)
        up = ch.upper()
        ub = 0
        if len(up) == 1 and up != ch:
            try:
                e = up.encode(codec)
                if len(e) == 1:
                    ub = e[0]
            except UnicodeEncodeError:
                pass
        upcase.append(ub)
    return utf16, trans, upcase


def entries(codec, title):
    utf16, trans, upcase = page_tables(codec)
    out = bytearray()
    out += title.encode("ascii") + b"\n" + bytes([1])
    for u in utf16:
        out += u.to_bytes(2, "little")
    out += (title + " -> Translit").encode("ascii") + b"\n" + bytes([0]) + bytes(trans)
    out += (title + " -> Upcase").encode("ascii") + b"\n" + bytes([0]) + bytes(upcase)
    return bytes(out)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    langdir = os.path.join(root, "src", "app", "resource", "lang")
    os.makedirs(langdir, exist_ok=True)
    for name, codec, title in PAGES:
        with open(os.path.join(langdir, name + ".cpt"), "wb") as f:
            f.write(entries(codec, title))
    data = entries("cp1252", "Windows-1252 (Western European)")
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + " ".join("0x%02X," % b for b in data[i:i + 16]))
    src = os.path.join(root, "src", "app", "code", "foundation", "codepages_builtin.cpp")
    with open(src, "w") as f:
        f.write("// The built-in code-page tables: Windows-1252 with its transliteration and upper-case\n"
                "// maps, in the table-entry format. Written by tools/gen_cptables.py.\n"
                "#include \"foundation/codepages.h\"\n\n"
                "namespace vorn {\n\n"
                "static const uint8_t kBuiltin[] = {\n" + "\n".join(lines) + "\n};\n\n"
                "std::span<const uint8_t> builtin_xltables() { return kBuiltin; }\n\n"
                "}  // namespace vorn\n")


if __name__ == "__main__":
    main()
