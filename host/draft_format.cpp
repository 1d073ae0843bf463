/*
 * Validates draft arguments and seals records with AES-256-GCM. A record is a format byte, a
 * 12-byte random nonce, the ciphertext and a 16-byte tag, so 100 plaintext bytes become 1 + 12 +
 * 100 + 16 = 129 bytes. The associated data is the record label followed by the scope, so a record
 * opens only under the scope it was sealed with. Malformed input throws SecurityFailure::invalid.
 * A failed cipher step, a wrong key size or a failed tag check throws SecurityFailure::security.
 */
#include "draft_format.h"

#include "security_failure.h"

#include <QRegularExpression>

#include <cstring>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace corvalix::host {

namespace {

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// GCM's standard nonce size and full tag size.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

QByteArray associatedData(const QByteArray& scope) { return QByteArray(kDraftRecordLabel) + scope; }

const unsigned char* u(const QByteArray& bytes) { return reinterpret_cast<const unsigned char*>(bytes.constData()); }
unsigned char* u(QByteArray& bytes) { return reinterpret_cast<unsigned char*>(bytes.data()); }

// Turns any failed OpenSSL step into a security failure.
void need(bool ok) {
    if (!ok) throw SecurityFailure::security();
}

}  // namespace

// Requires an object whose scope is exactly 64 lowercase hex characters and whose data is a
// non-empty binary of at most kDraftMaxBytes.
DraftArgument parseDraftArgument(const Json& argument) {
    if (!argument.is_object()) throw SecurityFailure::invalid();
    const auto scope = argument.find("scope");
    if (scope == argument.end() || !scope->is_string()) throw SecurityFailure::invalid();
    const QString scopeText = QString::fromStdString(scope->get<std::string>());
    // The cheap length check runs before the regular expression.
    if (scopeText.size() != 64) throw SecurityFailure::invalid();
    const auto data = argument.find("data");
    if (data == argument.end() || !data->is_binary()) throw SecurityFailure::invalid();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hex.match(scopeText).hasMatch()) throw SecurityFailure::invalid();
    const auto size = static_cast<qsizetype>(data->get_binary().size());
    if (size == 0 || size > kDraftMaxBytes) throw SecurityFailure::invalid();
    // A view, not a copy: records are up to 2 MiB and are sealed while the argument is held.
    const auto& bytes = data->get_binary();
    // The data is a raw view into the argument's binary, valid only while that Json value lives
    // unchanged.
    return DraftArgument{scopeText.toLatin1(),
                         QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), size)};
}

// Copies the sealed container into a QByteArray.
QByteArray sealRecord(const QByteArray& key, const QByteArray& scope, const QByteArray& plaintext) {
    const auto bytes = sealedBytes(key, scope, plaintext);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

namespace {

// Writes the record of `size` plaintext bytes at `in` into `record` (1 + nonce + size + tag bytes).
// `in` is either apart from `record` or exactly where the ciphertext goes.
void sealInto(const QByteArray& key, const QByteArray& scope, const unsigned char* in, qsizetype size,
              unsigned char* record) {
    need(key.size() == kRecoveryKeyBytes);
    record[0] = static_cast<std::uint8_t>(kDraftFormat);
    unsigned char* nonce = record + 1;
    // Each record gets a fresh random nonce; GCM must never reuse a nonce with the same key.
    need(RAND_bytes(nonce, kNonceBytes) == 1);
    const QByteArray aad = associatedData(scope);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    need(ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1);
    need(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1);
    need(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key), nonce) == 1);
    // The associated data is authenticated with a null output, so it is not encrypted or stored in
    // the record.
    need(EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(aad), static_cast<int>(aad.size())) == 1);
    unsigned char* out = nonce + kNonceBytes;
    need(EVP_EncryptUpdate(ctx.get(), out, &len, in, static_cast<int>(size)) == 1);
    // GCM is a stream mode, so ciphertext length equals plaintext length.
    need(len == size);
    // For GCM the final step writes no bytes; any output would mean the record layout is wrong.
    need(EVP_EncryptFinal_ex(ctx.get(), out + len, &len) == 1 && len == 0);
    // The tag is written directly after the ciphertext, completing the record.
    need(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + size) == 1);
}

}  // namespace

