#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <tss2/tss2_esys.h>

namespace corvalix::host {

class TpmError : public std::runtime_error {
public:
    explicit TpmError(const std::string& what, TSS2_RC code = 0) : std::runtime_error(what), m_code(code) {}
    // The TSS answer code; 0 when the failure came from this side.
    TSS2_RC code() const { return m_code; }
    // The TPM itself answered (as opposed to the transport or the library failing).
    bool answeredByTpm() const { return m_code != 0 && (m_code & TSS2_RC_LAYER_MASK) == TSS2_TPM_RC_LAYER; }

private:
    TSS2_RC m_code;
};

// One connection to the TPM: the TCTI and the ESAPI context, released together. A simulator or a
// TPM without a resource manager serves one client at a time, so every instance of the program takes
// an exclusive lock in `lockDirectory` for the life of the connection. Connections are kept short (one
// batch of commands) so other clients are never starved.
class TpmContext {
public:
    TpmContext(const std::string& tcti, const QString& lockDirectory);
    ~TpmContext();
    TpmContext(const TpmContext&) = delete;
    TpmContext& operator=(const TpmContext&) = delete;

    ESYS_CONTEXT* get() const { return m_esys; }

private:
    void release();
    int m_lock = -1;
    TSS2_TCTI_CONTEXT* m_tcti = nullptr;
    ESYS_CONTEXT* m_esys = nullptr;
};

// A transient object in the TPM, flushed when this goes away so no path leaks a slot.
class TransientHandle {
public:
    TransientHandle(ESYS_CONTEXT* esys, ESYS_TR handle) : m_esys(esys), m_handle(handle) {}
    ~TransientHandle();
    TransientHandle(TransientHandle&& other) noexcept;
    TransientHandle(const TransientHandle&) = delete;
    TransientHandle& operator=(const TransientHandle&) = delete;
    TransientHandle& operator=(TransientHandle&&) = delete;

    ESYS_TR get() const { return m_handle; }

private:
    ESYS_CONTEXT* m_esys;
    ESYS_TR m_handle;
};

// A child object's public and private areas as the TPM hands them out (marshalled, concatenated).
// Only this TPM can load them.
struct ObjectBlob {
    QByteArray bytes;
};

// The standard ECC P-256 storage primary under the owner hierarchy; re-derived from the TPM's seed on
// every call, so it is the same key each time and needs no persistent slot.
TransientHandle createStoragePrimary(const TpmContext& tpm);

// A non-duplicable ECDSA P-256/SHA-256 signing key.
ObjectBlob createSigningKey(const TpmContext& tpm, ESYS_TR parent);
// A keyed-hash object holding `secret` (at most 128 bytes), readable only through unseal.
ObjectBlob createSealedObject(const TpmContext& tpm, ESYS_TR parent, const QByteArray& secret);

TransientHandle loadObject(const TpmContext& tpm, ESYS_TR parent, const ObjectBlob& blob);

// The loaded key's public point, uncompressed: 0x04 | X | Y.
QByteArray eccPublicPoint(const TpmContext& tpm, ESYS_TR key);
// ECDSA over a 32-byte digest used as it is; r then s, 32 bytes each.
QByteArray signDigest(const TpmContext& tpm, ESYS_TR key, const QByteArray& digest);
QByteArray unseal(const TpmContext& tpm, ESYS_TR object);

// A loaded object's context, encrypted by the TPM, so the object can be brought back with one command
// on a later connection instead of re-deriving its parent. It stops loading after a TPM reset.
struct SavedContext {
    std::shared_ptr<const TPMS_CONTEXT> context;
};
SavedContext saveContext(const TpmContext& tpm, ESYS_TR object);
TransientHandle loadContext(const TpmContext& tpm, const SavedContext& saved);

// Switches off the TSS's own diagnostics on stderr. It reads them from the environment, so this must
// run before any other thread exists.
void silenceTpmLibrary();

// Files of TPM blobs, created exclusively and never replaced or removed.
class BlobStore {
public:
    explicit BlobStore(QString directory);

    // Absent when the file does not exist; an unreadable file is an error.
    std::optional<QByteArray> read(const QString& name) const;
    // Writes the complete blob under `name` unless one is already there. False when another writer
    // got there first; their blob is then the one to use.
    bool createExclusive(const QString& name, const QByteArray& bytes) const;
    QString directory() const { return m_directory; }

private:
    void ensureDirectory() const;
    QString m_directory;
};

// Creates each missing component of `path` with mode 0700; existing ones are left as they are.
void ensurePrivateDirectory(const QString& path);

}  // namespace corvalix::host
