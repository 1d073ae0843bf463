/*
 * Wraps the TSS2 ESAPI for the host's device key and sealed secrets, and stores their blobs on
 * disk. A TpmContext holds an exclusive file lock plus the TCTI and ESAPI contexts for one batch
 * of commands. Within it, createStoragePrimary re-derives the parent, and the create functions
 * marshal new children into ObjectBlob bytes that BlobStore publishes once under a fixed name.
 * loadObject or loadContext turns stored bytes back into a TransientHandle that signDigest,
 * eccPublicPoint or unseal then use. Each TransientHandle keeps the raw ESYS_CONTEXT pointer to
 * flush itself, so it has to be destroyed before the TpmContext it came from.
 */
#include "tpm.h"

#include "embedding/private_directories.h"
#include "embedding/regular_file.h"
#include "embedding/unique_fd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tss2/tss2_mu.h>
#include <tss2/tss2_tctildr.h>

namespace corvalix::host {

namespace {

// Outputs the ESAPI allocates have to be released with Esys_Free; this deleter ties that to scope,
// so a throwing check() after a call still frees them.
template <typename T>
struct EsysFree {
    void operator()(T* p) const { Esys_Free(p); }
};
template <typename T>
using EsysPtr = std::unique_ptr<T, EsysFree<T>>;

// Any non-success code becomes a TpmError that carries the raw code, which is what lets
// answeredByTpm() tell TPM-layer answers from transport or library failures.
void check(TSS2_RC rc, const char* what) {
    if (rc != TSS2_RC_SUCCESS) throw TpmError(std::string("TPM operation failed: ") + what, rc);
}

using Fd = UniqueFd;

// write() may accept only part of the buffer, so this loops from the running offset. For a
// 100-byte blob where the first write returns 60, the second call writes the last 40 from offset
// 60. EINTR is retried; any other error, or a zero return, reports failure.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// fsync on the directory itself makes a newly linked name durable, not only the file's contents;
// failing to open or sync the directory throws.
void syncDirectory(const QString& directory) {
    Fd dir(::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) throw TpmError("Could not sync the key directory.");
}

// All zero sizes: an empty authorization value and no caller-supplied data, which matches the
// empty-password session every command in this file uses.
TPM2B_SENSITIVE_CREATE emptySensitive() {
    TPM2B_SENSITIVE_CREATE s;
    std::memset(&s, 0, sizeof s);
    return s;
}

// All five ESAPI outputs are wrapped before rc is checked, so they are freed on both the success
// and the failure path. Public is marshalled before private, and loadObject unmarshals in that
// same order, so the two must stay in step.
ObjectBlob createChild(const TpmContext& tpm, ESYS_TR parent, const TPM2B_SENSITIVE_CREATE& sensitive,
                       const TPM2B_PUBLIC& templ) {
    TPM2B_DATA outsideInfo;
    std::memset(&outsideInfo, 0, sizeof outsideInfo);
    TPML_PCR_SELECTION pcrs;
    std::memset(&pcrs, 0, sizeof pcrs);
    TPM2B_PRIVATE* outPrivate = nullptr;
    TPM2B_PUBLIC* outPublic = nullptr;
    TPM2B_CREATION_DATA* creationData = nullptr;
    TPM2B_DIGEST* creationHash = nullptr;
    TPMT_TK_CREATION* creationTicket = nullptr;
    const TSS2_RC rc = Esys_Create(tpm.get(), parent, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive,
                                   &templ, &outsideInfo, &pcrs, &outPrivate, &outPublic, &creationData,
                                   &creationHash, &creationTicket);
    EsysPtr<TPM2B_PRIVATE> priv(outPrivate);
    EsysPtr<TPM2B_PUBLIC> pub(outPublic);
    EsysPtr<TPM2B_CREATION_DATA> cd(creationData);
    EsysPtr<TPM2B_DIGEST> ch(creationHash);
    EsysPtr<TPMT_TK_CREATION> ct(creationTicket);
    check(rc, "create");

    // Sized as the sum of the two in-memory structures; marshalling fails through check() if that
    // is not enough, and truncate keeps only the offset bytes actually written.
    QByteArray bytes(static_cast<qsizetype>(sizeof(TPM2B_PUBLIC) + sizeof(TPM2B_PRIVATE)), '\0');
    size_t offset = 0;
    auto* buffer = reinterpret_cast<uint8_t*>(bytes.data());
    check(Tss2_MU_TPM2B_PUBLIC_Marshal(pub.get(), buffer, static_cast<size_t>(bytes.size()), &offset),
          "marshal public");
    check(Tss2_MU_TPM2B_PRIVATE_Marshal(priv.get(), buffer, static_cast<size_t>(bytes.size()), &offset),
          "marshal private");
    bytes.truncate(static_cast<qsizetype>(offset));
    return ObjectBlob{bytes};
}

}  // namespace

// Opens the lock file with O_NOFOLLOW and mode 0600, then takes the flock before touching the
// TCTI, so two instances never talk to the TPM at once. A throwing constructor never runs the
// destructor, so every failure after the lock is taken calls release() itself, which closes
// whatever was acquired, the lock included.
TpmContext::TpmContext(const std::string& tcti, const QString& lockDirectory) {
    ensurePrivateDirectory(lockDirectory);
    const QByteArray lockPath = QFile::encodeName(QDir(lockDirectory).filePath(QStringLiteral(".tpm.lock")));
    Fd lock(::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) throw TpmError("The TPM lock could not be opened.");
    // Bounded wait: TPM commands take milliseconds, so a holder that takes seconds is stuck.
    QDeadlineTimer deadline(10000);
    // Polls a non-blocking flock every 2 ms for up to 10 s, about 5000 tries. EWOULDBLOCK and
    // EINTR are retried; any other errno fails at once.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired())
            throw TpmError("The TPM is busy.");
        ::usleep(2000);
    }
    // Ownership of the descriptor moves to m_lock here, so the local Fd no longer closes it at
    // scope end and release() becomes responsible.
    m_lock = lock.release();
    // A success code with a null TCTI is treated as a failure too.
    if (Tss2_TctiLdr_Initialize(tcti.c_str(), &m_tcti) != TSS2_RC_SUCCESS || !m_tcti) {
        release();
        throw TpmError("The TPM could not be reached.");
    }
    if (Esys_Initialize(&m_esys, m_tcti, nullptr) != TSS2_RC_SUCCESS) {
        release();
        throw TpmError("The TPM could not be reached.");
    }
}

