// Verification of minisign signatures (Ed25519; the prehashed "ED" form over BLAKE2b-512 and the
// legacy "Ed" form), with the key and the signature given as Base64 of their files' text, as a
// release feed and the configuration carry them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace host::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// Parses Base64 of the text of a minisign public-key file. Answers the key or an error text.
std::variant<MinisignKey, std::string> parse_public_key(std::string_view base64_file);

// Checks `data` against Base64 of the text of a minisign signature file: key ids must match,
// the signature must verify, and so must the global signature over signature + trusted comment.
// Answers nothing when everything verifies, else the reason.
std::optional<std::string> verify_signature(std::span<const std::uint8_t> data,
                                            std::string_view base64_signature_file,
                                            const MinisignKey& key);

}  // namespace host::updater
