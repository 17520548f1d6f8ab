/*
 * Provides the certificate and private key of a TLS port, from PEM files or, when nothing is
 * configured or stored, from a newly made self-signed pair. ObtainTlsIdentity chooses the paths,
 * calls MakeSelfSignedCertificate if a pair is needed, and then loads from disk in both cases, so
 * a new pair passes the same checks as an existing one. LoadTlsIdentity parses and matches both
 * files with OpenSSL before it builds the Qt objects. Errors travel as German log text inside the
 * result, not as exceptions.
 */
#include "server/network/tls_certificate.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <memory>

#include "platform/qt_tls_fingerprint.h"

namespace ostrel {
namespace {

constexpr long kValidDays = 3653;  // ten years with their leap days

// The free function is a template argument, so the deleter holds no state. It must return void,
// which is why BioPtr uses BIO_free_all and not BIO_free.
template <class T, void (*Free)(T*)>
struct OsslDeleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OsslDeleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, OsslDeleter<BIGNUM, BN_free>>;

// Takes the oldest queued error, which is usually the root cause, and empties the rest of the
// thread's queue so that it can't be reported for a later call.
std::string OpensslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "OpenSSL-Fehler";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Sets reason only on failure. An empty file is not a failure here; it yields empty bytes, which
// the PEM parser then rejects.
std::optional<QByteArray> ReadFile(const std::string& path, std::string& reason) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString().toStdString();
        return std::nullopt;
    }
    return file.readAll();
}

// The BIO reads from the array's own memory without copying it, so bytes must outlive the returned
// pointer.
BioPtr MemoryBio(const QByteArray& bytes) {
    return BioPtr(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
}

TlsIdentityResult Failure(std::string line) {
    TlsIdentityResult result;
    result.failure = std::move(line) + ", TLS-Port bleibt geschlossen";
    return result;
}

X509Ptr SignedCertificate(EVP_PKEY* key, const std::string& hostName) {
    X509Ptr cert(X509_new());
    // X.509 versions count from zero: 2 means version 3.
    if (!cert || X509_set_version(cert.get(), 2) != 1) return nullptr;
    BnPtr serial(BN_new());
    // 127 random bits keep the serial positive and within 16 bytes, as the sign bit of the encoded
    // integer stays clear.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr)
        return nullptr;
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, nullptr) == nullptr)
        return nullptr;
    // This pointer belongs to the certificate and must not be freed. The issuer is copied from it,
    // so the CN has to be added first; equal names make the certificate self-issued. Signing comes
    // last because the signature covers all the fields set before.
    X509_NAME* name = X509_get_subject_name(cert.get());
    const std::string commonName = hostName.empty() ? "Halvane" : hostName;
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1 ||
        X509_sign(cert.get(), key, EVP_sha256()) == 0)
        return nullptr;
    return cert;
}

// Writes through a descriptor opened with the given mode, so that the key is
// never readable by others, not even for a moment.
bool WritePem(const std::string& path, mode_t mode, const std::function<int(FILE*)>& write) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // The umask can remove bits from the mode given to open; fchmod sets it exactly.
    if (::fchmod(fd, mode) != 0) {
        ::close(fd);
        return false;
    }
    // On success the stream owns the descriptor, so from here fclose closes both.
    FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        ::close(fd);
        return false;
    }
    const bool written = write(file) == 1;
    // fclose stands first so that it runs even after a failed write. Its result counts too, since
    // buffered bytes may reach the disk only now.
    return (std::fclose(file) == 0) && written;
}

}  // namespace

// Returns an empty string on success, otherwise the reason.
std::string MakeSelfSignedCertificate(const std::string& certPath, const std::string& keyPath,
                                      const std::string& hostName) {
    if (!QDir().mkpath(QFileInfo(QString::fromStdString(certPath)).absolutePath()) ||
        !QDir().mkpath(QFileInfo(QString::fromStdString(keyPath)).absolutePath()))
        return "Ordner kann nicht angelegt werden";
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return OpensslError();
    X509Ptr cert = SignedCertificate(key.get(), hostName);
    if (!cert) return OpensslError();
    // The null cipher writes the key unencrypted, so loading needs no password.
    if (!WritePem(keyPath, S_IRUSR | S_IWUSR, [&](FILE* f) {
            return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        })) {
        ::unlink(keyPath.c_str());
        return keyPath + " kann nicht geschrieben werden";
    }
    // A key left without its certificate would keep ObtainTlsIdentity from generating a pair at
    // the next start, so a failure here removes both paths.
    if (!WritePem(certPath, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH,
                  [&](FILE* f) { return PEM_write_X509(f, cert.get()); })) {
        ::unlink(certPath.c_str());
        ::unlink(keyPath.c_str());
        return certPath + " kann nicht geschrieben werden";
    }
    return {};
}