TpmContext::~TpmContext() { release(); }

// The ESAPI context is finalized before the TCTI it was built on. Pointers are nulled and m_lock
// reset to -1, so a second call does nothing.
void TpmContext::release() {
    if (m_esys) Esys_Finalize(&m_esys);
    if (m_tcti) Tss2_TctiLdr_Finalize(&m_tcti);
    m_esys = nullptr;
    m_tcti = nullptr;
    if (m_lock >= 0) ::close(m_lock);  // closing drops the flock
    m_lock = -1;
}

// ESYS_TR_NONE marks a handle that never loaded or was moved from; those are not flushed.
TransientHandle::~TransientHandle() {
    if (m_esys && m_handle != ESYS_TR_NONE) Esys_FlushContext(m_esys, m_handle);
}

// The source is reset to ESYS_TR_NONE so that only the new owner flushes the object.
TransientHandle::TransientHandle(TransientHandle&& other) noexcept
    : m_esys(other.m_esys), m_handle(other.m_handle) {
    other.m_handle = ESYS_TR_NONE;
}

// A restricted decrypt key with AES-128-CFB as its symmetric algorithm, which is what lets it act
// as a parent for the children below. With a fixed template and empty sensitive data, the same
// owner seed yields the same key on every call. NODA keeps failed authorizations from counting
// toward dictionary-attack lockout.
TransientHandle createStoragePrimary(const TpmContext& tpm) {
    TPM2B_PUBLIC templ;
    std::memset(&templ, 0, sizeof templ);
    auto& area = templ.publicArea;
    area.type = TPM2_ALG_ECC;
    area.nameAlg = TPM2_ALG_SHA256;
    area.objectAttributes = TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT | TPMA_OBJECT_FIXEDTPM |
                            TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                            TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_NODA;
    area.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_AES;
    area.parameters.eccDetail.symmetric.keyBits.aes = 128;
    area.parameters.eccDetail.symmetric.mode.aes = TPM2_ALG_CFB;
    area.parameters.eccDetail.scheme.scheme = TPM2_ALG_NULL;
    area.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
    area.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
    // The well-known storage key template: zero-filled unique fields of the curve's size.
    area.unique.ecc.x.size = 32;
    area.unique.ecc.y.size = 32;

    const TPM2B_SENSITIVE_CREATE sensitive = emptySensitive();
    TPM2B_DATA outsideInfo;
    std::memset(&outsideInfo, 0, sizeof outsideInfo);
    TPML_PCR_SELECTION pcrs;
    std::memset(&pcrs, 0, sizeof pcrs);
    ESYS_TR handle = ESYS_TR_NONE;
    TPM2B_PUBLIC* outPublic = nullptr;
    TPM2B_CREATION_DATA* creationData = nullptr;
    TPM2B_DIGEST* creationHash = nullptr;
    TPMT_TK_CREATION* creationTicket = nullptr;
    const TSS2_RC rc = Esys_CreatePrimary(tpm.get(), ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                          ESYS_TR_NONE, &sensitive, &templ, &outsideInfo, &pcrs, &handle,
                                          &outPublic, &creationData, &creationHash, &creationTicket);
    EsysPtr<TPM2B_PUBLIC> pub(outPublic);
    EsysPtr<TPM2B_CREATION_DATA> cd(creationData);
    EsysPtr<TPM2B_DIGEST> ch(creationHash);
    EsysPtr<TPMT_TK_CREATION> ct(creationTicket);
    // The handle is wrapped before check() so that a success is always owned and flushed; on
    // failure it holds ESYS_TR_NONE and nothing is flushed.
    TransientHandle primary(tpm.get(), rc == TSS2_RC_SUCCESS ? handle : ESYS_TR_NONE);
    check(rc, "create primary");
    return primary;
}

