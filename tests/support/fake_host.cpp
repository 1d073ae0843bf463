/*
 * Stands in for the native host on two message channels. The security channel answers protection,
 * key, signing, draft sealing, recovery-folder, launch and file-pick calls. Its answers come from
 * a P-256 key and a random recovery key made per instance in the constructor, with switches that
 * make single calls fail, slow down or refuse. The media channel passes calls to the player and
 * otherwise reports playback as unavailable. Each call is recorded in calls first, and an override
 * registered under its method name ("media:" prefixed for media) replaces all built-in handling
 * for it.
 */
#include "fake_host.h"

#include "host/draft_format.h"
#include "host/native_security.h"

#include <QDir>
#include <QTimer>
#include <QUrl>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <stdexcept>

namespace corvalix::testing {

// Owns the generated key pair; the constructor fills pkey and the destructor frees it.
struct FakeHost::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

// Adapts an OpenSSL free function to a unique_ptr deleter.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using EvpPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Every security failure is reported with the same code and message.
void failed(const Reply& reply) { reply.error(host::kSecurityErrorCode, host::kSecurityErrorMessage); }

}  // namespace

FakeHost::FakeHost(BinaryMessenger* messenger, QObject* parent)
    : QObject(parent),
      m_security(messenger, host::kSecurityChannel),
      m_media(messenger, host::kMediaChannel),
      m_recoveryDirectory(QDir::tempPath()),
      m_recoveryKey(host::kRecoveryKeyBytes, '\0'),
      m_key(std::make_unique<Key>()) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(m_recoveryKey.data()), host::kRecoveryKeyBytes) != 1)
        throw std::runtime_error("no random key");
    EvpPkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_X9_62_prime256v1) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &m_key->pkey) != 1)
        throw std::runtime_error("no P-256 key");
    m_security.setMethodCallHandler([this](const MethodCall& c, const Reply& r) { handleSecurity(c, r); });
    m_media.setMethodCallHandler([this](const MethodCall& c, const Reply& r) { handleMedia(c, r); });
}

FakeHost::~FakeHost() {
    // The handlers capture this, so they are removed before the host goes away.
    m_security.setMethodCallHandler(nullptr);
    m_media.setMethodCallHandler(nullptr);
}

void FakeHost::setProtect(Protect mode, std::chrono::milliseconds delay) {
    m_protect = mode;
    m_delay = delay;
}

QByteArray FakeHost::publicKey() const {
    unsigned char* der = nullptr;
    // DER SubjectPublicKeyInfo; OpenSSL allocates the buffer, which is freed once copied.
    const int size = i2d_PUBKEY(m_key->pkey, &der);
    QByteArray bytes(reinterpret_cast<const char*>(der), size);
    OPENSSL_free(der);
    return bytes;
}

QByteArray FakeHost::publicKeyPem() const {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), m_key->pkey);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The BIO still owns data, so the QByteArray copies it before the BIO is freed.
    return QByteArray(data, static_cast<qsizetype>(size));
}

// Checks a 64-byte signature laid out as r then s, the form sign returns, by rebuilding the DER
// form OpenSSL verifies; any other length fails.
bool FakeHost::verify(const QByteArray& digest, const QByteArray& raw) const {
    if (raw.size() != 64) return false;
    EcdsaSig sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()) + 32, 32, nullptr);
    // set0 hands r and s over to sig, which frees them with itself.
    ECDSA_SIG_set0(sig.get(), r, s);
    unsigned char* der = nullptr;
    const int derSize = i2d_ECDSA_SIG(sig.get(), &der);
    EvpPkeyCtx ctx(EVP_PKEY_CTX_new(m_key->pkey, nullptr));
    const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                    EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derSize),
                                    reinterpret_cast<const unsigned char*>(digest.constData()),
                                    static_cast<size_t>(digest.size())) == 1;
    OPENSSL_free(der);
    return ok;
}

