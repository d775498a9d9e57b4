// The file types vorn knows: the end-marker types, the built-in types 11 to 103 with their titles,
// extensions, options and signatures, the groups and the built-in display order, written into a
// context's raw table at every reset of the signature tables, followed by the user's types and
// signatures. Building and resetting the raw table.
//
// Signatures are written in a small notation: "text" (bytes), u"text" (UTF-16LE), hexadecimal
// pairs, ?? (a byte not compared), "at N" or "at N..M" (the start offsets), "X at 0 + Y at N"
// (an explicit four-byte anchor X and the rest Y), a leading AND (a condition chained to the
// signature before), a trailing "ci N" (letters compared ignoring case from byte N of the
// signature or of its rest), and ';' between signatures.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "rawsearch/rawscan.h"
#include "rawsearch/rawscanmod.h"
#include "scan/devscan.h"

namespace vorn {

namespace {

// One built-in type as static data. A null def or exts leaves the record's default extension or
// lists as they are, and null sigs means the row adds no signatures of its own, as for 16, 73 and
// 84 to 92.
struct row {
  int16_t type;
  const char16_t* title;
  int16_t group;            // 0: not listed
  const char16_t* exts;     // "doc*, xls": an item with '*' goes to the list registered flagged
  const char16_t* def;      // default extension
  const char* options;      // "dense; eoftyp 6"
  const char* sigs;         // signatures in the notation above
  // When the list is filled, the type's own state counts only if its own number is in the list.
  // The signatures are still registered under the row's type, whichever listed type made them
  // load.
  std::initializer_list<int16_t> oneof;  // at least one enabled for the signatures; empty: the type
};

// Group numbers share one number space with the types, so kDisplayOrder can mix both and the
// reader tells them apart by range. Their order must match kGroups, which is indexed by the
// distance from kRawGroupFirst.
constexpr int16_t A = 104, D = 105, G = 106, M = 107, T = 108, I = 109, X = 110, O = 111;

// Rows are looked up by type, so their order here has no effect; kOrder decides when a row is
// written. A row whose number is missing from kOrder is not written at all.
const row kRows[] = {
    {9, u"mpeg.", 0, nullptr, nullptr, "eoftype", nullptr, {}},
    {11, u"xml", T, u"xml, html, htm", nullptr, "istext",
     R"("<?xml" at 0; EF BB BF "<?xml" at 0; FF FE u"<?xml" at 0; "<migration" at 0;
        "<upg" at 0 + "migxmlext" at 16..96; EF BB BF 3C at 0 + "migxmlext" at 4..96;
        FF FE 3C 00 at 0 + u"migxmlex" at 4..96; "<!--" at 0; EF BB BF "<!--" at 0)",
     {}},
    {12, u"reg", T, u"reg", nullptr, "istext",
     R"("REGEDIT4" at 0; FF FE u"Windows Registry" at 0)", {}},
    {13, u"png", G, u"png", nullptr, "dense; eoftyp 6", R"(89 "PNG" 0D 0A 1A 0A at 0)", {}},
    {14, u"pdf", D, u"pdf", nullptr, "eoftyp 7", R"("%PDF-" at 0)", {}},
    {15, u"exe-DOS", X, u"exe", u"exe", "unreliable", R"("MZ" at 0)", {15, 16, 73, 74}},
    {16, u"exe-Win", X, u"exe, msi", u"exe", "", nullptr, {}},
    {17, u"chm", D, u"chm", nullptr, "",
     R"("ITSF" at 0 + 10 FD 01 7C AA 7B D0 11 9E 0C at 24)", {}},
    {18, u"jpeg", G, u"jpeg, jpg, jpe, jfif, jif, jfi", nullptr, "eoftyp 5", R"(FF D8 FF at 0)",
     {18, 102}},
    {19, u"wav", M, u"wav", nullptr, "hdrsize; hdradd 8; hdralign 511",
     R"("RIFF" at 0 + "WAVE" at 8)", {}},
    {20, u"gif", G, u"gif", nullptr, "dense; eoftyp 4", R"("GIF87a" at 0; "GIF89a" at 0)", {}},
    {21, u"rtf", D, u"rtf, doc", nullptr, "istext; hdralign 3", R"(7B 5C "rtf" at 0)", {}},
    {22, u"html", T, u"html, htm", nullptr, "istext",
     R"("<!DOCTYPE HTML" at 0 ci 4; "<!Doctype HTML" at 0 ci 4; "<!doctype HTML" at 0 ci 4;
        EF BB BF "<!DOCTYPE HTML" at 0 ci 5; FF FE u"<!DOCTYPE HTML" at 0 ci 6;
        "<html" at 0; "<Html" at 0; "<HTML" at 0; EF BB BF "<html" at 0 ci 4;
        "<!--" at 0 + "<html" at 7..256 ci 1; EF BB BF 3C at 0 + "<html" at 10..256 ci 1)",
     {}},
    {23, u"7z", A, u"7z", nullptr, "dense; hdrsize", R"("7z" BC AF 27 1C at 0)", {}},
    {24, u"vdi", I, u"vdi", nullptr, "container; isimage",
     R"("<<< Oracle VM VirtualBox Disk Image >>>" at 0)", {}},
    {25, u"vmdk", I, u"vmdk", nullptr, "container; isimage",
     R"("KDMV" 01 00 00 00 at 0; "KDMV" 02 00 00 00 at 0)", {}},
    {26, u"mp3", M, u"mp3", nullptr, "unreliable", R"("ID3" at 0)", {}},
    {27, u"avi", M, u"avi", nullptr, "hdrsize; hdradd 8; hdralign 511",
     R"("RIFF" at 0 + "AVI LIST" at 8)", {}},
    {28, u"cr2", G, u"cr2", nullptr, "", R"("II*" 00 10 00 00 00 "CR" at 0)", {}},
    {29, u"nef", G, u"nef, nrw, dng", nullptr, "",
     R"("MM" 00 2A 00 00 00 08 00 at 0; AND "NIKON" at 10..2154;
        "II*" 00 08 00 00 00 at 0; AND "NIKON" at 10..2154)",
     {}},
    {30, u"tiff", G, u"tiff, tif, dng", nullptr, "",
     R"("II*" 00 at 0; "MM" 00 2A at 0; "MM" 00 2B at 0)", {}},
    {31, u"ps", D, u"ps, eps", nullptr, "istext; eoftyp 7", R"("%!PS-" at 0)", {}},
    {32, u"doc-", D, u"doc*, xls, ppt, msi, msp", u"doc", "noeofsize; fidminsize",
     R"(D0 CF 11 E0 A1 B1 1A E1 at 0)", {32, 87, 88, 89, 90, 91, 92}},
    {33, u"wmv", M, u"wmv, wma, asf", nullptr, "",
     R"("0&" B2 75 8E 66 CF 11 at 0; A6 D9 00 AA 00 62 CE 6C at 0)", {}},
    {34, u"psd", G, u"psd", nullptr, "", R"("8BPS" at 0)", {}},
    {35, u"aiff", M, u"aiff, aifc, aif, iff, snd", nullptr, "", R"("FORM" at 0 + "AIFF" at 8)",
     {}},
    {36, u"flac", M, u"flac", nullptr, "", R"("fLaC" at 0)", {}},
    {37, u"midi", M, u"midi, mid", nullptr, "", R"("MThd" at 0)", {}},
    {38, u"arc", A, u"arc", nullptr, "", R"("ArC" 01 at 0)", {}},
    {39, u"bz2", A, u"bz2, tbz2", nullptr, "", R"("BZh" ?? "1AY&SY" at 0)", {}},
    {40, u"tar", A, u"tar", nullptr, "container; noeofsize; chained; chainalign",
     R"("ustar" 00 "00" at 257; "ustar  " 00 at 257)", {}},
    {41, u"ogg", M, u"ogg, oga, ogv", nullptr, "", R"("OggS" at 0 + 02 at 5)", {}},
    {42, u"cab", A, u"cab", nullptr, "dense; unreliable", R"("MSCF" at 0; "ISc(" at 0)", {}},
    {43, u"gz", A, u"gz, tgz", nullptr, "dense; unreliable", R"(1F 8B 08 at 0)", {}},
    {44, u"rar", A, u"rar", nullptr, "dense; eofoptional; eoftyp 3", R"("Rar!" 1A 07 at 0)", {}},
    {45, u"iso", I, u"iso", nullptr,
     "container; isimage; noeofsize; signofs 32768; scmxofs 10240",
     R"(00 "CD001" at 0; 01 "CD001" 01 00 at 0; 02 "CD001" at 0)", {}},
    {46, u"docx-", D, u"doc*, docx, xlsx, pptx, xls, ppt", u"docx", "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "[Content_Types].xml" at 30; "PK" 03 04 at 0 + "_rels/" at 30)",
     {46, 84, 85, 86}},
    {47, u"ott", D, u"ott", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.text-template" at 30)", {}},
    {48, u"odt", D, u"odt", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.text" at 30)", {}},
    {49, u"otg", D, u"otg", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.graphics-template" at 30)",
     {}},
    {50, u"odg", D, u"odg", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.graphics" at 30)", {}},
    {51, u"otp", D, u"otp", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.presentation-template" at 30)",
     {}},
    {52, u"odp", D, u"odp", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.presentation" at 30)", {}},
    {53, u"ots", D, u"ots", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.spreadsheet-template" at 30)",
     {}},
    {54, u"ods", D, u"ods", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.spreadsheet" at 30)", {}},
    {55, u"otc", D, u"otc", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.chart-template" at 30)", {}},
    {56, u"odc", D, u"odc", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.chart" at 30)", {}},
    {57, u"oti", D, u"oti", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.image-template" at 30)", {}},
    {58, u"odi", D, u"odi", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.image" at 30)", {}},
    {59, u"otf", D, u"otf", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.formula-template" at 30)",
     {}},
    {60, u"odf", D, u"odf", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.formula" at 30)", {}},
    {61, u"oth", D, u"oth", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.text-web" at 30)", {}},
    {62, u"odm", D, u"odm", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "mimetypeapplication/vnd.oasis.opendocument.text-master" at 30)", {}},
    {63, u"apk", X, u"apk", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "AndroidManifest.xml" at 30)", {}},
    {64, u"jar", X, u"jar, apk", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0 + "META-INF" at 30; AND "META-INF/MANIFEST.MF" at 30..128)", {}},
    {65, u"zip", A, u"zip, zipx, jar", nullptr, "dense; eoftyp 8",
     R"("PK" 03 04 at 0; "PK" 07 08 at 0)", {}},
    {66, u"zip-null", A, u"zip, zipx", u"zip", "unreliable", R"("PK" 05 06 at 0)", {}},
    {67, u"mkv", M, u"mkv", nullptr, "", R"(1A 45 DF A3 at 0 + "matroska" at 4..64)", {}},
    {68, u"flv", M, u"flv", nullptr, "", R"("FLV" 01 at 0)", {}},
    {69, u"mov", M, u"mov", nullptr, "", R"(00 00 00 ?? "ftypqt  " at 0)", {}},
    {70, u"mp4-mov", M, u"mov, mp4", u"mp4", "", R"(00 00 00 ?? "ftypisom" at 0)", {}},
    {71, u"mp4", M, u"mp4", nullptr, "", R"(00 00 00 ?? "ftyp" at 0; "3gp5" at 0)", {}},
    {72, u"elf", X, nullptr, nullptr, "nofscalc", R"(7F "ELF" 01 at 0; 7F "ELF" 02 at 0)", {}},
    {73, u"dll", X, u"dll, mui", nullptr, "", nullptr, {}},
    {74, u"WinPE", X, u"cpl, ocx", u"sys", "", nullptr, {}},
    {75, u"vhd.", I, u"vhd", u"vhd", "eoftype; eofofs 504; eoftyp 75", nullptr, {}},
    {76, u"vhd", I, u"vhd", nullptr, "container; isimage; eoftyp 75", R"("conectix" at 0)", {}},
    {77, u"vhdx", I, u"vhdx", nullptr, "container; isimage", R"("vhdxfile" at 0)", {}},
    {78, u"vmdk-desc", I, u"vmdk", u"vmdk", "istext", R"("# Disk DescriptorFile" at 0)", {}},
    {79, u"pst", D, u"pst, ost, pab", nullptr, "", R"("!BDN" at 0 + "SM" at 8)", {}},
    {80, u"bmp", G, u"bmp", nullptr, "hdrsize",
     R"("BM" ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? 28 00 00 ?? at 0)", {}},
    {81, u"mts", M, u"m2ts, mts", nullptr, "isstream; noeofsize; seqfid",
     R"(47 40 00 10 00 00 B0 11 at 4)", {}},
    {82, u"mts-B", M, u"m2ts, mts", nullptr, "isstream; noeofsize; seqfid",
     R"(47 FF FF 00 at 4)", {}},
    {83, u"djvu", D, u"djvu, djv", nullptr, "hdrsize",
     R"("AT&TFORM" ?? ?? ?? ?? "DJVMDIRM" at 0)", {}},
    {84, u"docx", D, u"doc*, docx", nullptr, "dense; eoftyp 8", nullptr, {}},
    {85, u"pptx", D, u"pptx, ppt", nullptr, "dense; eoftyp 8", nullptr, {}},
    {86, u"xlsx", D, u"xlsx, xls", nullptr, "dense; eoftyp 8", nullptr, {}},
    {87, u"doc", D, u"doc*", nullptr, "noeofsize; fidminsize", nullptr, {}},
    {88, u"xls", D, u"xls", nullptr, "noeofsize; fidminsize", nullptr, {}},
    {89, u"ppt", D, u"ppt", nullptr, "noeofsize; fidminsize", nullptr, {}},
    {90, u"msi", X, u"msi, msp", nullptr, "container; noeofsize; fidminsize", nullptr, {}},
    {91, u"opt", D, nullptr, nullptr, "nofscalc; noeofsize; fidminsize; extflag", nullptr, {}},
    {92, u"thumbs.db", O, nullptr, u"db", "nofscalc; noeofsize; fidminsize; extflag", nullptr, {}},
    {93, u"cdoc-r", 0, nullptr, nullptr, "nofscalc; unreliable; auxmark",
     R"(u"Root Entry" 00 00 at 0)", {}},
    {94, u"mpeg-A", M, u"mpeg, mpg, mpe", nullptr,
     "isstream; noeofsize; seqfid; eofoptional; eoftyp 9", R"(00 00 01 B3 at 0)", {}},
    {95, u"mpeg-B", M, u"mpeg, mpg, mpe", nullptr,
     "isstream; noeofsize; seqfid; eofoptional; eoftyp 9", R"(00 00 01 BA 21 at 0)", {}},
    {96, u"mpeg-C", M, u"mpeg, mpg, mpe", nullptr,
     "isstream; noeofsize; seqfid; eofoptional; eoftyp 9", R"(00 00 01 BA 44 at 0)", {}},
    {97, u"mov-B", M, u"mov", u"mov", "", R"("moov" 00 00 00 "lmvhd" at 4)", {}},
    {98, u"crw", G, u"crw", nullptr, "", R"("II" 1A 00 00 00 "HEAPCCDR" at 0)", {}},
    {99, u"srw", G, u"srw", nullptr, "",
     R"("MM" 00 2A 00 00 00 08 00 06 00 00 "SAMSU" at 0; AND "SAMSUNG" at 86)", {}},
    {100, u"raf", G, u"raf", nullptr, "", R"("FUJIFILMCCD-RAW" at 0)", {}},
    {101, u"orf", G, u"orf", nullptr, "",
     R"("IIRO" 08 at 0; "IIRS" 08 at 0; "MMOR" 00 at 0; "MMOS" 00 at 0)", {}},
    {102, u"jpeg-B", G, u"jpeg, jpg, jpe, jfif, jif, jfi", nullptr, "eofcand; eoftyp 5", nullptr,
     {}},
    {103, u"mp3-B", M, u"mp3", nullptr, "noeofsize; unreliable; chained; noselfend",
     R"(FF FB at 0; FF F3 at 0; FF E3 at 0)", {}},
};

// The order in which the rows are written, which is the order of their signatures.
constexpr int16_t kOrder[] = {
    22, 11, 12, 13, 14, 15, 16, 73, 74, 17, 18, 102, 19, 20, 21, 23, 24, 25, 26, 103, 27, 28,
    98, 29, 99, 30, 100, 101, 80, 31, 32, 87, 88, 89, 90, 91, 92, 93, 33, 34, 35, 36, 37, 81, 82,
    38, 39, 40, 41, 42, 43, 44, 45, 46, 84, 85, 86, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57,
    58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 97, 70, 71, 9, 94, 95, 96, 72, 75, 76, 77,
    78, 79, 83};

// Indexed without a bounds check while the group records are filled, so it needs one title for
// each number from kRawGroupFirst up to, but not including, kRawUserFirst.
const char16_t* const kGroups[] = {u"Archives", u"Documents",  u"Graphics", u"Media",
                                   u"Text",     u"DiskImages", u"Executable", u"Other",
                                   u"Removed",  u"Spec."};

// The end-marker types written first.
const struct {
  // Types 9 and 75 are end markers too, but they come from kRows, where the option "eoftype" sets
  // the flag that step 1 sets for the entries here.
  int16_t type;
  const char16_t* title;
} kMarkers[] = {{3, u"rar."}, {4, u"gif."}, {5, u"jpg."}, {6, u"png."},
                {7, u"pdf."}, {8, u"zip."}, {10, u"."}};

// The built-in display order: each group followed by its members (100 entries).
constexpr int16_t kDisplayOrder[] = {
    A, 23, 38, 39, 42, 43, 44, 40, 65, 66,
    D, 17, 83, 87, 32, 84, 46, 56, 60, 50, 58, 62, 52, 54, 48, 91, 55, 59, 49, 61, 57, 51, 53,
    47, 14, 89, 85, 31, 79, 21, 88, 86,
    G, 80, 28, 98, 20, 18, 102, 29, 101, 13, 34, 100, 99, 30,
    M, 35, 27, 36, 68, 37, 67, 69, 97, 26, 103, 71, 70, 94, 95, 96, 81, 82, 41, 19, 33,
    T, 22, 12, 11,
    I, 45, 24, 76, 75, 77, 25, 78,
    X, 63, 73, 72, 15, 16, 64, 90, 74,
    O, 92};

// Linear search; null means the number has no row, and devscan_addftypes then skips it. The
// pointer refers to the static table and stays valid.
const row* rowof(int32_t type) {
  for (const row& r : kRows)
    if (r.type == type) return &r;
  return nullptr;
}

// ---- Options ----

void setoption(ofstyp& r, std::string_view name, int32_t value) {
  // Maps option names to member pointers, so a new flag needs just an entry here. A flag named by
  // a row is set to 1 and there is no way to clear one; an unknown name matches neither table and
  // is silently ignored.
  static const struct {
    const char* name;
    uint8_t ofstyp::*flag;
  } flags[] = {{"dense", &ofstyp::dense},         {"istext", &ofstyp::istext},
               {"container", &ofstyp::container}, {"isimage", &ofstyp::isimage},
               {"isstream", &ofstyp::isstream},   {"hdrsize", &ofstyp::hdrsize},
               {"noeofsize", &ofstyp::noeofsize}, {"fidminsize", &ofstyp::fidminsize},
               {"unreliable", &ofstyp::unreliable}, {"chained", &ofstyp::chained},
               {"chainalign", &ofstyp::chainalign}, {"seqfid", &ofstyp::seqfid},
               {"eofcand", &ofstyp::eofcand},     {"noselfend", &ofstyp::noselfend},
               {"eoftype", &ofstyp::eoftype},     {"auxmark", &ofstyp::auxmark},
               {"eofnested", &ofstyp::eofnested}, {"eofoptional", &ofstyp::eofoptional},
               {"nofscalc", &ofstyp::nofscalc},   {"extflag", &ofstyp::extflag}};
  // Options that carry a number. Mind "eoftyp", the number of the marker type that ends this one,
  // against the flag "eoftype", which makes the type itself a marker.
  static const struct {
    const char* name;
    int32_t ofstyp::*field;
  } numbers[] = {{"signofs", &ofstyp::signofs}, {"scmxofs", &ofstyp::scmxofs},
                 {"eofofs", &ofstyp::eofofs},   {"hdradd", &ofstyp::hdradd},
                 {"hdralign", &ofstyp::hdralign}, {"eoftyp", &ofstyp::eoftyp}};
  for (const auto& f : flags)
    if (name == f.name) r.*(f.flag) = 1;
  for (const auto& n : numbers)
    if (name == n.name) r.*(n.field) = value;
}

// Splits the list at ';' and applies the items from left to right. "eoftype; eofofs 504; eoftyp
// 75" sets the flag eoftype, then eofofs = 504, then eoftyp = 75. Null and "" change nothing.
void setoptions(ofstyp& r, const char* options) {
  std::string_view s = options ? options : "";
  while (!s.empty()) {
    // The last item has no ';', so find gives npos and the minimum turns that into the rest of the
    // string.
    const size_t end = std::min(s.find(';'), s.size());
    std::string_view item = s.substr(0, end);
    // Drops the item together with its ';'. The clamp matters for the last item, where end + 1
    // would pass the end of the view, which remove_prefix does not allow.
    s.remove_prefix(std::min(end + 1, s.size()));
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    // Without a space the item is a bare flag: value stays 0 and the name is the whole item. With
    // one, the digits are summed up, "511" as 5, 51, 511. They are not checked, so the digits must
    // run right up to the ';' with no space between.
    const size_t sp = item.find(' ');
    int32_t value = 0;
    if (sp != std::string_view::npos)
      for (char c : item.substr(sp + 1)) value = value * 10 + (c - '0');
    setoption(r, item.substr(0, sp), value);
  }
}

// ---- Signatures ----

struct parsedsig {
  uint8_t cond = kCondNone;
  // With an anchor set, bytes, mask and the offsets below describe the rest after the '+'. The
  // anchor's own offset is not kept, which is why the notation writes it as "at 0".
  bool hasanchor = false;
  uint8_t anchor[4] = {};
  // Parallel arrays of equal length. A mask byte of 0xFF compares the whole byte, 0 skips it, and
  // 0xDF leaves out bit 0x20, the difference between upper and lower case in ASCII.
  std::vector<uint8_t> bytes, mask;
  bool masked = false;
  // Range of start offsets, both ends equal for a plain "at N"; both stay 0 when the signature
  // gives no "at".
  int32_t minofs = 0, maxofs = 0;
};

// Reads the notation from left to right, cutting what it has consumed off the front of s_. It
// holds a view and no copy, so the string must outlive the parser, which the literals in kRows do.
// The text is expected to be well formed; there is no error result.
class sigparser {
 public:
  explicit sigparser(std::string_view s) : s_(s) {}
  // The next signature; false at the end.
  bool next(parsedsig& out) {
    // The caller reuses one parsedsig for the whole list, so a condition, anchor or mask of the
    // signature before must not carry over.
    out = parsedsig{};
    skip();
    if (s_.empty()) return false;
    // Has to come before bytes(), which would otherwise take the letters of AND for a hexadecimal
    // pair.
    if (word("AND")) out.cond = kCondAnd;
    std::vector<uint8_t> b, m;
    bytes(b, m);
    range(out.minofs, out.maxofs);
    skip();
    // What was read so far turns out to be the anchor. For "RIFF" at 0 + "WAVE" at 8, anchor
    // becomes "RIFF", and bytes ends up as "WAVE" with minofs = maxofs = 8.
    if (!s_.empty() && s_.front() == '+') {
      s_.remove_prefix(1);
      out.hasanchor = true;
      std::memcpy(out.anchor, b.data(), std::min<size_t>(4, b.size()));
      // bytes() appends, so both arrays must be emptied or the rest would begin with the anchor
      // again.
      b.clear();
      m.clear();
      bytes(b, m);
      range(out.minofs, out.maxofs);
    }
    // The index counts from the start of b, which is the rest if there is an anchor. In "<!DOCTYPE
    // HTML" at 0 ci 4 the bytes "<!DO" stay exact and folding starts at 'C', hence the separate
    // rows for "<!Do" and "<!do". In a u"" text each letter takes two bytes, so the index counts
    // both.
    if (word("ci")) {
      const int32_t from = number();
      for (size_t i = size_t(std::max(from, 0)); i < b.size(); i++) {
        const uint8_t c = uint8_t(b[i] | 0x20);
        if (c >= 'a' && c <= 'z' && m[i] == 0xFF) m[i] = 0xDF;
      }
    }
    skip();
    // Leaves the view at the start of the next signature, or empty after the last one, which makes
    // the next call return false.
    if (!s_.empty() && s_.front() == ';') s_.remove_prefix(1);
    // Must be worked out before m is moved out below. It stays false when every byte is compared
    // in full, and addsignatures then passes no mask.
    out.masked = std::any_of(m.begin(), m.end(), [](uint8_t x) { return x != 0xFF; });
    out.bytes = std::move(b);
    out.mask = std::move(m);
    return true;
  }

 private:
  // Newlines count as blanks because the longer raw strings in kRows run over several lines. Tabs
  // do not, so they must not be used there.
  void skip() {
    while (!s_.empty() && (s_.front() == ' ' || s_.front() == '\n')) s_.remove_prefix(1);
  }
  // Consumes w only on a match, so it can be used to probe for optional parts; leading blanks are
  // gone either way. It compares a prefix and does not check that the word ends there.
  bool word(std::string_view w) {
    skip();
    if (s_.substr(0, w.size()) != w) return false;
    s_.remove_prefix(w.size());
    return true;
  }
  // Stops at the first character that is no digit, so in "10..2154" it returns 10 and leaves
  // "..2154" for range(). With no digit it returns 0.
  int32_t number() {
    skip();
    int32_t v = 0;
    while (!s_.empty() && s_.front() >= '0' && s_.front() <= '9') {
      v = v * 10 + (s_.front() - '0');
      s_.remove_prefix(1);
    }
    return v;
  }
  // Accepts capitals only, so the hexadecimal pairs in kRows must be written in upper case; other
  // characters give -1.
  static int hex(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  }
  // Bytes up to "at".
  void bytes(std::vector<uint8_t>& b, std::vector<uint8_t>& m) {
    for (;;) {
      skip();
      if (s_.empty() || s_.substr(0, 3) == "at ") return;
      // A wide text gets a zero after each character, which is UTF-16LE for ASCII alone: u"<?xml"
      // becomes the ten bytes 3C 00 3F 00 78 00 6D 00 6C 00.
      const bool wide = s_.substr(0, 2) == "u\"";
      if (wide || s_.front() == '"') {
        s_.remove_prefix(wide ? 2 : 1);
        // The text runs to the next quote with no escapes, so a quote character inside a signature
        // has to be given as the pair 22.
        const size_t end = s_.find('"');
        for (char c : s_.substr(0, end)) {
          b.push_back(uint8_t(c));
          m.push_back(0xFF);
          if (wide) {
            b.push_back(0);
            m.push_back(0xFF);
          }
        }
        s_.remove_prefix(std::min(end + 1, s_.size()));
      } else if (s_.substr(0, 2) == "??") {
        b.push_back(0);
        m.push_back(0);
        s_.remove_prefix(2);
      } else {
        // Two digits make one byte, so "89" gives 8 << 4 | 9 = 0x89. Both must be present.
        b.push_back(uint8_t(hex(s_[0]) << 4 | hex(s_[1])));
        m.push_back(0xFF);
        s_.remove_prefix(2);
      }
    }
  }
  // Leaves lo and hi untouched if there is no "at". "at 257" sets both to 257; "at 30..128" gives
  // 30 and 128.
  void range(int32_t& lo, int32_t& hi) {
    if (!word("at")) return;
    lo = hi = number();
    if (word("..")) hi = number();
  }
  std::string_view s_;
};

bool typeenabled(const rawinfo& ri, int32_t t) { return !ri.rec(t).disabled; }

// Adds the signatures in the order written. That order counts, because an AND entry is chained to
// the one added just before: in 29 the "NIKON" at 10..2154 belongs to the "MM" or "II*" header in
// front of it.
void addsignatures(devscan_info* ctx, const char* sigs, int32_t type) {
  sigparser p(sigs ? sigs : "");
  parsedsig s;
  while (p.next(s))
    ofstyps_addsignex(ctx, type, s.cond, s.hasanchor ? s.anchor : nullptr, s.bytes.data(),
                      s.minofs, s.maxofs, int32_t(s.bytes.size()),
                      s.masked ? s.mask.data() : nullptr);
}

// Writes a row's fields (the flags it names; the others keep their values).
void writerow(rawinfo& ri, const row& w) {
  // The record outlives a reset of the signature tables, so this runs over values written earlier.
  // Title and lists are replaced, but disabled is not touched, which keeps the user's choice of
  // types.
  ofstyp& r = ri.rec(w.type);
  r.title = w.title;
  if (w.def) r.defext = w.def;
  if (w.exts) {
    // "doc*" items form the second list, registered with the flag set.
    std::u16string list, flagged;
    // "doc*, xls, ppt, msi, msp" is split into flagged = "doc" and list = "xls, ppt, msi, msp";
    // the star itself is cut off.
    std::u16string_view s = w.exts;
    while (!s.empty()) {
      const size_t end = std::min(s.find(u','), s.size());
      std::u16string_view item = s.substr(0, end);
      s.remove_prefix(std::min(end + 1, s.size()));
      while (!item.empty() && item.front() == u' ') item.remove_prefix(1);
      const bool star = !item.empty() && item.back() == u'*';
      if (star) item.remove_suffix(1);
      std::u16string& to = star ? flagged : list;
      if (!to.empty()) to += u", ";
      to += item;
    }
    // A list of flagged items alone is the type's list, flagged (87 "doc").
    if (list.empty()) {
      // registerexts passes extflag along with extlist, so setting it here keeps the items flagged
      // although they sit in the plain list.
      r.extlist = flagged;
      r.extflag = 1;
    } else {
      r.extlist = list;
      r.extlist2 = flagged;
    }
  }
  setoptions(r, w.options);
}

// Registers the type's extensions from the first source that has content: the list, else the
// default extension, else the title itself. Marker and auxmark types stop before the title, which
// is no extension for them. The flagged second list is added in addition to that.
void registerexts(devscan_info* ctx, int32_t t) {
  const ofstyp& r = devscan_raw(ctx)->rec(t);
  if (!r.extlist2.empty()) ofstyps_addextCarr(ctx, t, r.extlist2, 1);
  if (!r.extlist.empty())
    ofstyps_addextCarr(ctx, t, r.extlist, r.extflag);
  else if (!r.defext.empty())
    ofstyps_addextC_ex(ctx, t, r.defext.c_str(), r.extflag, int32_t(r.defext.size()));
  else if (!r.eoftype && !r.auxmark)
    ofstyps_addextC_ex(ctx, t, r.title.c_str(), r.extflag, int32_t(r.title.size()));
}

}  // namespace

