/*
 * Parses minisign public keys and signatures with libsodium and checks a download against them
 * while it streams in. Both parsers accept either the text file or its Base64 encoding, and refuse
 * any decoded field of the wrong size. The key line holds a 2-byte algorithm tag, an 8-byte key id
 * and the 32-byte key. Verifier feeds each chunk into BLAKE2b for the prehashed form, or into
 * SHA-512 already seeded with R and the key for the legacy form. finish() checks the key id, then
 * the Ed25519 equation, then the global signature over the signature and its trusted comment.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace selvaro::shell::minisign {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

bool sodium_ready() {
  // The static runs sodium_init once. It returns 1 when already initialised, so only a negative
  // result counts as failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  // Four Base64 characters make three bytes, plus slack; whitespace inside the text is skipped
  // while decoding.
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// A trailing "\r" is stripped from each line, and a final newline adds no empty last line:
// "a\n\nb" gives "a", "", "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text as given when it reads as a minisign file, else its Base64 decoding when that does.
std::optional<std::string> file_text(std::string_view text) {
  // Text that starts with the untrusted comment is used as it is; otherwise it must decode from
  // Base64 to text that does.
  text = trim(text);
  if (text.substr(0, kUntrustedPrefix.size()) == kUntrustedPrefix) return std::string(text);
  auto decoded = from_base64(text);
  if (!decoded) return std::nullopt;
  std::string s(decoded->begin(), decoded->end());
  if (trim(s).substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) return std::nullopt;
  return s;
}

// Ed25519's group order, little-endian: S must be below it.
constexpr std::array<std::uint8_t, 32> kOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Compares from index 31, the most significant byte because the order is little-endian, and only a
// value strictly below the order counts.
bool canonical_scalar(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] < kOrder[i]) return true;
    if (s[i] > kOrder[i]) return false;
  }
  return false;  // equal to the order
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return fail("the cryptography library did not start");
  std::string_view line = trim(text);
  std::optional<std::string> file;
  // A bare key is 56 Base64 characters, the 42 key bytes; anything else is read as a key file
  // whose second line holds the key.
  if (line.size() != 56) {
    file = file_text(text);
    if (!file) return fail("the update key is not a minisign public key");
    auto lines = lines_of(trim(*file));
    if (lines.size() < 2) return fail("the update key file has no key line");
    line = trim(lines[1]);
  }
  auto bytes = from_base64(line);
  // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and the 32-byte key.
  if (!bytes || bytes->size() != 42) return fail("the update key is not a minisign public key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("the update key is not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  if (crypto_core_ed25519_is_valid_point(key.key.data()) != 1) {
    return fail("the update key is not a valid Ed25519 key");
  }
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  if (!sodium_ready()) return fail("the cryptography library did not start");
  auto file = file_text(text);
  if (!file) return fail("the signature is not a minisign signature");
  auto lines = lines_of(trim(*file));
  if (lines.size() < 4) return fail("the signature is incomplete");
  auto sig = from_base64(trim(lines[1]));
  // The 74 bytes are a 2-byte algorithm tag, an 8-byte key id and the 64-byte signature.
  if (!sig || sig->size() != 74) return fail("the signature is not a minisign signature");
  Signature out;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.algorithm = Algorithm::Legacy;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.algorithm = Algorithm::Prehashed;
  } else {
    return fail("the signature uses an unknown algorithm");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) {
    return fail("the signature has no trusted comment");
  }
  // The comment is kept exactly as written after its prefix, because the global signature covers
  // these bytes.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = from_base64(trim(lines[3]));
  if (!global || global->size() != 64) return fail("the trusted comment's signature is unreadable");
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Verifier::Verifier(const PublicKey& key, const Signature& signature)
    : key_(key), signature_(signature) {
  sodium_ready();
  // The BLAKE2b state gives a 64-byte digest for the prehashed form; both states are set up
  // whatever the algorithm.
  crypto_generichash_init(&blake_, nullptr, 0, crypto_generichash_BYTES_MAX);
  // The legacy form signs the file itself. Ed25519 hashes R, the public key, then the message,
  // so the message can be fed in as it arrives.
  crypto_hash_sha512_init(&sha_);
  // R is the first 32 bytes of the signature.
  crypto_hash_sha512_update(&sha_, signature_.signature.data(), 32);
  crypto_hash_sha512_update(&sha_, key_.key.data(), key_.key.size());
}

void Verifier::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (signature_.algorithm == Algorithm::Prehashed) {
    crypto_generichash_update(&blake_, bytes, size);
  } else {
    crypto_hash_sha512_update(&sha_, bytes, size);
  }
}

Result<> Verifier::finish() {
  // A signature from another key is refused before any curve arithmetic.
  if (sodium_memcmp(key_.key_id.data(), signature_.key_id.data(), 8) != 0) {
    return fail("the update was signed with another key");
  }
  if (signature_.algorithm == Algorithm::Prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&blake_, digest.data(), digest.size());
    // The prehashed form signs the 64-byte digest, so it is checked with an ordinary detached
    // verify.
    if (crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(),
                                    key_.key.data()) != 0) {
      return fail("the download does not match its signature");
    }
  } else {
    // R + [h]A == [S]B, with h = SHA-512(R || A || M) reduced modulo the group order.
    const std::uint8_t* r = signature_.signature.data();
    const std::uint8_t* s = signature_.signature.data() + 32;
    std::array<std::uint8_t, 64> wide{};
    crypto_hash_sha512_final(&sha_, wide.data());
    std::array<std::uint8_t, 32> h{}, sb{}, ha{}, check{};
    crypto_core_ed25519_scalar_reduce(h.data(), wide.data());
    // S must be below the group order and R a valid point. The noclamp calls use the scalars as
    // they are, and [S]B minus [h]A must equal R byte for byte.
    const bool ok = canonical_scalar(s) && crypto_core_ed25519_is_valid_point(r) == 1 &&
                    crypto_scalarmult_ed25519_base_noclamp(sb.data(), s) == 0 &&
                    crypto_scalarmult_ed25519_noclamp(ha.data(), h.data(), key_.key.data()) == 0 &&
                    crypto_core_ed25519_sub(check.data(), sb.data(), ha.data()) == 0 &&
                    sodium_memcmp(check.data(), r, 32) == 0;
    if (!ok) return fail("the download does not match its signature");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment, so
  // changing either makes this check fail.
  std::string global(reinterpret_cast<const char*>(signature_.signature.data()), 64);
  global += signature_.trusted_comment;
  if (crypto_sign_verify_detached(signature_.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key_.key.data()) != 0) {
    return fail("the signature's trusted comment was altered");
  }
  return {};
}

}  // namespace selvaro::shell::minisign
