// The TLS port's certificate and key (TlsIdentity) and where they come from.
//
// ObtainTlsIdentity reads the configured certificate and key files (PEM).
// An empty setting takes the file in the data folder (kDefaultCertName,
// kDefaultKeyName); when both settings are empty and neither default file
// exists, a self-signed certificate is made there first: an ECDSA P-256
// key, the host name as its common name, valid for ten years, signed with
// SHA-256; the key file is created with mode 0600, so only its owner can
// read it. The next start reads the same files again. A file that cannot be
// read, a certificate that does not match its key, or a pair that cannot be
// made gives no identity and the priority-2 line to log.
//
// No Qt event loop is needed; any thread.
#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <optional>
#include <string>

namespace ostrel {

struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
    std::string fingerprint;  // TlsFingerprint of the certificate
};

struct TlsIdentityResult {
    std::optional<TlsIdentity> identity;
    std::string failure;  // the log line when there is no identity
    bool made = false;    // the self-signed pair was made now
};

inline constexpr const char* kDefaultCertName = "halvane-tls.crt";
inline constexpr const char* kDefaultKeyName = "halvane-tls.key";

TlsIdentityResult ObtainTlsIdentity(const std::string& certFile, const std::string& keyFile,
                                    const std::string& dataFolder, const std::string& hostName);

// Reads a PEM certificate and its PEM private key (EC or RSA) and checks that
// they belong together.
TlsIdentityResult LoadTlsIdentity(const std::string& certPath, const std::string& keyPath);

// Makes the self-signed pair described above (the folder too, if missing).
// Empty on success, else the reason; on failure no file is left behind.
std::string MakeSelfSignedCertificate(const std::string& certPath, const std::string& keyPath,
                                      const std::string& hostName);

}  // namespace ostrel
