/*
 * Wraps OpenSSL and hand-written codecs into the string-in, string-out primitives the academy
 * uses: SHA-256 digests, base64url and base64 codecs, random bytes, tokens and UUIDs,
 * constant-time comparison, and P-256 key parsing and ECDSA verification. Byte strings travel as
 * std::string throughout, and the decoders answer std::nullopt instead of throwing. Both decoders
 * and the key parser refuse any input that is not the single canonical encoding of its value, so
 * equal values arrive as equal text.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>

namespace academy {

namespace {
// The URL-safe alphabet, indexed by 6-bit value, with '-' and '_' at 62 and 63 where standard
// base64 has '+' and '/'; decodeChar is its inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int decodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}
}  // namespace

std::string sha256(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
    // The raw 32 digest bytes, not hex; pass them through hex() to print them.
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string base64url(std::string_view bytes) {
    std::string out;
    // An upper bound: unpadded output of n bytes is ceil(4n/3) characters, so 4 bytes give 6
    // characters while this reserves 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // A single trailing byte gives two characters (12 bits, the low 4 zero) and two bytes give
    // three (18 bits, the low 2 zero); no '=' padding is written, and base64urlDecode refuses '='
    // as a foreign character.
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64urlDecode(std::string_view text) {
    // A length of 4k+1 leaves one character's 6 bits, too few for a byte, so no encoder output has
    // it; lengths 4k+2 and 4k+3 are the one- and two-byte tails.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = decodeChar(c);
        if (v < 0) return std::nullopt;
        // Bits accumulate from the top; once 8 or more are pending, the oldest 8 become a byte and
        // fewer than 8 stay in the low bits for the trailing-bits check.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero, so every byte string has exactly one text.
    if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    // An empty request returns an empty string without calling RAND_bytes; a failing generator
    // throws instead of returning the zero-filled string.
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random source unavailable");
    }
    return out;
}

// 32 bytes encode to 43 characters: ten full groups of 3 bytes give 40, and the 2-byte tail gives
// 3.
std::string randomToken() { return base64url(randomBytes(32)); }

std::string randomUuid() {
    std::string b = randomBytes(16);
    // Forces the high nibble of byte 6 to 4 (version 4) and the top two bits of byte 8 to binary
    // 10 (the RFC 4122 variant), leaving 122 random bits.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of 36 lower-case
        // characters that isUuid accepts.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        const auto v = static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
        out += kHex[v >> 4];
        out += kHex[v & 15];
    }
    return out;
}

bool isUuid(std::string_view text) {
    // Checks shape only: dashes at 8, 13, 18 and 23 and lower-case hex everywhere else; upper-case
    // hex is refused, and the version and variant digits are not checked.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Two empty views are equal without touching their data pointers; unequal lengths return at
    // once, so only the length shows in timing.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

PkeyPtr parseP256PublicKey(std::string_view der) {
    // Empty and over-1024-byte inputs are refused before parsing; a P-256 SubjectPublicKeyInfo is
    // far smaller than the cap.
    if (der.empty() || der.size() > 1024) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    // d2i_PUBKEY advances p past what it read; requiring it to stop at the input's end refuses
    // trailing bytes after a valid key.
    if (!key || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return nullptr;
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return nullptr;
    char group[64] = {};
    std::size_t groupLength = 0;
    if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &groupLength) != 1) return nullptr;
    // prime256v1 is OpenSSL's name for P-256; any other EC curve is refused.
    if (std::string_view(group, groupLength) != "prime256v1") return nullptr;
    // Re-encoding must give the same bytes: one key, one registered form.
    unsigned char* again = nullptr;
    // i2d_PUBKEY allocates its encoding into again, which is freed whatever the comparison gives;
    // input whose bytes differ from OpenSSL's own encoding of the parsed key is refused.
    const int length = i2d_PUBKEY(key.get(), &again);
    const bool same = length > 0 &&
                      std::string_view(reinterpret_cast<const char*>(again),
                                       static_cast<std::size_t>(length)) == der;
    OPENSSL_free(again);
    return same ? std::move(key) : nullptr;
}

bool verifyP256Digest(EVP_PKEY* key, std::string_view digest, std::string_view rawSignature) {
    // Wrong sizes or a null key give false; the digest is the already computed SHA-256 of the
    // message, not the message itself.
    if (!key || digest.size() != 32 || rawSignature.size() != 64) return false;
    EcdsaSigPtr sig(ECDSA_SIG_new());
    // r is the first 32 bytes and s the last 32, each big-endian.
    BignumPtr r(BN_bin2bn(reinterpret_cast<const unsigned char*>(rawSignature.data()), 32, nullptr));
    BignumPtr s(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(rawSignature.data()) + 32, 32, nullptr));
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
    // ECDSA_SIG_set0 took ownership of r and s on success, so their smart pointers give them up;
    // on failure the pointers still free them.
    r.release();
    s.release();
    unsigned char* der = nullptr;
    // EVP_PKEY_verify takes the DER form of the signature, hence re-encoding r and s.
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0) return false;
    std::unique_ptr<unsigned char, OpenSslDeleter<[](unsigned char* q) { OPENSSL_free(q); }>> derOwner(der);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
        return false;
    }
    // Only 1 counts as valid; 0 (bad signature) and a negative value (error) both give false.
    return EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(derLength),
                           reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

std::optional<std::string> base64Decode(std::string_view text) {
    // Unlike base64urlDecode, padding is mandatory, so the length must be a multiple of 4; empty
    // text decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + std::size_t(k)];
            // '=' is accepted only in the last group's third and fourth places; once one is seen,
            // any non-'=' after it is refused, so "QQ=A" fails.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // For example "QR==" gives triple 0x411000: byte 0x41 is kept, but the nonzero low 16 bits
        // make it refused below, while "QQ==" gives 0x410000 and decodes.
        const unsigned triple = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        out.push_back(char(triple >> 16 & 0xFF));
        // One pad yields two bytes, two pads yield one.
        if (pad < 2) out.push_back(char(triple >> 8 & 0xFF));
        if (pad < 1) out.push_back(char(triple & 0xFF));
        // Canonical form: the bits under the padding are zero.
        if ((pad == 1 && (triple & 0xFF) != 0) || (pad == 2 && (triple & 0xFFFF) != 0)) return std::nullopt;
    }
    return out;
}

std::string hex(std::string_view raw) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(raw.size() * 2);
    // Each byte gives two lower-case digits, high nibble first, so the output is twice the input's
    // length.
    for (const unsigned char c : raw) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace academy
