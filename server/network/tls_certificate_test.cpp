// The TLS port's certificate: made once in the data folder with a private
// key file, read again at the next start, and refused when a file cannot be
// read or the certificate does not belong to its key.
#include "server/network/tls_certificate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <string>

#include "platform/qt_tls_fingerprint.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using test::TempEnv;

// The assertion leaves only this helper, so the calling test runs on with the failure recorded.
// The QFile flushes and closes as it goes out of scope, before the caller reads the path.
void WriteFile(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(TlsCertificate, TheSelfSignedPairIsMadeOnceAndReadAgainAtTheNextStart) {
    TempEnv env;
    const std::string folder = env.Path("data/Ostrel");
    const TlsIdentityResult first = ObtainTlsIdentity("", "", folder, "wetterpc");
    ASSERT_TRUE(first.identity) << first.failure;
    EXPECT_TRUE(first.made);
    const QSslCertificate& cert = first.identity->certificate;
    EXPECT_EQ(cert.subjectInfo(QSslCertificate::CommonName), QStringList{"wetterpc"});
    // With no authority behind it, the certificate names its own subject as issuer.
    EXPECT_EQ(cert.issuerInfo(QSslCertificate::CommonName), QStringList{"wetterpc"});
    EXPECT_TRUE(cert.isSelfSigned());
    EXPECT_EQ(cert.publicKey().algorithm(), QSsl::Ec);
    EXPECT_EQ(cert.publicKey().length(), 256);
    // Ten years, counted with their leap days.
    EXPECT_GE(cert.effectiveDate().daysTo(cert.expiryDate()), 3652);
    // Ten years hold two or three leap days: 2025 to 2035 gives 3650 + 2 = 3652, 2024 to 2034
    // gives 3650 + 3 = 3653.
    EXPECT_LE(cert.effectiveDate().daysTo(cert.expiryDate()), 3653);

    struct stat keyStat {};
    ASSERT_EQ(::stat((folder + "/" + kDefaultKeyName).c_str(), &keyStat), 0);
    // The mask drops the file type bits that stat also returns: 0100600 & 0777 is 0600.
    EXPECT_EQ(keyStat.st_mode & 0777, 0600u);

    // Another host name this time: a pair made anew would carry it, so the old name and
    // fingerprint below show that the files were read.
    const TlsIdentityResult second = ObtainTlsIdentity("", "", folder, "anderer-name");
    ASSERT_TRUE(second.identity) << second.failure;
    EXPECT_FALSE(second.made);
    EXPECT_EQ(second.identity->fingerprint, first.identity->fingerprint);
    EXPECT_EQ(second.identity->certificate.subjectInfo(QSslCertificate::CommonName),
              QStringList{"wetterpc"});
}

TEST(TlsCertificate, TheFingerprintReadsAsOpensslPrintsIt) {
    TempEnv env;
    const std::string cert = env.Path("c.pem");
    // Comparing with the empty string instead of testing a flag puts the reason into the test
    // output when the making fails.
    ASSERT_EQ(MakeSelfSignedCertificate(cert, env.Path("k.pem"), "station"), "");
    const TlsIdentityResult loaded = LoadTlsIdentity(cert, env.Path("k.pem"));
    ASSERT_TRUE(loaded.identity) << loaded.failure;

    // The openssl program is the independent reference, so it must be found on the path. A start
    // that fails or a run over 30 s ends in the assertion below.
    QProcess openssl;
    openssl.start("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in",
                              QString::fromStdString(cert)});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    const std::string printed = openssl.readAllStandardOutput().trimmed().toStdString();
    const std::string prefix = "sha256 Fingerprint=";
    // The label must match to the letter. It is an ASSERT because the substr after it would throw
    // on output shorter than the prefix.
    ASSERT_EQ(printed.substr(0, prefix.size()), prefix) << printed;
    EXPECT_EQ(loaded.identity->fingerprint, printed.substr(prefix.size()));
    // 32 bytes of SHA-256 as two hex digits each, with 31 colons between them: 64 + 31 = 95.
    EXPECT_EQ(loaded.identity->fingerprint.size(), 95u);
}

TEST(TlsCertificate, ConfiguredFilesAreTakenAsTheyAreAndNothingIsMade) {
    TempEnv env;
    ASSERT_EQ(MakeSelfSignedCertificate(env.Path("own.crt"), env.Path("own.key"), "x"), "");
    const TlsIdentityResult result =
        ObtainTlsIdentity(env.Path("own.crt"), env.Path("own.key"), env.Path("nowhere"), "y");
    ASSERT_TRUE(result.identity) << result.failure;
    EXPECT_FALSE(result.made);
    // The data folder is made only for a default pair, so its absence shows that the configured
    // files were enough.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(env.Path("nowhere"))));
}

TEST(TlsCertificate, AFileThatCannotBeReadOrDoesNotMatchGivesOneLineAndNoIdentity) {
    TempEnv env;
    ASSERT_EQ(MakeSelfSignedCertificate(env.Path("a.crt"), env.Path("a.key"), "a"), "");
    // Both pairs are sound in themselves, so a.crt with b.key can fail only on the match.
    ASSERT_EQ(MakeSelfSignedCertificate(env.Path("b.crt"), env.Path("b.key"), "b"), "");
    // A file that opens but holds no PEM, to tell this failure from a missing file.
    WriteFile(env.Path("junk.pem"), "kein Zertifikat\n");
    const struct {
        std::string cert, key, line;
    } cases[] = {
        {env.Path("a.crt"), env.Path("b.key"),
         "Netz: TLS-Zertifikat " + env.Path("a.crt") + " passt nicht zum Schlüssel " +
             env.Path("b.key") + ", TLS-Port bleibt geschlossen"},
        {env.Path("fehlt.crt"), env.Path("a.key"),
         "Netz: TLS-Zertifikat " + env.Path("fehlt.crt") + " kann nicht gelesen werden: "},
        {env.Path("a.crt"), env.Path("fehlt.key"),
         "Netz: TLS-Schlüssel " + env.Path("fehlt.key") + " kann nicht gelesen werden: "},
        {env.Path("junk.pem"), env.Path("a.key"),
         "Netz: TLS-Zertifikat " + env.Path("junk.pem") +
             " kann nicht gelesen werden: kein PEM-Zertifikat, TLS-Port bleibt geschlossen"},
        {env.Path("a.crt"), env.Path("junk.pem"),
         "Netz: TLS-Schlüssel " + env.Path("junk.pem") +
             " kann nicht gelesen werden: kein PEM-Schlüssel ohne Passwort, TLS-Port bleibt "
             "geschlossen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert + " " + c.key);
        const TlsIdentityResult result = LoadTlsIdentity(c.cert, c.key);
        EXPECT_FALSE(result.identity);
        // Compared as a prefix: the rows for missing files stop at the colon, before a reason
        // whose wording is not fixed here.
        EXPECT_EQ(result.failure.substr(0, c.line.size()), c.line);
    }
    // A default pair of which one file is missing is not made anew.
    const std::string folder = env.Path("half");
    // Only the certificate gets its default name; the key goes outside the folder, which leaves
    // half a default pair.
    ASSERT_EQ(
        MakeSelfSignedCertificate(folder + "/" + kDefaultCertName, env.Path("elsewhere.key"), "h"),
        "");
    const TlsIdentityResult half = ObtainTlsIdentity("", "", folder, "h");
    EXPECT_FALSE(half.identity);
    EXPECT_FALSE(half.made);
    EXPECT_NE(half.failure.find("kann nicht gelesen werden"), std::string::npos) << half.failure;
}

}  // namespace
}  // namespace ostrel