void FakeHost::handleSecurity(const MethodCall& call, const Reply& reply) {
    calls << QString::fromStdString(call.method);
    // An override answers instead of everything below, including the fail switches.
    if (const auto found = m_overrides.find(call.method); found != m_overrides.end()) {
        found->second(call, reply);
        return;
    }
    const std::string& method = call.method;
    const Json& argument = call.arguments;
    try {
        if (method == "protect") {
            switch (m_protect) {
            case Protect::Confirmed:
                reply.success(true);
                break;
            case Protect::Refused:
                reply.success(false);
                break;
            case Protect::Error:
                failed(reply);
                break;
            case Protect::Missing:
                reply.notImplemented();
                break;
            case Protect::Slow:
                // The reply is copied into the timer so the answer comes after m_delay; the timer
                // is tied to this host and dropped if the host goes first.
                QTimer::singleShot(m_delay, this, [reply] { reply.success(true); });
                break;
            }
        } else if (method == "publicKey") {
            reply.success(bytesValue(publicKey()));
        } else if (method == "sign") {
            // Only a 32-byte binary digest is signed; anything else, or m_signFails, fails the
            // call.
            if (m_signFails || !argument.is_binary() || argument.get_binary().size() != 32) return failed(reply);
            const QByteArray digest = bytesOf(argument);
            EvpPkeyCtx ctx(EVP_PKEY_CTX_new(m_key->pkey, nullptr));
            size_t derSize = 0;
            // This first call only measures the DER size; the second fills the buffer and updates
            // derSize to the length written.
            if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
                EVP_PKEY_sign(ctx.get(), nullptr, &derSize, reinterpret_cast<const unsigned char*>(digest.data()),
                              32) != 1)
                return failed(reply);
            QByteArray der(static_cast<qsizetype>(derSize), '\0');
            if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &derSize,
                              reinterpret_cast<const unsigned char*>(digest.data()), 32) != 1)
                return failed(reply);
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
            // OpenSSL yields DER, but the channel returns a fixed 64 bytes: r then s, each
            // left-padded with zeros to 32 bytes.
            EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derSize)));
            QByteArray raw(64, '\0');
            BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char*>(raw.data()), 32);
            BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
            reply.success(bytesValue(raw));
        } else if (method == "sealDraft" || method == "openDraft") {
            // Anything thrown while parsing or sealing is turned into the security failure by the
            // catch below.
            const host::DraftArgument draft = host::parseDraftArgument(argument);
            if (method == "sealDraft") {
                if (m_sealFails) return failed(reply);
                const Json sealed = Json::binary(host::sealedBytes(m_recoveryKey, draft.scope, draft.data));
                // With a seal delay the answer is deferred, and m_sealsAnswered counts only
                // answers actually sent.
                if (m_sealDelay.count() > 0) {
                    QTimer::singleShot(m_sealDelay, this, [this, reply, sealed] {
                        ++m_sealsAnswered;
                        reply.success(sealed);
                    });
                } else {
                    ++m_sealsAnswered;
                    reply.success(sealed);
                }
            } else {
                if (m_openFails) return failed(reply);
                reply.success(bytesValue(host::openRecord(m_recoveryKey, draft.scope, draft.data)));
            }
        } else if (method == "recoveryDirectory") {
            // The folder is made on every ask; a failed mkpath is not reported.
            QDir().mkpath(m_recoveryDirectory);
            reply.success(m_recoveryDirectory.toStdString());
        } else if (method == "launch") {
            const QString url = argument.is_string() ? QString::fromStdString(argument.get<std::string>()) : QString();
            launched << url;
            if (onLaunch) onLaunch(url);
            // Every launch gets launchResult as its answer, after onLaunch has run.
            reply.success(launchResult);
        } else if (method == "pickAssignmentFile" || method == "pickDocumentFile" || method == "pickMediaFile") {
            std::optional<QString> pick;
            // Queued picks are handed out in order, one per call of any pick method; an empty
            // queue answers null.
            if (!m_picks.empty()) {
                pick = m_picks.front();
                m_picks.pop_front();
            }
            if (pick) reply.success(pick->toStdString());
            else reply.success(nullptr);
        } else {
            reply.notImplemented();
        }
    } catch (...) {
        // A reply already sent before the exception is left alone; otherwise the call fails.
        if (!reply.answered()) failed(reply);
    }
}

void FakeHost::handleMedia(const MethodCall& call, const Reply& reply) {
    calls << QStringLiteral("media:") + QString::fromStdString(call.method);
    if (const auto found = m_overrides.find("media:" + call.method); found != m_overrides.end()) {
        found->second(call, reply);
        return;
    }
    // The player takes the calls it knows; close is then answered empty and anything else as
    // unavailable.
    if (m_player.handle(call, reply)) return;
    if (call.method == "close") reply.success(nullptr);
    else reply.error("protection_unavailable", "Protected playback is unavailable on this Linux device.");
}

}  // namespace corvalix::testing