// An unrestricted signing key with the ECDSA/SHA-256 scheme fixed in the template; it is not a
// storage key, so its symmetric algorithm is null.
ObjectBlob createSigningKey(const TpmContext& tpm, ESYS_TR parent) {
    TPM2B_PUBLIC templ;
    std::memset(&templ, 0, sizeof templ);
    auto& area = templ.publicArea;
    area.type = TPM2_ALG_ECC;
    area.nameAlg = TPM2_ALG_SHA256;
    // fixedTPM and fixedParent make the key non-duplicable: it can never leave this TPM.
    area.objectAttributes = TPMA_OBJECT_SIGN_ENCRYPT | TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                            TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_NODA;
    area.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_NULL;
    area.parameters.eccDetail.scheme.scheme = TPM2_ALG_ECDSA;
    area.parameters.eccDetail.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
    area.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
    area.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
    return createChild(tpm, parent, emptySensitive(), templ);
}

// Rejects an empty secret or one larger than the sensitive buffer. The keyed-hash template has no
// sign or decrypt attribute and no sensitiveDataOrigin, so the TPM keeps the caller's bytes as
// they are, and they can only be read back through unseal. The caller's QByteArray is left
// untouched.
ObjectBlob createSealedObject(const TpmContext& tpm, ESYS_TR parent, const QByteArray& secret) {
    TPM2B_SENSITIVE_CREATE sensitive = emptySensitive();
    if (secret.isEmpty() || secret.size() > static_cast<qsizetype>(sizeof sensitive.sensitive.data.buffer))
        throw TpmError("Sealed data has an unsupported size.");
    sensitive.sensitive.data.size = static_cast<UINT16>(secret.size());
    std::memcpy(sensitive.sensitive.data.buffer, secret.constData(), static_cast<size_t>(secret.size()));

    TPM2B_PUBLIC templ;
    std::memset(&templ, 0, sizeof templ);
    auto& area = templ.publicArea;
    area.type = TPM2_ALG_KEYEDHASH;
    area.nameAlg = TPM2_ALG_SHA256;
    area.objectAttributes =
        TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_NODA;
    area.parameters.keyedHashDetail.scheme.scheme = TPM2_ALG_NULL;
    ObjectBlob blob = createChild(tpm, parent, sensitive, templ);
    // The secret's copy on the stack is not needed any more.
    volatile auto* wipe = sensitive.sensitive.data.buffer;
    for (size_t i = 0; i < sizeof sensitive.sensitive.data.buffer; ++i) wipe[i] = 0;
    return blob;
}

// Public then private must consume the blob exactly. A 300-byte blob whose two areas end at byte
// 298 is rejected as damaged, and so is one too short to hold both.
TransientHandle loadObject(const TpmContext& tpm, ESYS_TR parent, const ObjectBlob& blob) {
    TPM2B_PUBLIC pub;
    TPM2B_PRIVATE priv;
    std::memset(&pub, 0, sizeof pub);
    std::memset(&priv, 0, sizeof priv);
    size_t offset = 0;
    const auto* buffer = reinterpret_cast<const uint8_t*>(blob.bytes.constData());
    const auto size = static_cast<size_t>(blob.bytes.size());
    if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(buffer, size, &offset, &pub) != TSS2_RC_SUCCESS ||
        Tss2_MU_TPM2B_PRIVATE_Unmarshal(buffer, size, &offset, &priv) != TSS2_RC_SUCCESS || offset != size)
        throw TpmError("A stored key blob is damaged.");
    ESYS_TR handle = ESYS_TR_NONE;
    const TSS2_RC rc = Esys_Load(tpm.get(), parent, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &priv, &pub,
                                 &handle);
    // Wrapped before check() for the same reason as in createStoragePrimary.
    TransientHandle loaded(tpm.get(), rc == TSS2_RC_SUCCESS ? handle : ESYS_TR_NONE);
    check(rc, "load");
    return loaded;
}

