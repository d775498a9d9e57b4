// signlng: signs a language file with the private key, or checks a signed file.
//
//   signlng KEY.pem IN.lng OUT.lng   writes IN with the signatures 205 and 202 to OUT
//   signlng -verify KEY.pem FILE.lng checks FILE's signature against KEY's public half
//
// The key is read with `openssl rsa -text`; keep the private key outside the repository.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "foundation/srcstr_file.h"
#include "lngsign.h"

extern char** environ;

namespace {

// Runs openssl rsa -text on the key file and returns its output.
bool key_text(const char* path, std::string& out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  // Without -pubin openssl expects a private key, so checking a signature needs the private PEM
  // too.
  const char* argv[] = {"openssl", "rsa", "-in", path, "-text", "-noout", nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end has to go, or the read loop would not see end of file after openssl
  // exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained: openssl could otherwise block on a full pipe while
  // the parent waits for it to exit.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The big-endian bytes of a "name:" block of colon-separated hex lines.
std::vector<uint8_t> field(const std::string& text, const std::string& name) {
  // Block lines must start with whitespace, so the match ends at the next label in the first
  // column.
  std::regex re(name + ":\\s*\\n((?:\\s+[0-9a-f:]+\\n)+)");
  std::smatch m;
  std::vector<uint8_t> out;
  if (!std::regex_search(text, m, re)) return out;
  std::string hex;
  for (char c : m[1].str())
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  // Leading zero bytes are then stripped, since openssl prints one before a number whose top bit
  // is set: a 1,024-bit modulus arrives as 129 bytes and leaves as the 128 that lng_sign_text asks
  // for.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  while (out.size() > 1 && out[0] == 0) out.erase(out.begin());
  return out;
}

// Turns openssl's decimal value into big-endian bytes by putting each low byte at the front: 65537
// is 0x10001 and gives 01 00 01. No match gives an empty vector.
std::vector<uint8_t> public_exponent(const std::string& text) {
  std::smatch m;
  std::vector<uint8_t> out;
  if (!std::regex_search(text, m, std::regex("publicExponent: (\\d+)"))) return out;
  unsigned long long e = std::stoull(m[1].str());
  while (e) out.insert(out.begin(), uint8_t(e & 0xFF)), e >>= 8;
  return out;
}

bool read_file(const char* path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), {});
  return true;
}

// Returns 0 when verified, 1 when not and 2 when the key or the file cannot be read; main passes
// this on as the exit status.
int verify(const char* keypath, const char* path) {
  std::string kt, text;
  if (!key_text(keypath, kt) || !read_file(path, text)) return 2;
  // lng_verify_signature takes no key argument, so the public key has to be set before it is
  // called.
  vorn::srcstr_setpublickey(public_exponent(kt), field(kt, "modulus"));
  vorn::LngReadState st;
  size_t pos = 0;
  vorn::LngLineReader reader(
      [&](uint8_t* dst, size_t n) {
        size_t k = std::min(n, text.size() - pos);
        std::copy_n(text.data() + pos, k, reinterpret_cast<char*>(dst));
        pos += k;
        return k;
      },
      65536);
  vorn::lng_read_entries(reader, false, st);
  const auto& sig = st.entries[vorn::kLngSignature];
  // A file without a 202 entry counts as not verified, and the test keeps an empty sig from being
  // dereferenced.
  bool ok = sig && vorn::lng_verify_signature(
                       std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sig->data()), sig->size()),
                       vorn::lng_file_digest(st.entries));
  std::printf("%s\n", ok ? "verified" : "not verified");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "-verify") return verify(argv[2], argv[3]);
  if (argc != 4) {
    std::fprintf(stderr, "usage: signlng KEY.pem IN.lng OUT.lng | signlng -verify KEY.pem FILE.lng\n");
    return 2;
  }
  std::string kt, text;
  if (!key_text(argv[1], kt)) {
    std::fprintf(stderr, "signlng: cannot read the key %s\n", argv[1]);
    return 2;
  }
  if (!read_file(argv[2], text)) {
    std::fprintf(stderr, "signlng: cannot read %s\n", argv[2]);
    return 2;
  }
  vorn::LngPrivateKey key{field(kt, "modulus"), field(kt, "privateExponent")};
  std::string out = vorn::lng_sign_text(text, key);
  // Checked before OUT is opened and truncated, so a rejected key leaves an existing file as it
  // was.
  if (out.empty()) {
    std::fprintf(stderr, "signlng: the key must be a 1,024-bit RSA key\n");
    return 2;
  }
  std::ofstream f(argv[3], std::ios::binary | std::ios::trunc);
  f << out;
  return f.good() ? 0 : 2;
}
