/*
 * Decodes a minisign public key and signature, each given as Base64 of its file's text, and checks
 * data against them with libsodium's Ed25519. Both entry points follow the same path: decode the
 * outer Base64, split the text into lines, then decode the Base64 payload lines and check their
 * sizes and two-byte algorithm tags. verify_signature then checks the key id, then the signature
 * over the data (or over its BLAKE2b-512 digest in the "ED" form), then the global signature over
 * the signature bytes plus the trusted comment. Both first make sure libsodium has started.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace host::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Decodes standard-alphabet Base64 into a buffer as long as the input, which is never shorter than
// the decoded bytes, and skips CR and LF. The decoder stops at the first character it cannot use,
// so the end check makes any trailing junk fail the whole decode rather than yield the prefix.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Splits on LF and drops one trailing CR per line. A final newline adds no empty line, but blank
// lines in between stay, so callers' line indexes keep their places. Empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// sodium_init runs once, on first call, as a function-local static. A failure is remembered, and
// every later call answers false.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::variant<MinisignKey, std::string> parse_public_key(std::string_view base64_file) {
  if (!sodium_ready()) return std::string("the signature library failed to start");
  auto text = base64_decode(base64_file);
  if (!text) return std::string("the public key is not valid Base64");
  auto lines = lines_of(*text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return std::string("the public key is not a minisign public-key file");
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 2 + 8 + 32) return std::string("the public key is malformed");
  if (raw->compare(0, 2, "Ed") != 0) return std::string("unsupported public-key algorithm");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

std::optional<std::string> verify_signature(std::span<const std::uint8_t> data,
                                            std::string_view base64_signature_file,
                                            const MinisignKey& key) {
  if (!sodium_ready()) return "the signature library failed to start";
  auto text = base64_decode(base64_signature_file);
  if (!text) return "the signature is not valid Base64";
  auto lines = lines_of(*text);
  // The four lines are the untrusted comment, the Base64 signature, the trusted comment and the
  // Base64 global signature. Lines past the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return "the signature is not a minisign signature file";
  auto sig = base64_decode(lines[1]);
  // The layout is 2 tag bytes, 8 key-id bytes and a 64-byte Ed25519 signature, 74 bytes in all.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) return "the signature is malformed";
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return "the global signature is malformed";

  // "ED" means the data was hashed before signing, and "Ed" that it was signed as is. Any other
  // tag is refused before any verification runs.
  const bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return "unsupported signature algorithm";
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return "the signature was made with another key";

  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int result;
  if (prehashed) {
    // The full 64-byte unkeyed BLAKE2b digest of the data is what a prehashed signature covers.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    result = crypto_sign_verify_detached(signature, digest, sizeof digest, key.public_key.data());
  } else {
    result = crypto_sign_verify_detached(signature, data.data(), data.size(),
                                         key.public_key.data());
  }
  if (result != 0) return "the signature does not verify";

  // The trusted comment is signed together with the signature, so it cannot be edited.
  std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment text that comes
  // after the "trusted comment: " prefix.
  std::string signed_part(sig->data() + 10, crypto_sign_BYTES);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.public_key.data()) != 0)
    return "the trusted comment's signature does not verify";
  return std::nullopt;
}

}  // namespace host::updater
