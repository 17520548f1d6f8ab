// Missing values on the wire, over real TCP on loopback against a real
// CServerCore whose cycles take their values from a source the test
// scripts (the measured-value database a SQLite file or a fresh PostgreSQL
// database): the value reply (1500) and the history (1520) carry a missing
// float as NaN (00 00 C0 7F) and a missing precipitation as -2147483648
// (00 00 00 80), byte for byte; a missing fluctuation goes as 0.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "server/measurement/cycle_values.h"
#include "server/measurement/cycle_values_test_support.h"
#include "server/network/client_socket.h"
#include "server/network/network_test_support.h"
#include "tests/support/database_fixture.h"
#include "tests/support/pg_database.h"

namespace ostrel {
namespace {

using test::Backend;
using test::Bytes;
using test::Request;
using test::Server;
using test::ServerOptions;
using test::TestClient;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The values of the next cycle.
class FixedSource : public ICycleValueSource {
public:
    explicit FixedSource(const CycleValues* next) : m_next(next) {}
    CycleValues Take(std::int64_t) override { return *m_next; }

private:
    const CycleValues* m_next;
};

// The wire's bytes of a value, written out here rather than by the archive.
const std::string kNaNBytes = Bytes({0x00, 0x00, 0xC0, 0x7F});
const std::string kMissingPrecipitationBytes = Bytes({0x00, 0x00, 0x00, 0x80});

std::string F(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return Bytes(
        {int(bits & 0xFF), int((bits >> 8) & 0xFF), int((bits >> 16) & 0xFF), int(bits >> 24)});
}

std::string I(std::int32_t value) {
    return F(std::bit_cast<float>(value));
}

class MissingOnTheWireTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ServerOptions options;
        if (GetParam() == Backend::Postgres) {
            options.wertDB = test::FreshPostgresDatabase();
            if (options.wertDB.empty()) GTEST_SKIP() << "no PostgreSQL test server";
        }
        m_server = std::make_unique<Server>(options);
        m_server->m_core.GetMeasuredDataManager().SetValueSource(
            std::make_unique<FixedSource>(&m_next));
        // A cycle a minute, the last one now.
        m_server->m_core.GetMeasuredDataManager().SetClock([this] { return m_now; });
        ASSERT_TRUE(m_server->Listen());
        ASSERT_TRUE(m_server->Connect(m_client));
    }

    void Cycle(const CycleValues& values) {
        m_now += 60;
        m_next = values;
        ASSERT_EQ(m_server->m_core.AutoProcessData(), kNoWarning);
        ASSERT_TRUE(m_server->m_core.WaitIdle());
    }

    CycleValues m_next;
    std::int64_t m_now = static_cast<std::int64_t>(std::time(nullptr)) - 180;
    std::unique_ptr<Server> m_server;
    TestClient m_client;
};

INSTANTIATE_TEST_SUITE_P(Backends, MissingOnTheWireTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), test::BackendName);

// Two cycles: the first with every value, the second with the temperature,
// the precipitation, the wind direction and the fluctuation missing. The
// current values of those are missing; the minima and maxima are those of
// the first row, except for nothing (every quantity had a value there).
TEST_P(MissingOnTheWireTest, TheValueReplyCarriesNaNAndTheIntegerMarker) {
    Cycle(test::Uploaded(4.5, 1012.0, 71.0, 3, 18.5, 225.0, 6));
    Cycle(test::Uploaded(kNaN, 1010.0, 73.0, kNaN, 20.5, kNaN, kNaN));

    const std::string expected = Bytes({0xDC, 0x05}) + kNaNBytes + Bytes({0}) + F(20.5f) +
                                 kNaNBytes + F(1010.0f) + F(73.0f) + kMissingPrecipitationBytes +
                                 // minima
                                 F(18.5f) + F(4.5f) + F(1010.0f) + F(71.0f) + I(3) +
                                 // maxima
                                 F(20.5f) + F(4.5f) + F(1012.0f) + F(73.0f) + I(3);
    ASSERT_EQ(expected.size(), 67u);
    for (const std::int16_t id : {NETMSG_AUTO_DATA_REQUEST, NETMSG_MANUAL_DATA_REQUEST}) {
        SCOPED_TRACE(id);
        m_client.Send(Request(id));
        EXPECT_EQ(m_client.Take(67), expected);
    }
}

// With no value in the window the minimum and maximum are missing too.
TEST_P(MissingOnTheWireTest, ExtremesWithoutAValueAreMissing) {
    Cycle(test::Uploaded(kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN));
    const std::string fourNaN = kNaNBytes + kNaNBytes + kNaNBytes + kNaNBytes;
    const std::string expected = Bytes({0xDC, 0x05}) + kNaNBytes + Bytes({0}) + fourNaN +
                                 kMissingPrecipitationBytes +            // current
                                 fourNaN + kMissingPrecipitationBytes +  // minima
                                 fourNaN + kMissingPrecipitationBytes;   // maxima
    ASSERT_EQ(expected.size(), 67u);
    m_client.Send(Request(NETMSG_AUTO_DATA_REQUEST));
    EXPECT_EQ(m_client.Take(67), expected);
}

// The history's entries carry the same markers, each row as it was measured.
TEST_P(MissingOnTheWireTest, TheHistoryCarriesNaNAndTheIntegerMarker) {
    Cycle(test::Uploaded(kNaN, 1012.0, kNaN, 3, 18.5, kNaN, 6));
    Cycle(test::Uploaded(4.0, kNaN, 70.0, kNaN, kNaN, 90.0, kNaN));
    m_client.Send(Request(NETMSG_HISTORY_REQUEST));

    const std::string head = m_client.Take(6);
    ASSERT_EQ(head, Bytes({0xF0, 0x05, 2, 0, 0, 0}));
    const std::string entries = m_client.Take(2 * 29);
    ASSERT_EQ(entries.size(), 58u);
    // After each entry's time: direction, fluctuation, speed, temperature,
    // pressure, humidity, precipitation.
    EXPECT_EQ(entries.substr(4, 25),
              kNaNBytes + Bytes({6}) + F(18.5f) + kNaNBytes + F(1012.0f) + kNaNBytes + I(3));
    EXPECT_EQ(entries.substr(29 + 4, 25), F(90.0f) + Bytes({0}) + kNaNBytes + F(4.0f) + kNaNBytes +
                                              F(70.0f) + kMissingPrecipitationBytes);
}

}  // namespace
}  // namespace ostrel