// Checks that the key is P-256 and left-pads each coordinate to 32 bytes. An X of 31 bytes is
// copied starting at offset 2, so byte 1 stays zero and the point is always 65 bytes.
QByteArray eccPublicPoint(const TpmContext& tpm, ESYS_TR key) {
    TPM2B_PUBLIC* outPublic = nullptr;
    TPM2B_NAME* name = nullptr;
    TPM2B_NAME* qualifiedName = nullptr;
    const TSS2_RC rc =
        Esys_ReadPublic(tpm.get(), key, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &outPublic, &name, &qualifiedName);
    EsysPtr<TPM2B_PUBLIC> pub(outPublic);
    EsysPtr<TPM2B_NAME> n(name);
    EsysPtr<TPM2B_NAME> qn(qualifiedName);
    check(rc, "read public");
    const auto& area = pub->publicArea;
    if (area.type != TPM2_ALG_ECC || area.parameters.eccDetail.curveID != TPM2_ECC_NIST_P256)
        throw TpmError("The device key is not a P-256 key.");
    const auto& x = area.unique.ecc.x;
    const auto& y = area.unique.ecc.y;
    if (x.size > 32 || y.size > 32) throw TpmError("The device key's point is malformed.");
    QByteArray point(65, '\0');
    point[0] = 0x04;
    std::memcpy(point.data() + 1 + (32 - x.size), x.buffer, x.size);
    std::memcpy(point.data() + 33 + (32 - y.size), y.buffer, y.size);
    return point;
}

// The digest is signed as given, with no hashing on the TPM side, so it must already be exactly 32
// bytes.
QByteArray signDigest(const TpmContext& tpm, ESYS_TR key, const QByteArray& digest) {
    if (digest.size() != 32) throw TpmError("A digest must be 32 bytes.");
    TPM2B_DIGEST in;
    std::memset(&in, 0, sizeof in);
    in.size = 32;
    std::memcpy(in.buffer, digest.constData(), 32);
    TPMT_SIG_SCHEME scheme;
    std::memset(&scheme, 0, sizeof scheme);
    scheme.scheme = TPM2_ALG_ECDSA;
    scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
    // An unrestricted key signs outside digests; the null ticket says the TPM did not hash them.
    TPMT_TK_HASHCHECK validation;
    std::memset(&validation, 0, sizeof validation);
    validation.tag = TPM2_ST_HASHCHECK;
    validation.hierarchy = TPM2_RH_NULL;
    TPMT_SIGNATURE* signature = nullptr;
    const TSS2_RC rc = Esys_Sign(tpm.get(), key, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &in, &scheme,
                                 &validation, &signature);
    EsysPtr<TPMT_SIGNATURE> sig(signature);
    check(rc, "sign");
    // r and s are left-padded into fixed 32-byte halves: an r of 31 bytes lands at offsets 1 to 31
    // with byte 0 zero. A zero-length or over-long component is rejected.
    if (sig->sigAlg != TPM2_ALG_ECDSA) throw TpmError("Unexpected signature kind.");
    const auto& r = sig->signature.ecdsa.signatureR;
    const auto& s = sig->signature.ecdsa.signatureS;
    if (r.size == 0 || s.size == 0 || r.size > 32 || s.size > 32) throw TpmError("Malformed signature.");
    QByteArray raw(64, '\0');
    std::memcpy(raw.data() + (32 - r.size), r.buffer, r.size);
    std::memcpy(raw.data() + 32 + (32 - s.size), s.buffer, s.size);
    return raw;
}

// The secret is copied into the returned QByteArray and the ESAPI buffer is zeroed before
// Esys_Free releases it; wiping the returned copy is the caller's job.
QByteArray unseal(const TpmContext& tpm, ESYS_TR object) {
    TPM2B_SENSITIVE_DATA* out = nullptr;
    const TSS2_RC rc = Esys_Unseal(tpm.get(), object, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &out);
    EsysPtr<TPM2B_SENSITIVE_DATA> data(out);
    check(rc, "unseal");
    QByteArray bytes(reinterpret_cast<const char*>(data->buffer), data->size);
    volatile auto* wipe = data->buffer;
    for (size_t i = 0; i < data->size; ++i) wipe[i] = 0;
    return bytes;
}