TlsIdentityResult LoadTlsIdentity(const std::string& certPath, const std::string& keyPath) {
    std::string reason;
    const auto certBytes = ReadFile(certPath, reason);
    if (!certBytes)
        return Failure("Netz: TLS-Zertifikat " + certPath +
                       " kann nicht gelesen werden: " + reason);
    const auto keyBytes = ReadFile(keyPath, reason);
    if (!keyBytes)
        return Failure("Netz: TLS-Schlüssel " + keyPath + " kann nicht gelesen werden: " + reason);

    BioPtr certBio = MemoryBio(*certBytes);
    X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    if (!cert)
        return Failure("Netz: TLS-Zertifikat " + certPath +
                       " kann nicht gelesen werden: kein PEM-Zertifikat");
    BioPtr keyBio = MemoryBio(*keyBytes);
    PkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!key)
        return Failure("Netz: TLS-Schlüssel " + keyPath +
                       " kann nicht gelesen werden: kein PEM-Schlüssel ohne Passwort");
    ERR_clear_error();
    // Compares the certificate's public key with that of the private key; two readable files from
    // different pairs end here.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return Failure("Netz: TLS-Zertifikat " + certPath + " passt nicht zum Schlüssel " +
                       keyPath);
    }
    // QSslKey has to be told the algorithm, so it is taken from the key OpenSSL has parsed.
    QSsl::KeyAlgorithm algorithm = QSsl::Opaque;
    switch (EVP_PKEY_base_id(key.get())) {
        case EVP_PKEY_EC:
            algorithm = QSsl::Ec;
            break;
        case EVP_PKEY_RSA:
            algorithm = QSsl::Rsa;
            break;
        default:
            return Failure("Netz: TLS-Schlüssel " + keyPath +
                           " kann nicht gelesen werden: nur EC- und RSA-Schlüssel");
    }
    // Built from the bytes already checked, not from a second read, so a file replaced meanwhile
    // can't slip in.
    TlsIdentity identity{QSslCertificate(*certBytes, QSsl::Pem),
                         QSslKey(*keyBytes, algorithm, QSsl::Pem, QSsl::PrivateKey),
                         {}};
    if (identity.certificate.isNull() || identity.key.isNull())
        return Failure("Netz: TLS-Zertifikat " + certPath + " kann nicht gelesen werden");
    identity.fingerprint = TlsFingerprint(identity.certificate);
    TlsIdentityResult result;
    result.identity = std::move(identity);
    return result;
}

TlsIdentityResult ObtainTlsIdentity(const std::string& certFile, const std::string& keyFile,
                                    const std::string& dataFolder, const std::string& hostName) {
    const std::string certPath = certFile.empty() ? dataFolder + "/" + kDefaultCertName : certFile;
    const std::string keyPath = keyFile.empty() ? dataFolder + "/" + kDefaultKeyName : keyFile;
    bool made = false;
    // Generates only if neither path is configured and neither default file exists. With just
    // keyFile set, the certificate is expected under its default name in dataFolder, and its
    // absence is reported by the load.
    if (certFile.empty() && keyFile.empty() &&
        !QFileInfo::exists(QString::fromStdString(certPath)) &&
        !QFileInfo::exists(QString::fromStdString(keyPath))) {
        const std::string reason = MakeSelfSignedCertificate(certPath, keyPath, hostName);
        if (!reason.empty())
            return Failure("Netz: TLS-Zertifikat kann nicht erstellt werden: " + reason);
        made = true;
    }
    TlsIdentityResult result = LoadTlsIdentity(certPath, keyPath);
    // Set after loading, so made is true even if the new pair then fails to load.
    result.made = made;
    return result;
}

}  // namespace ostrel