// Fills the tables from the records' disabled flags, so it expects tables just emptied by
// rawscan_resetsignatures; called alone it would add everything a second time. The steps depend on
// their order: extensions need the written rows, and step 7 undoes part of step 6.
void devscan_addftypes(devscan_info* ctx) {
  rawinfo* rip = devscan_raw(ctx);
  if (!rip) return;
  rawinfo& ri = *rip;
  // 1. End-marker types.
  for (const auto& m : kMarkers) {
    ofstyp& r = ri.rec(m.type);
    r.title = m.title;
    r.eoftype = 1;
    if (m.type == 5) r.eofnested = 1;
  }
  // 2. The built-in types, their signatures in this order, then the groups.
  for (const int16_t t : kOrder) {
    const row* w = rowof(t);
    if (!w) continue;
    ofstyp& r = ri.rec(t);
    // Type 93 has no switch of its own: it is on exactly when at least one of 87 to 92 is. This is
    // worked out again at each reset and overrides whatever the record held, and it must happen
    // before the enabled test below.
    if (t == 93) {
      r.disabled = 1;
      for (int32_t k = 87; k <= 92; k++)
        if (typeenabled(ri, k)) r.disabled = 0;
    }
    // A disabled one of these gets its title and nothing else; its options and extensions are not
    // written until a reset finds it enabled.
    if ((t >= 94 && t <= 96) && r.disabled) {
      r.title = w->title;
    } else {
      writerow(ri, *w);
    }
    bool on = typeenabled(ri, t);
    // For 15 the list is 15, 16, 73 and 74: with 15 off and 73 on, "MZ" is still added, under type
    // 15. Without this, 73 would lose its only signature, since its own row has none.
    if (w->oneof.size()) {
      on = false;
      for (const int16_t k : w->oneof) on = on || typeenabled(ri, k);
    }
    if (on) addsignatures(ctx, w->sigs, t);
  }
  for (int32_t g = kRawGroupFirst; g < kRawUserFirst; g++) {
    ofstyp& r = ri.rec(g);
    r.title = kGroups[g - kRawGroupFirst];
    // Groups are records with a title but are kept disabled, so the later steps do not treat them
    // as file types.
    r.isgroup = r.disabled = 1;
  }
  // 3. Extensions of the enabled built-in types.
  for (int32_t t = kRawBuiltinFirst; t < kRawUserFirst; t++) {
    // The range includes the group numbers, hence the test for isgroup. Records without a title
    // are unused numbers. A type with nofscalc stays out of the extension table.
    const ofstyp& r = ri.rec(t);
    if (!r.title.empty() && !r.isgroup && !r.disabled && !r.nofscalc) registerexts(ctx, t);
  }
  // 4. User types.
  for (int32_t t = kRawUserFirst; t < ri.typesnum && t < kRawTypeEnd; t++) {
    ofstyp& r = ri.rec(t);
    // The search prevents a type from being listed twice, since this runs again at each reset.
    // Types the user has already placed keep their position; new ones go to the group Other, and
    // marker types are not listed.
    if (!r.eoftype && std::find(ri.setts.sorted.begin(), ri.setts.sorted.end(), t) ==
                          ri.setts.sorted.end())
      ofstyp_addsorted(ri.setts, kRawGroupOther, t);
    if (r.defext.empty() && !r.extlist.empty()) r.defext = rawscan_firstext(r.extlist);
    if (!r.disabled && !r.nofscalc && !r.extlist.empty())
      ofstyps_addextCarr(ctx, t, r.extlist, r.extflag);
    // The highest minofs among the type's signatures, or -1 if it has none.
    int32_t base = -1;
    for (const custsign& c : ri.setts.custsigns)
      if (c.type == t) base = std::max(base, c.minofs);
    // Rounds down to a whole multiple of 512: a signature at 1300 gives 1300 / 512 * 512 = 1024.
    // Below 512 the field keeps its value. A marker type stores the result in eofofs, others in
    // signofs.
    if (base >= 512) (r.eoftype ? r.eofofs : r.signofs) = base / 512 * 512;
  }
  // 5. User signatures.
  for (const custsign& c : ri.setts.custsigns) {
    const int32_t t = c.type;
    // The range tests come first because t is then used as a record number. Signatures of disabled
    // types and empty ones are left out.
    if (t < kRawUserFirst || t >= ri.typesnum || ri.rec(t).disabled || c.sig.empty()) continue;
    // A mask counts only if it has one byte for each signature byte; with another length the
    // signature is added without a mask.
    const bool masked = c.mask.size() == c.sig.size();
    ofstyps_addsignex(ctx, t, c.cond, nullptr, c.sig.data(), c.minofs, c.maxofs,
                      int32_t(c.sig.size()), masked ? c.mask.data() : nullptr);
  }
  // 6. End-marker types are off, except where an enabled type ends at their markers (7).
  for (int32_t t = kRawTypeFirst; t < ri.typesnum && t < kRawTypeEnd; t++) {
    ofstyp& r = ri.rec(t);
    // Also covers marker types made by the user, as the loop runs to typesnum. nofscalc stays set
    // even if step 7 turns the type back on.
    if (r.eoftype && t != kRawTypeZero) r.disabled = r.nofscalc = 1;
  }
  for (int32_t t = kRawBuiltinFirst; t < ri.typesnum && t < kRawTypeEnd; t++) {
    const ofstyp& r = ri.rec(t);
    // eoftyp is checked before it serves as a record number. An enabled 13 with eoftyp 6 turns
    // marker 6 back on. 75 names itself, but step 6 has just disabled it, so it is skipped here
    // and comes back only through another type such as 76.
    if (r.disabled || r.isgroup || !rawtype_valid(r.eoftyp)) continue;
    ofstyp& m = ri.rec(r.eoftyp);
    if (!m.eoftype) continue;
    m.disabled = 0;
    // The extension is registered for the type that ends at the marker, not for the marker.
    if (!r.defext.empty() && !r.nofscalc) ofstyps_addextC(ctx, t, r.defext.c_str());
  }
}