// The context is copied out of ESAPI memory into a shared immutable object, so SavedContext copies
// share one context and the ESAPI allocation is freed here.
SavedContext saveContext(const TpmContext& tpm, ESYS_TR object) {
    TPMS_CONTEXT* out = nullptr;
    const TSS2_RC rc = Esys_ContextSave(tpm.get(), object, &out);
    EsysPtr<TPMS_CONTEXT> context(out);
    check(rc, "context save");
    return SavedContext{std::make_shared<const TPMS_CONTEXT>(*context)};
}

TransientHandle loadContext(const TpmContext& tpm, const SavedContext& saved) {
    // A default-constructed SavedContext fails here, before any TPM command is sent.
    if (!saved.context) throw TpmError("No saved context.");
    ESYS_TR handle = ESYS_TR_NONE;
    const TSS2_RC rc = Esys_ContextLoad(tpm.get(), saved.context.get(), &handle);
    TransientHandle loaded(tpm.get(), rc == TSS2_RC_SUCCESS ? handle : ESYS_TR_NONE);
    check(rc, "context load");
    return loaded;
}

// The third argument 1 overwrites any TSS2_LOG already set in the environment.
void silenceTpmLibrary() {
    // The TSS writes its own diagnostics to stderr unless told otherwise; this program logs nothing.
    ::setenv("TSS2_LOG", "all+NONE", 1);
}

// An empty failure step means every component exists; ENOTDIR gets its own message because a path
// component is a file, and any other errno gets the generic one.
void ensurePrivateDirectory(const QString& path) {
    const DirectoryFailure failure = createPrivateDirectories(path);
    if (!failure.step) return;
    if (failure.error == ENOTDIR) throw TpmError("A private directory path is taken by a file.");
    throw TpmError("Could not create a private directory.");
}

BlobStore::BlobStore(QString directory) : m_directory(std::move(directory)) {}

void BlobStore::ensureDirectory() const { ensurePrivateDirectory(m_directory); }

// A missing file (ENOENT) is absence rather than an error. Reads go in 4096-byte chunks with EINTR
// retried. The size check after each append allows exactly 65536 bytes, but throws once a read
// pushes the total past that, for example to 65537.
std::optional<QByteArray> BlobStore::read(const QString& name) const {
    const QString path = QDir(m_directory).filePath(name);
    const Fd fd(openRegularFileForReading(QFile::encodeName(path).constData()));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw TpmError("A key blob could not be read.");
    }
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw TpmError("A key blob could not be read.");
        if (n == 0) break;
        bytes.append(buffer, n);
        if (bytes.size() > 64 * 1024) throw TpmError("A key blob is too large.");
    }
    return bytes;
}

// Writes the blob to a hidden ".<name>.<16 hex digits>.pending" file opened with O_EXCL, fsyncs
// it, and checks close() as well, since close can report a deferred write error. It then publishes
// it with link(), which fails with EEXIST if the name is already taken. The pending file is
// unlinked in every case after the link attempt, and the directory is synced only when this
// writer's link succeeded.
bool BlobStore::createExclusive(const QString& name, const QByteArray& bytes) const {
    ensureDirectory();
    const QString finalPath = QDir(m_directory).filePath(name);
    const QString pendingPath =
        QDir(m_directory).filePath(QStringLiteral(".%1.%2.pending").arg(name).arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0')));
    const QByteArray pendingNative = QFile::encodeName(pendingPath);
    {
        Fd fd(::open(pendingNative.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0) throw TpmError("A key blob could not be written.");
        const bool ok = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
        if (fd.close() != 0 || !ok) {
            ::unlink(pendingNative.constData());
            throw TpmError("A key blob could not be written.");
        }
    }
    // link() publishes the complete file under its name, or fails if a blob is already there.
    const int linked = ::link(pendingNative.constData(), QFile::encodeName(finalPath).constData());
    // errno is saved before unlink(), which may overwrite it.
    const int linkErrno = errno;
    ::unlink(pendingNative.constData());
    if (linked != 0) {
        if (linkErrno == EEXIST) return false;
        throw TpmError("A key blob could not be written.");
    }
    // Without this sync the new name could be lost after a crash even though the file data was
    // synced.
    syncDirectory(m_directory);
    return true;
}

}  // namespace corvalix::host
