// The running server's ports as the settings ask for them: TLS only, the
// plain port kept open when nothing else would serve, a certificate that
// cannot be read closing only the TLS port, and the fingerprint on the web
// page's data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonObject>
#include <algorithm>
#include <string>

#include "platform/user_folders.h"
#include "server/core/core_test_support.h"
#include "server/core/main_window_fixture.h"
#include "server/core/running_server.h"
#include "server/network/network_test_support.h"
#include "server/network/tls_certificate.h"
#include "server/web/web_test_support.h"
#include "tests/support/http_probe.h"

namespace ostrel {
namespace {

using test::CoreFixture;
using test::FreePort;
using Lines = std::vector<std::pair<std::string, int>>;

// True only when exactly one line begins with start and has this priority, so a missing line and a
// repeated one both give false. Searching with rfind from position 0 matches the beginning alone,
// which lets a caller leave out a variable tail.
bool HasLine(const Lines& lines, const std::string& start, int priority) {
    return std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
               return line.first.rfind(start, 0) == 0 && line.second == priority;
           }) == 1;
}

class RunningServerTlsTest : public ::testing::Test {
protected:
    // Only settings are filled in here. The server is no member of the fixture, so each test can
    // still change the settings before it builds and starts its own.
    RunningServerTlsTest() {
        f.core.SetListenPort(FreePort());
        f.core.SetTlsPort(FreePort());
    }
    // Outlives the servers, which are locals of the test bodies built on its core.
    CoreFixture f;
};

TEST_F(RunningServerTlsTest, TlsOnlyLeavesThePlainPortClosedAndShowsTheFingerprint) {
    f.core.SetPlainListen(false);
    f.core.SetWebPort(FreePort());
    // Declared outside the block because the second server's fingerprint is compared with it.
    std::string fingerprint;
    {
        // The block ends this server's life before the next one is started on the same port
        // settings.
        CRunningServer server(f.core);
        server.Start();
        EXPECT_FALSE(server.GetListenSocket().isListening());
        ASSERT_TRUE(server.GetTlsListenSocket().isListening());
        EXPECT_TRUE(server.IsListening());
        EXPECT_EQ(server.GetTlsListenSocket().Port(), f.core.GetTlsPort());
        test::TestClient plain;
        EXPECT_FALSE(plain.Connect(static_cast<quint16>(f.core.GetListenPort())));

        // The pair was made in the data folder, the key for its owner only.
        const TlsIdentityResult made = LoadTlsIdentity(ProgramDataFolder() + "/" + kDefaultCertName,
                                                       ProgramDataFolder() + "/" + kDefaultKeyName);
        ASSERT_TRUE(made.identity) << made.failure;
        // Taken from the files on disk, so the socket's own answer is checked against an
        // independent reading.
        fingerprint = made.identity->fingerprint;
        EXPECT_EQ(server.GetTlsListenSocket().Fingerprint(), fingerprint);
        struct stat keyStat {};
        ASSERT_EQ(::stat((ProgramDataFolder() + "/" + kDefaultKeyName).c_str(), &keyStat), 0);
        // The mask drops the file type bits from st_mode; 0600 leaves reading and writing to the
        // owner and nothing to group or others.
        EXPECT_EQ(keyStat.st_mode & 0777, 0600u);
        server.Stop();
        EXPECT_TRUE(HasLine(f.LogLines(),
                            "Netz: TLS unter Port " + std::to_string(f.core.GetTlsPort()) +
                                ", Zertifikat SHA-256 " + fingerprint,
                            0));
    }

    // The next start reads the same pair; the web page's data names it.
    CRunningServer again(f.core);
    again.Start();
    // A newly made certificate would have another fingerprint, so equality shows that the stored
    // pair was used again.
    EXPECT_EQ(again.GetTlsListenSocket().Fingerprint(), fingerprint);
    const auto response =
        test::HttpRequest(static_cast<std::uint16_t>(f.core.GetWebPort()), "GET", "/api/current");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(test::Parse(response->body)["TlsFingerprint"].toString().toStdString(), fingerprint);
    again.Stop();
}

TEST_F(RunningServerTlsTest, PlainListenZeroWithoutATlsPortKeepsThePlainPortOpen) {
    // Takes back the port that the fixture set; with plain listening off as well, the settings
    // leave no port to serve on.
    f.core.SetTlsPort(0);
    f.core.SetPlainListen(false);
    CRunningServer server(f.core);
    server.Start();
    EXPECT_TRUE(server.GetListenSocket().isListening());
    EXPECT_FALSE(server.GetTlsListenSocket().isListening());
    server.Stop();
    EXPECT_TRUE(HasLine(f.LogLines(),
                        "Netz: PlainListen 0 ohne TLS-Port, Port " +
                            std::to_string(f.core.GetListenPort()) + " bleibt offen",
                        2));
}

TEST_F(RunningServerTlsTest, ACertificateThatCannotBeReadClosesOnlyTheTlsPort) {
    // Neither file is created here; the path is kept because the expected log line names it.
    const std::string missing = f.env.Path("fehlt.crt");
    f.core.SetTlsFiles(missing, f.env.Path("fehlt.key"));
    CRunningServer server(f.core);
    server.Start();
    EXPECT_TRUE(server.GetListenSocket().isListening());
    EXPECT_FALSE(server.GetTlsListenSocket().isListening());
    EXPECT_EQ(server.GetTlsListenSocket().Fingerprint(), "");
    server.Stop();
    const Lines lines = f.LogLines();
    EXPECT_TRUE(
        HasLine(lines, "Netz: TLS-Zertifikat " + missing + " kann nicht gelesen werden", 2));
    // The text stops before the port number, so a success line for whichever port would match.
    EXPECT_FALSE(HasLine(lines, "Netz: TLS unter Port", 0));
}

}  // namespace
}  // namespace ostrel
