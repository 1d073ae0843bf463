/*
 * Creates, or reuses, a local certificate authority and a loopback server certificate with
 * OpenSSL, stored as four PEM files in one directory. ensureCertificates loads the CA when both
 * its files exist and checks that key and certificate match, otherwise it builds a new self-signed
 * P-256 CA; it then issues a server certificate signed by that CA whenever the CA is new or either
 * server file is missing. newCertificate fills the common fields, and callers add the issuer and
 * extensions and sign last, since any change after signing would void the signature. Every failure
 * throws std::runtime_error through fail.
 */
#include "certs.h"

#include "crypto.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace academy {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

PkeyPtr newP256Key() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("could not create a P-256 key");
    return key;
}

// The context names both issuer and subject: subjectKeyIdentifier hash reads the subject's public
// key, so it must follow X509_set_pubkey, and authorityKeyIdentifier keyid:always copies the
// issuer's key identifier, so the CA needs one first. Without a config database, values cannot
// refer to config sections.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail("could not add a certificate extension");
}

void setName(X509_NAME* name, const char* commonName) {
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Corvalix development"), -1,
                                   -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                   0) != 1) {
        fail("could not set a certificate name");
    }
}

// Version value 2 means X.509 v3, which extensions need. The serial is 120 random bits. Validity
// starts a day in the past, so a clock up to a day behind still accepts it, and ends days from
// now.
X509Ptr newCertificate(EVP_PKEY* subjectKey, const char* commonName, long days) {
    X509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1) fail("could not create a certificate");
    BignumPtr serial(BN_new());
    if (!serial || BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
        fail("could not set a serial number");
    }
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600)) {
        fail("could not set the validity");
    }
    setName(X509_get_subject_name(cert.get()), commonName);
    if (X509_set_pubkey(cert.get(), subjectKey) != 1) fail("could not set the public key");
    return cert;
}

std::string pemOf(X509* cert) {
    // The bytes are copied into a string while the memory BIO is still alive.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("could not encode a certificate");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string pemOf(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The key is written without cipher or passphrase, so the file mode is its only protection;
    // callers pass 0600.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("could not encode a key");
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// Written beside the target and renamed over it, so a crash never leaves half a file.
void writeFile(const fs::path& path, const std::string& text, mode_t mode) {
    // A leftover .tmp is removed first because O_EXCL refuses to open an existing file.
    const fs::path temp = path.string() + ".tmp";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) fail("could not write " + path.string());
    std::size_t done = 0;
    // write may store fewer bytes than asked, so the loop continues from done; zero or an error
    // aborts.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            fail("could not write " + path.string());
        }
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, mode);
    // fchmod sets the exact mode even when the umask narrowed open's; fsync makes the bytes
    // durable before the rename swaps the name.
    if (::fsync(fd) != 0 || ::close(fd) != 0) fail("could not write " + path.string());
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("could not write " + path.string());
}

X509Ptr readCertificate(const fs::path& path) {
    // A missing or unreadable file and a PEM parse failure end in the same error.
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) fail("could not read " + path.string());
    return cert;
}

PkeyPtr readKey(const fs::path& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) fail("could not read " + path.string());
    return key;
}

}  // namespace

CertificatePaths ensureCertificates(const fs::path& dir) {
    std::error_code ec;
    // The error code is not consulted; is_directory afterwards decides, which also accepts a
    // directory that already existed.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) fail("could not create the state directory " + dir.string());
    const CertificatePaths paths{dir / "ca.pem", dir / "ca.key", dir / "server.pem", dir / "server.key"};

    X509Ptr caCert;
    PkeyPtr caKey;
    bool newCa = false;
    // The CA is reused only when both files exist; a mismatched pair throws rather than being
    // replaced.
    if (fs::exists(paths.caCert) && fs::exists(paths.caKey)) {
        caCert = readCertificate(paths.caCert);
        caKey = readKey(paths.caKey);
        if (X509_check_private_key(caCert.get(), caKey.get()) != 1) fail("the CA key does not match ca.pem");
    } else {
        caKey = newP256Key();
        caCert = newCertificate(caKey.get(), "Corvalix dev academy local CA", 3650);
        // Self-issued: the issuer name is its own subject, and each extension uses the CA as both
        // issuer and subject.
        if (X509_set_issuer_name(caCert.get(), X509_get_subject_name(caCert.get())) != 1) {
            fail("could not set the CA issuer");
        }
        // pathlen:0 lets this CA sign end-entity certificates but no further CAs.
        addExtension(caCert.get(), caCert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(caCert.get(), caCert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(caCert.get(), caCert.get(), NID_subject_key_identifier, "hash");
        if (X509_sign(caCert.get(), caKey.get(), EVP_sha256()) <= 0) fail("could not sign the CA");
        // Reuse needs both files, so a failure between these two writes makes the next run build a
        // fresh CA.
        writeFile(paths.caKey, pemOf(caKey.get()), 0600);
        writeFile(paths.caCert, pemOf(caCert.get()), 0644);
        newCa = true;
    }

    // A new CA always forces a new server certificate, since the old one was signed by the
    // previous CA key.
    if (!newCa && fs::exists(paths.serverCert) && fs::exists(paths.serverKey)) return paths;

    PkeyPtr serverKey = newP256Key();
    // Browsers refuse server certificates valid for more than 398 days.
    X509Ptr server = newCertificate(serverKey.get(), "127.0.0.1", 397);
    // The issuer name is the CA's subject, which is how a client links this certificate to the CA.
    if (X509_set_issuer_name(server.get(), X509_get_subject_name(caCert.get())) != 1) {
        fail("could not set the server issuer");
    }
    addExtension(server.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), caCert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(server.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), caCert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(server.get(), caCert.get(), NID_subject_key_identifier, "hash");
    addExtension(server.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(server.get(), caKey.get(), EVP_sha256()) <= 0) fail("could not sign the server certificate");
    // Written key first, as for the CA: if the certificate write fails, the next run reissues
    // both.
    writeFile(paths.serverKey, pemOf(serverKey.get()), 0600);
    writeFile(paths.serverCert, pemOf(server.get()), 0644);
    return paths;
}

}  // namespace academy
