#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace academy {

template <auto Free>
struct OpenSslDeleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, OpenSslDeleter<ECDSA_SIG_free>>;
using X509ExtPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION_free>>;

// Raw 32-byte SHA-256.
std::string sha256(std::string_view bytes);
// base64url without padding.
std::string base64url(std::string_view bytes);
// Strict inverse of base64url: no padding, no foreign characters, canonical trailing bits.
std::optional<std::string> base64urlDecode(std::string_view text);
std::string randomBytes(std::size_t count);
// 32 random bytes, base64url.
std::string randomToken();
// Random version 4 UUID text.
std::string randomUuid();
bool isUuid(std::string_view text);
// Length is not secret; contents are compared without early exit.
bool constantTimeEquals(std::string_view a, std::string_view b);

// Strict standard base64 with padding; nothing else is accepted.
std::optional<std::string> base64Decode(std::string_view text);
// Lower-case hexadecimal.
std::string hex(std::string_view raw);

// A P-256 public key from its DER SubjectPublicKeyInfo; null unless the encoding is exactly that.
PkeyPtr parseP256PublicKey(std::string_view der);
// ECDSA P-256 over a 32-byte digest with a 64-byte r||s signature.
bool verifyP256Digest(EVP_PKEY* key, std::string_view digest, std::string_view rawSignature);

}  // namespace academy
