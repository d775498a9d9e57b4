# Writes a C++ source holding the bytes of a file: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=...
# -P embed_file.cmake. The source defines `std::span<const uint8_t> vorn::SYMBOL()`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR bytes "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" body "${body}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"#include <cstdint>\n#include <span>\n\n"
"namespace vorn {\n\n"
"static const uint8_t kData[${bytes} + 1] = {\n${body}0};\n\n"
"std::span<const uint8_t> ${SYMBOL}() { return {kData, ${bytes}}; }\n\n"
"}  // namespace vorn\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