Json::binary_t::container_type sealedBytes(const QByteArray& key, const QByteArray& scope, const QByteArray& plaintext) {
    Json::binary_t::container_type record(static_cast<size_t>(1 + kNonceBytes + plaintext.size() + kTagBytes));
    sealInto(key, scope, u(plaintext), plaintext.size(), record.data());
    return record;
}

// Takes the plaintext buffer by value and returns it as the sealed record.
Json::binary_t::container_type sealInPlace(const QByteArray& key, const QByteArray& scope,
                                           Json::binary_t::container_type buffer) {
    const auto size = static_cast<qsizetype>(buffer.size());
    const auto sealedSize = static_cast<size_t>(1 + kNonceBytes + size + kTagBytes);
    // Example: 100 plaintext bytes need 129. With a capacity of at least 129 the buffer grows in
    // place, otherwise a new one is made.
    if (buffer.capacity() < sealedSize) {
        // No room left by the caller: a larger buffer, and the plaintext in the old one wiped rather than
        // left behind by a reallocation.
        Json::binary_t::container_type larger(sealedSize);
        // The plaintext goes straight to the ciphertext offset, 13 bytes in.
        std::memcpy(larger.data() + 1 + kNonceBytes, buffer.data(), static_cast<size_t>(size));
        OPENSSL_cleanse(buffer.data(), buffer.size());
        buffer.swap(larger);
    } else {
        // Within capacity this neither moves nor zero-fills the record.
        buffer.resize(sealedSize);
        // The regions overlap, since the text shifts right by 13 bytes, so memmove is needed
        // rather than memcpy.
        std::memmove(buffer.data() + 1 + kNonceBytes, buffer.data(), static_cast<size_t>(size));
    }
    unsigned char* text = buffer.data() + 1 + kNonceBytes;
    try {
        // OpenSSL encrypts in place only when input and output are the same bytes.
        sealInto(key, scope, text, size, buffer.data());
    } catch (...) {
        // The buffer may still hold plaintext, so it is wiped before the failure propagates.
        if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
        throw;
    }
    return buffer;
}

QByteArray openRecord(const QByteArray& key, const QByteArray& scope, const QByteArray& record) {
    // Checks the format byte before anything else is parsed.
    if (record.isEmpty() || record[0] != kDraftFormat) throw SecurityFailure::invalid();
    need(key.size() == kRecoveryKeyBytes);
    // At least 29 bytes are needed; a 29-byte record holds an empty ciphertext.
    if (record.size() - 1 < kNonceBytes + kTagBytes) throw SecurityFailure::invalid();
    const unsigned char* nonce = u(record) + 1;
    const qsizetype cipherBytes = record.size() - 1 - kNonceBytes - kTagBytes;
    const unsigned char* cipher = nonce + kNonceBytes;
    // The tag is copied out so it can be passed to the cipher context.
    QByteArray tag(reinterpret_cast<const char*>(cipher + cipherBytes), kTagBytes);
    const QByteArray aad = associatedData(scope);
    QByteArray plaintext(cipherBytes, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    need(ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1);
    need(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1);
    need(EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), nonce) == 1);
    need(EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(aad), static_cast<int>(aad.size())) == 1);
    need(EVP_DecryptUpdate(ctx.get(), u(plaintext), &len, cipher, static_cast<int>(cipherBytes)) == 1);
    // The expected tag must be set before the final step, which checks it.
    need(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1);
    // Fails when the tag does not match the key, scope, nonce or ciphertext. Decrypted bytes are
    // already in plaintext, so they are wiped before throwing.
    if (EVP_DecryptFinal_ex(ctx.get(), u(plaintext) + len, &len) != 1) {
        plaintext.fill('\0');
        throw SecurityFailure::security();
    }
    return plaintext;
}

}  // namespace corvalix::host
