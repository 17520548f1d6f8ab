// TlsFingerprint: a certificate's SHA-256 fingerprint as both programs show
// and compare it: colon-separated upper-case hex of the DER form, as
// `openssl x509 -fingerprint -sha256` prints it ("AB:01:...", 95 characters).
// Empty for a null certificate.
#pragma once

#include <string>

class QSslCertificate;

namespace ostrel {

std::string TlsFingerprint(const QSslCertificate& certificate);

}  // namespace ostrel
