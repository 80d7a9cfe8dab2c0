// Verification of minisign signatures (Ed25519 through libsodium), streaming: the signed file
// passes through `Verifier::update` in pieces of any size, so memory stays the same whatever
// the file's length. Both signature forms are read: the pre-hashed one ("ED", BLAKE2b-512 of
// the file is signed) and the legacy one ("Ed", the file itself is signed).
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.hpp"

namespace selvaro::shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

enum class Algorithm { Legacy, Prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Accepts the text of a public key file, its key line alone, or the file's text in Base64 (the
// form of the build setting). An error text when none of these reads.
Result<PublicKey> parse_public_key(std::string_view text);

// Accepts the text of a .minisig file or that text in Base64 (the release feed's form).
Result<Signature> parse_signature(std::string_view text);

// Checks, in this order, stopping at the first failure: the algorithm, the key id, the
// signature over the file, then the signature over the trusted comment.
class Verifier {
 public:
  Verifier(const PublicKey& key, const Signature& signature);
  void update(const void* data, std::size_t size);
  // Nothing when the file and its trusted comment are signed by the key; else the reason.
  Result<> finish();

 private:
  PublicKey key_;
  Signature signature_;
  crypto_generichash_state blake_{};
  crypto_hash_sha512_state sha_{};
};

}  // namespace selvaro::shell::minisign
