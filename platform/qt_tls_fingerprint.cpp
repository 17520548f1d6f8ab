/*
 * Lets Qt hash the certificate and writes the 32 digest bytes as 64 hex digits and 31 colons.
 */
#include "platform/qt_tls_fingerprint.h"

#include <QCryptographicHash>
#include <QSslCertificate>

namespace ostrel {

std::string TlsFingerprint(const QSslCertificate& certificate) {
    if (certificate.isNull()) return {};
    return certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper().toStdString();
}

}  // namespace ostrel