// Empties the signature tables and fills them again from the type records. The records are not
// cleared, so this is the call that makes a changed disabled flag or user signature take effect in
// the tables.
void rawscan_resetsignatures(devscan_info* ctx) {
  rawinfo* ri = devscan_raw(ctx);
  if (!ri) return;
  ri->signsnum = ri->signsandnum = ri->eofsignsnum = ri->eofsignsandnum = 0;
  ri->anchors4num = ri->anchors3num = 0;
  rawscan_clearsignindex(*ri);
  ri->pool.clear();
  // -1 stands for no signature yet, so nothing added from here on is linked to an entry of the
  // dropped tables.
  ri->lastsigntype = ri->lasteoftype = -1;
  ri->lastsignidx = ri->lasteofidx = -1;
  ri->lastwasanchor = 0;
  // With keepextcount the entries survive and just lose their type, which the refill assigns anew;
  // otherwise the table is empty and the loop below has nothing to do.
  if (!ri->keepextcount) ctx->exttable.clear();
  for (devscan_extentry& e : ctx->exttable) e.type = 0;
  devscan_addftypes(ctx);
}

void devscan_addrawinfo(devscan_info* ctx) {
  if (!ctx) return;
  // A context holds one raw module: the one of a table being replaced goes with it.
  if (trawscan_module* old = rawscan_module(ctx)) devscan_freemodule(old);
  auto ri = std::make_unique<rawinfo>();
  // There are no user types yet, so the first fill passes over steps 4 and 5.
  ri->typesnum = kRawUserFirst;
  // Types that start switched off. This must precede the reset, which reads the flags when it
  // decides on signatures and extensions.
  for (const int32_t t : {43, 66, 74, 82}) ri->rec(t).disabled = 1;
  // Must come before the reset, which reaches the table through ctx and returns at once if there
  // is none. The local pointer is empty after the move, so the table is fetched from ctx again
  // below.
  ctx->raw.attach(std::move(ri));
  rawscan_resetsignatures(ctx);
  rawinfo& r = *ctx->raw.get();
  r.setts.sorted.clear();
  r.setts.sortedgroupsend = 0;
  // Current group for the members that follow. The order list begins with a group, so this start
  // value is replaced at the first entry.
  int32_t group = kRawGroupOther;
  for (const int16_t t : kDisplayOrder) {
    // A number in the group range opens a new group and is entered with member 0; the numbers
    // after it are added under that group until the next one.
    if (t >= kRawGroupFirst && t < kRawUserFirst) {
      group = t;
      ofstyp_addsorted(r.setts, group, 0);
    } else {
      ofstyp_addsorted(r.setts, group, t);
    }
  }
  ofstyp_addsorted_rest(r.setts);
  ctx->fidsfound = 0;
  r.eofsfound = r.recalcmark = 0;
  for (uint32_t& f : ctx->module_flags) f |= 0x10;
  // Made last, when ctx already holds the filled table. A later call finds this module through
  // rawscan_module and frees it before building anew.
  trawscan_module::New(ctx);
}

}  // namespace vorn
