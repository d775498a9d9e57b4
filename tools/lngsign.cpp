/*
 * Builds a signed copy of a language file's text. Old signature lines are dropped, the rest is
 * parsed into entries, and the translator-information signature is appended first, so that the
 * parse feeding the file digest already sees it. The digest is then padded, raised to the private
 * exponent and appended as escaped bytes. An empty string reports failure.
 */
#include "lngsign.h"

#include <algorithm>
#include <cstring>

#include "foundation/rsa.h"
#include "foundation/srcstr_file.h"

namespace vorn {

namespace {

LngEntries read_entries(const std::string& text) {
  LngReadState st;
  size_t pos = 0;
  LngLineReader reader(
      [&](uint8_t* dst, size_t n) {
        size_t k = std::min(n, text.size() - pos);
        if (k) std::memcpy(dst, text.data() + pos, k);
        pos += k;
        return k;
      },
      65536);
  lng_read_entries(reader, false, st);
  // The move must be explicit, as a member of a local would otherwise be copied.
  return std::move(st.entries);
}

bool starts_entry(std::string_view line, std::string_view prefix) {
  size_t b = line.find_first_not_of(" \t");
  return b != std::string_view::npos && line.substr(b).starts_with(prefix);
}

}  // namespace

std::string lng_escape_bytes(const uint8_t* data, size_t n) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += "\\x";
    out += hex[data[i] >> 4];
    out += hex[data[i] & 15];
  }
  return out;
}

std::string lng_sign_text(std::string_view text, const LngPrivateKey& key) {
  if (key.modulus.size() != kLngSignatureBytes || key.exponent.empty()) return {};
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t e = text.find('\n', pos);
    std::string_view line = text.substr(pos, e == std::string_view::npos ? std::string_view::npos : e + 1 - pos);
    if (!starts_entry(line, "202=") && !starts_entry(line, "205=")) out += line;
    pos = e == std::string_view::npos ? text.size() : e + 1;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';

  LngEntries entries = read_entries(out);
  if (entries[kLngTranslatorInfo]) {
    auto sig = lng_info_signature(lng_text8(*entries[kLngTranslatorInfo]));
    out += "\n205=" + lng_escape_bytes(sig.data(), sig.size()) + "\n";
    entries = read_entries(out);
  }
  auto digest = lng_file_digest(entries);

  // PKCS #1 v1.5 type 1 block around the bare digest, then block^d mod n.
  std::vector<uint8_t> block(kLngSignatureBytes, 0xFF);
  // The leading zero keeps the block, read as a big-endian number, below a modulus whose top byte
  // is nonzero. With 128 bytes and, say, a 16-byte digest, the separator lands at 111 and the
  // digest at 112 to 127.
  block[0] = 0;
  block[1] = 1;
  block[kLngSignatureBytes - digest.size() - 1] = 0;
  std::copy(digest.begin(), digest.end(), block.end() - ptrdiff_t(digest.size()));
  // hexpmod works on little-endian numbers, so its inputs are reversed here and the result is
  // turned back before it is escaped.
  std::vector<uint8_t> base(block.rbegin(), block.rend());
  std::vector<uint8_t> exp(key.exponent.rbegin(), key.exponent.rend());
  std::vector<uint8_t> mod(key.modulus.rbegin(), key.modulus.rend());
  std::vector<uint8_t> result(kLngSignatureBytes, 0);
  if (hexpmod(base, exp, result, mod) <= 0) return {};
  std::reverse(result.begin(), result.end());
  out += "\n202=" + lng_escape_bytes(result.data(), result.size()) + "\n";
  return out;
}

}  // namespace vorn
