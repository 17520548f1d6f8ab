/*
 * Checks CAppSettings against the registry file in both directions. Tests either write the file as
 * text, call LoadFromReg and compare getters, return value and message boxes, or call SaveToReg
 * and read the result with a second object. RegFile supplies a file with the older values, which a
 * test thins out, alters or extends: a missing older value ends the load with a box, a missing
 * later one is filled in silently. The recorder is cleared between the cases of a loop, so each
 * case sees its own boxes. One test writes from two processes at once, and the last ones cover the
 * source and MQTT settings.
 */
#include "server/settings/app_settings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/message_box.h"
#include "platform/registry.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The texts are compared exactly, so the blank before "Die" is part of the expected message.
const MessageBoxRequest kFirstRunBox{
    " Die Standard-Konfigurationsdaten werden in die Registry abgelegt",
    "Die Anwendung wird erstmalig aufgerufen!", MbIcon::None, MbButtons::Ok};

// The caption is a parameter because a missing WertDB is announced with "PANIK!" where the other
// load and save errors tested here use "Error".
MessageBoxRequest ErrorBox(const std::string& text, const std::string& caption = "Error") {
    return {text, caption, MbIcon::None, MbButtons::Ok};
}

// The value lines of a registry file with both keys, in the order the
// program reads them; a test removes or replaces lines to set up a case.
struct RegFile {
    std::vector<std::pair<std::string, std::string>> main = {
        {"Trigger", "dword:00000005"}, {"ListenPort", "dword:00000050"}, {"UserDB", "\"DSN=U\""},
        {"WertDB", "\"DSN=W\""},       {"LogDB", "\"DSN=L\""},
    };
    // The data is registry text, so numbers are in hexadecimal: 0000000e is a BaudRate of 14, and
    // ffffffff comes back as a Parity of -1.
    std::vector<std::pair<std::string, std::string>> com = {
        {"Interface", "dword:00000003"}, {"BaudRate", "dword:0000000e"},
        {"ByteSize", "dword:00000008"},  {"StopBit", "dword:00000002"},
        {"Parity", "dword:ffffffff"},
    };
    // False leaves out the COM key itself, which is a different case from a COM key that lacks a
    // value.
    bool withCom = true;

    // Looks in both lists, so a case needs to give only the value's name and not the key it
    // belongs to.
    void Remove(const std::string& name) {
        for (auto* list : {&main, &com}) {
            std::erase_if(*list, [&](const auto& v) { return v.first == name; });
        }
    }
    // Writes the file directly instead of through SaveToReg, so that loading is tested against a
    // fixed text and a fault in saving cannot hide one in loading.
    void Write() const {
        std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]\n";
        for (const auto& [name, data] : main) text += "\"" + name + "\"=" + data + "\n";
        if (withCom) {
            text += "\n[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane\\COM]\n";
            for (const auto& [name, data] : com) text += "\"" + name + "\"=" + data + "\n";
        }
        fs::create_directories(fs::path(RegistryFilePath()).parent_path());
        // Replaces an earlier file completely. The temporary stream is closed at the end of this
        // statement, so the whole text is in the file before a test calls LoadFromReg.
        std::ofstream(RegistryFilePath()) << text;
    }
};

// The settings as RegFile's defaults describe them.
struct Loaded {
    MeasurementSettings m;
    int port;
    DBConnectStrings db;
};

// Collects the three groups that hold the older values, so that a case can state the complete
// result of a load that stopped part of the way.
Loaded Snapshot(const CAppSettings& s) {
    return {s.GetMeasurementSettings(), s.GetListenPort(), s.GetDBConnectStrings()};
}

class ServerSettingsTest : public ::testing::Test {
protected:
    test::TempEnv env;
    MessageBoxRecorder boxes;
};

TEST_F(ServerSettingsTest, DefaultsAtConstruction) {
    CAppSettings s;
    // The six numbers are, in order, Interface, BaudRate, ByteSize, StopBit, Parity and Trigger.
    // Trigger comes last here although it is the first value in the registry file.
    EXPECT_EQ(s.GetMeasurementSettings(), (MeasurementSettings{0, 7, 7, 0, 2, 1}));
    EXPECT_EQ(s.GetListenPort(), 2323);
    EXPECT_EQ(s.GetDBConnectStrings(),
              (DBConnectStrings{"DSN=HALVANE_USERDB", "DSN=HALVANE_WERTEDB", "DSN=HALVANE_LOGDB"}));
    EXPECT_EQ(s.GetMaxClients(), 8);
    EXPECT_EQ(s.GetLogKeepDays(), 90);
    EXPECT_EQ(s.GetWebPort(), 8080);
    EXPECT_EQ(s.GetWebAddress(), "");  // every address
}

TEST_F(ServerSettingsTest, FirstRunStoresTheDefaultsAndTheNextStartReadsThem) {
    CAppSettings first;
    // A first run returns nonzero even though the defaults are stored, so a nonzero result does
    // not always mean that an error box was shown.
    EXPECT_NE(first.LoadFromReg(), 0);
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{kFirstRunBox});

    std::ifstream in(RegistryFilePath());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // One search for the whole block also fixes the order of the values and that nothing stands
    // between them. The numbers are the defaults in hexadecimal: 913 is 2323, 5a is 90 and 1f90 is
    // 8080.
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]\n"
                        "\"Trigger\"=dword:00000001\n"
                        "\"ListenPort\"=dword:00000913\n"
                        "\"UserDB\"=\"DSN=HALVANE_USERDB\"\n"
                        "\"WertDB\"=\"DSN=HALVANE_WERTEDB\"\n"
                        "\"LogDB\"=\"DSN=HALVANE_LOGDB\"\n"
                        "\"MaxClients\"=dword:00000008\n"
                        "\"LogKeepDays\"=dword:0000005a\n"
                        "\"WebPort\"=dword:00001f90\n"
                        "\"WebAddress\"=\"\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane\\COM]\n"
                        "\"Interface\"=dword:00000000\n"
                        "\"BaudRate\"=dword:00000007\n"
                        "\"ByteSize\"=dword:00000007\n"
                        "\"StopBit\"=dword:00000000\n"
                        "\"Parity\"=dword:00000002\n"),
              std::string::npos)
        << text;

    boxes.Clear();
    CAppSettings second;
    second.SetListenPort(1);  // proves the values come from the registry
    second.SetMaxClients(2);
    second.SetLogKeepDays(3);
    second.SetWebPort(4);
    second.SetWebAddress("127.0.0.1");
    EXPECT_EQ(second.LoadFromReg(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(second.GetListenPort(), 2323);
    EXPECT_EQ(second.GetMaxClients(), 8);
    EXPECT_EQ(second.GetLogKeepDays(), 90);
    EXPECT_EQ(second.GetWebPort(), 8080);
    EXPECT_EQ(second.GetWebAddress(), "");
    EXPECT_EQ(second.GetMeasurementSettings(), MeasurementSettings{});
    EXPECT_EQ(second.GetDBConnectStrings(), DBConnectStrings{});
}

TEST_F(ServerSettingsTest, SavedValuesComeBackUnchanged) {
    CAppSettings s;
    // The negative values check that the sign survives a registry dword, which has none: -1 is
    // stored as ffffffff and must be read back as -1.
    s.SetMeasurementSettings({-1, 14, 0, 2, -1, 0});
    s.SetListenPort(80);
    // An empty text, a non-ASCII letter, quotes and a backslash: the last two have a meaning of
    // their own in the registry file and come back intact only if they are escaped on writing and
    // unescaped on reading.
    s.SetDBConnectStrings("", "DRIVER=SQLite3;Database=/tmp/ä \"x\".db;", "DSN=L\\x");
    s.SetMaxClients(1);
    s.SetLogKeepDays(0);
    s.SetWebPort(0);
    s.SetWebAddress("fd00::17");
    s.SaveToReg();
    EXPECT_TRUE(boxes.Boxes().empty());

    CAppSettings back;
    EXPECT_EQ(back.LoadFromReg(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(back.GetMeasurementSettings(), (MeasurementSettings{-1, 14, 0, 2, -1, 0}));
    EXPECT_EQ(back.GetListenPort(), 80);  // no range test on either path
    EXPECT_EQ(back.GetMaxClients(), 1);
    EXPECT_EQ(back.GetLogKeepDays(), 0);
    EXPECT_EQ(back.GetWebPort(), 0);
    EXPECT_EQ(back.GetWebAddress(), "fd00::17");
    EXPECT_EQ(back.GetDBConnectStrings(),
              (DBConnectStrings{"", "DRIVER=SQLite3;Database=/tmp/ä \"x\".db;", "DSN=L\\x"}));
}

TEST_F(ServerSettingsTest, KeyWithoutComShowsOnlyHComAndKeepsTheDefaults) {
    RegFile file;
    file.withCom = false;
    file.Write();
    CAppSettings s;
    EXPECT_NE(s.LoadFromReg(), 0);
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{ErrorBox("ERROR! LoadFromReg::hCOM")});
    EXPECT_EQ(s.GetMeasurementSettings(), MeasurementSettings{});
    // The file holds a ListenPort of 80 and its own connect strings, yet the defaults stand:
    // without the COM key not even the values of the main key reach the object.
    EXPECT_EQ(s.GetListenPort(), 2323);
    EXPECT_EQ(s.GetDBConnectStrings(), DBConnectStrings{});
}

// Each value missing in turn: one box with its text and caption; the values
// read before it come from the registry, the others keep their defaults.
TEST_F(ServerSettingsTest, TheFirstMissingValueStopsTheLoad) {
    struct Case {
        std::string value;
        MessageBoxRequest box;
        Loaded expected;
    };
    const MeasurementSettings d;  // defaults
    const DBConnectStrings dd;
    // The rows follow the reading order, and each expects one more value from the file than the
    // row before. With ListenPort missing, Trigger is already 5 instead of 1 while the port is
    // still 2323; with Parity missing, the file's other values are in and only Parity keeps its
    // default 2.
    const Case cases[] = {
        {"Trigger", ErrorBox("ERROR! LoadFromReg::Trigger"), {d, 2323, dd}},
        {"ListenPort", ErrorBox("ERROR! LoadFromReg::ListenPort"), {{0, 7, 7, 0, 2, 5}, 2323, dd}},
        {"UserDB", ErrorBox("ERROR! LoadFromReg::UserDB"), {{0, 7, 7, 0, 2, 5}, 80, dd}},
        {"WertDB",
         ErrorBox("ERROR! LoadFromReg::WertDB", "PANIK!"),
         {{0, 7, 7, 0, 2, 5}, 80, {"DSN=U", dd.wertDB, dd.logDB}}},
        {"LogDB",
         ErrorBox("ERROR! LoadFromReg::LogDB"),
         {{0, 7, 7, 0, 2, 5}, 80, {"DSN=U", "DSN=W", dd.logDB}}},
        {"Interface",
         ErrorBox("ERROR! LoadFromReg::Interface"),
         {{0, 7, 7, 0, 2, 5}, 80, {"DSN=U", "DSN=W", "DSN=L"}}},
        {"BaudRate",
         ErrorBox("ERROR! LoadFromReg::BaudRate"),
         {{3, 7, 7, 0, 2, 5}, 80, {"DSN=U", "DSN=W", "DSN=L"}}},
        {"ByteSize",
         ErrorBox("ERROR! LoadFromReg::ByteSize"),
         {{3, 14, 7, 0, 2, 5}, 80, {"DSN=U", "DSN=W", "DSN=L"}}},
        {"StopBit",
         ErrorBox("ERROR! LoadFromReg::StopBit"),
         {{3, 14, 8, 0, 2, 5}, 80, {"DSN=U", "DSN=W", "DSN=L"}}},
        {"Parity",
         ErrorBox("ERROR! LoadFromReg::Parity"),
         {{3, 14, 8, 2, 2, 5}, 80, {"DSN=U", "DSN=W", "DSN=L"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        RegFile file;
        file.Remove(c.value);
        file.Write();
        boxes.Clear();
        // A fresh object for each case, since values left from an earlier load would look just
        // like values read in this one.
        CAppSettings s;
        EXPECT_NE(s.LoadFromReg(), 0);
        // Exactly one box is expected: the load must not go on to report further values after the
        // first one it misses.
        EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{c.box});
        const Loaded got = Snapshot(s);
        EXPECT_EQ(got.m, c.expected.m);
        EXPECT_EQ(got.port, c.expected.port);
        EXPECT_EQ(got.db, c.expected.db);
    }
    // Complete: everything from the registry, no box.
    RegFile().Write();
    boxes.Clear();
    CAppSettings s;
    EXPECT_EQ(s.LoadFromReg(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());
    // Parity is now -1 from ffffffff, where the case without it above kept 2.
    EXPECT_EQ(s.GetMeasurementSettings(), (MeasurementSettings{3, 14, 8, 2, -1, 5}));
}

// A registry written before MaxClients, LogKeepDays, WebPort and WebAddress existed:
// every older value loads, the later ones keep their defaults and are
// stored, and no box shows.
TEST_F(ServerSettingsTest, AnOlderRegistryLoadsCleanlyAndGetsTheLaterValues) {
    RegFile().Write();
    CAppSettings s;
    EXPECT_EQ(s.LoadFromReg(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(s.GetMeasurementSettings(), (MeasurementSettings{3, 14, 8, 2, -1, 5}));
    EXPECT_EQ(s.GetListenPort(), 80);
    EXPECT_EQ(s.GetDBConnectStrings(), (DBConnectStrings{"DSN=U", "DSN=W", "DSN=L"}));
    EXPECT_EQ(s.GetMaxClients(), 8);
    EXPECT_EQ(s.GetLogKeepDays(), 90);
    EXPECT_EQ(s.GetWebPort(), 8080);
    EXPECT_EQ(s.GetWebAddress(), "");

    // Reads the stored values through the registry functions, because the getters would give the
    // same defaults even if LoadFromReg had not written them.
    RegistryKey program;
    ASSERT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Halvane", program),
              RegStatus::Success);
    for (const auto& [name, expected] :
         {std::pair{"MaxClients", 8u}, {"LogKeepDays", 90u}, {"WebPort", 8080u}}) {
        std::uint32_t value = 0;
        // Passed by address with the room in bytes, and set anew for each value so that one query
        // cannot affect the next.
        std::uint32_t size = 4;
        ASSERT_EQ(RegQuery(program, name, nullptr, &value, &size), RegStatus::Success) << name;
        EXPECT_EQ(value, expected) << name;
    }
    // Starts as "x" so that the empty text expected below can only come from the query and not
    // from a buffer that was empty anyway.
    char address[8] = "x";
    std::uint32_t size = sizeof address;
    ASSERT_EQ(RegQuery(program, "WebAddress", nullptr, address, &size), RegStatus::Success);
    EXPECT_EQ(std::string(address), "");
}

// WebAddress as the registry may hold it: a text up to 254 bytes, kept as
// it is; a missing one is stored as the default; one too long for the room
// gets the usual box.
TEST_F(ServerSettingsTest, TheWebAddressAsStored) {
    struct Case {
        std::string data;  // "" = missing
        std::string expected;
        std::vector<MessageBoxRequest> boxes;
    };
    // Two quotes are an empty text that is present in the registry, while an empty data string
    // leaves the value out. Both give "", but by different ways: one is read, the other is the
    // default. The 300 characters do not fit, so the default stays there as well.
    const Case cases[] = {
        {"\"127.0.0.1\"", "127.0.0.1", {}},
        {"\"::1\"", "::1", {}},
        {"\"\"", "", {}},
        {"", "", {}},
        {"\"" + std::string(300, '1') + "\"", "", {ErrorBox("ERROR! LoadFromReg::WebAddress")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        RegFile file;
        // The later values read ahead of WebAddress are all present, so the outcome of a case
        // depends on WebAddress alone.
        file.main.emplace_back("MaxClients", "dword:00000003");
        file.main.emplace_back("LogKeepDays", "dword:00000007");
        file.main.emplace_back("WebPort", "dword:00000050");
        if (!c.data.empty()) file.main.emplace_back("WebAddress", c.data);
        file.Write();
        boxes.Clear();
        CAppSettings s;
        // A load is clean exactly when the case expects no box, so the return value and the box
        // are checked against each other.
        EXPECT_EQ(s.LoadFromReg() == 0, c.boxes.empty());
        EXPECT_EQ(boxes.Boxes(), c.boxes);
        EXPECT_EQ(s.GetWebAddress(), c.expected);
        EXPECT_EQ(s.GetWebPort(), 80);  // read before it
    }
}

// The later values as the registry may hold them: what the getters give,
// whether the load is clean and which box it shows.
TEST_F(ServerSettingsTest, TheLaterValuesAsStored) {
    struct Case {
        std::string maxClients, logKeepDays, webPort;  // "" = missing
        int expectedMaxClients, expectedKeepDays, expectedWebPort;
        std::vector<MessageBoxRequest> boxes;
    };
    // In decimal, the second row holds the upper bounds 64 and 3650. Below, 41 is 65 and is used
    // as 64, and e43 is 3651 and is used as 3650. The bounds apply to signed numbers: ffffffff is
    // -1, so MaxClients becomes 1 and LogKeepDays 0, not their upper bounds. The five bytes of the
    // hex rows do not fit a four-byte number.
    const Case cases[] = {
        {"dword:00000001", "dword:00000000", "dword:00000000", 1, 0, 0, {}},
        {"dword:00000040", "dword:00000e42", "dword:0000ffff", 64, 3650, 65535, {}},
        {"", "dword:00000007", "dword:00000401", 8, 7, 1025, {}},
        {"dword:00000003", "", "", 3, 90, 8080, {}},
        // Outside the range: MaxClients and LogKeepDays are used as the
        // nearest bound, WebPort as stored (as ListenPort is).
        {"dword:00000000", "dword:ffffffff", "dword:00000050", 1, 0, 80, {}},
        {"dword:00000041", "dword:00000e43", "dword:00010000", 64, 3650, 65536, {}},
        {"dword:ffffffff", "dword:7fffffff", "dword:ffffffff", 1, 3650, -1, {}},
        // There but unreadable: the usual box, and the load stops there.
        {"hex:01,02,03,04,05",
         "dword:00000007",
         "dword:00000050",
         8,
         90,
         8080,
         {ErrorBox("ERROR! LoadFromReg::MaxClients")}},
        {"dword:00000003",
         "hex:01,02,03,04,05",
         "dword:00000050",
         3,
         90,
         8080,
         {ErrorBox("ERROR! LoadFromReg::LogKeepDays")}},
        {"dword:00000003",
         "dword:00000007",
         "hex:01,02,03,04,05",
         3,
         7,
         8080,
         {ErrorBox("ERROR! LoadFromReg::WebPort")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxClients + " / " + c.logKeepDays + " / " + c.webPort);
        RegFile file;
        // A value is left out when its string is empty. The three are added in the order they are
        // read, so in the last rows those before the unreadable one are taken and those after it
        // keep their defaults.
        if (!c.maxClients.empty()) file.main.emplace_back("MaxClients", c.maxClients);
        if (!c.logKeepDays.empty()) file.main.emplace_back("LogKeepDays", c.logKeepDays);
        if (!c.webPort.empty()) file.main.emplace_back("WebPort", c.webPort);
        file.Write();
        boxes.Clear();
        CAppSettings s;
        EXPECT_EQ(s.LoadFromReg() == 0, c.boxes.empty());
        EXPECT_EQ(boxes.Boxes(), c.boxes);
        EXPECT_EQ(s.GetMaxClients(), c.expectedMaxClients);
        EXPECT_EQ(s.GetLogKeepDays(), c.expectedKeepDays);
        EXPECT_EQ(s.GetWebPort(), c.expectedWebPort);
        EXPECT_EQ(s.GetListenPort(), 80);  // the older values are all read first
    }
}

TEST_F(ServerSettingsTest, StoredValuesAreUsedAsTheyAre) {
    struct Case {
        std::string name, data;
        std::function<bool(const CAppSettings&)> check;
        bool loads;
    };
    // The two lengths on either side of the limit: 254 characters and the closing zero make 255
    // bytes, one character more makes 256.
    const std::string t254(254, 'x'), t255(255, 'x');
    // The number cases depend on the low byte coming first. The default port 2323 is 0x0913, so
    // the single byte 50 replaces 13 and gives 0x0950. The text "ab" is the bytes 61 and 62, read
    // as 0x6261. The other way round, 00434241 lies in memory as 41 42 43 00, which is "ABC" with
    // its closing zero.
    const Case cases[] = {
        {"ListenPort", "dword:00000050", [](auto& s) { return s.GetListenPort() == 80; }, true},
        {"Trigger", "dword:00000000",
         [](auto& s) { return s.GetMeasurementSettings().m_Trigger == 0; }, true},
        // 254 bytes and the zero fit the 255-byte room; 255 bytes do not.
        {"UserDB", "\"" + t254 + "\"",
         [t254](auto& s) { return s.GetDBConnectStrings().userDB == t254; }, true},
        {"UserDB", "\"" + t255 + "\"",
         [](auto& s) { return s.GetDBConnectStrings().userDB == "DSN=HALVANE_USERDB"; }, false},
        // The type is not examined: a text stands for its bytes, a dword for its bytes.
        {"Trigger", "\"ab\"",
         [](auto& s) { return s.GetMeasurementSettings().m_Trigger == 0x00006261; }, true},
        {"UserDB", "dword:00434241",
         [](auto& s) { return s.GetDBConnectStrings().userDB == "ABC"; }, true},
        // A text ends at its first zero byte.
        {"LogDB", "hex(1):41,00,42,00",
         [](auto& s) { return s.GetDBConnectStrings().logDB == "A"; }, true},
        // A value shorter than 4 bytes replaces only its own bytes.
        {"ListenPort", "hex:50", [](auto& s) { return s.GetListenPort() == 0x950; }, true},
        {"ListenPort", "hex:01,02,03,04,05", [](auto& s) { return s.GetListenPort() == 2323; },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.data.substr(0, 20));
        RegFile file;
        for (auto& [name, data] : file.main) {
            // Only values of the main key are replaced here. A case naming a COM value would match
            // nothing and silently test the unchanged file.
            if (name == c.name) data = c.data;
        }
        file.Write();
        boxes.Clear();
        CAppSettings s;
        EXPECT_EQ(s.LoadFromReg() == 0, c.loads);
        // The same flag serves for both checks: a load that fails must show a box, and one that
        // succeeds must not.
        EXPECT_EQ(boxes.Boxes().empty(), c.loads);
        EXPECT_TRUE(c.check(s));
    }
}

TEST_F(ServerSettingsTest, SaveStopsAtTheFirstFailingStep) {
    // The registry file cannot be read: opening "Software" fails.
    fs::create_directories(RegistryFilePath());
    // A folder now stands at the path of the registry file, so the file cannot be read as one.
    CAppSettings s;
    s.SaveToReg();
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{
                                 ErrorBox("ERROR! SaveToReg::CreateStandardReg::hSoftware")});
    fs::remove(RegistryFilePath());

    // The folder cannot be made: creating "Ostrel" fails, nothing is written.
    fs::remove_all(fs::path(RegistryFilePath()).parent_path());
    // A plain file takes the place of the parent folder. With no registry file there, opening
    // "Software" still succeeds, so this time the save gets one step further before it fails.
    std::ofstream(fs::path(RegistryFilePath()).parent_path()) << "a file, not a folder";
    boxes.Clear();
    s.SaveToReg();
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{
                                 ErrorBox("ERROR! SaveToReg::CreateStandardReg::hOstrel")});
}

// The server's settings and the client's values written by two processes at
// once, many times: the file ends with the last values of both.
TEST_F(ServerSettingsTest, ServerAndClientSavingAtOnceKeepBothProgramsValues) {
    constexpr int kRounds = 60;
    // From here on the child has its own copy of the recorder, and boxes shown there never appear
    // in the parent's. The child therefore reports through its exit code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CAppSettings s;
        for (int i = 1; i <= kRounds; ++i) {
            s.SetListenPort(5000 + i);
            // Every round writes different values, so a file left from an earlier round can be
            // told from the final one.
            s.SetMeasurementSettings({i % 4, i % 15, 8, 0, 2, i});
            s.SetDBConnectStrings("DSN=U" + std::to_string(i), "DSN=W", "DSN=L");
            s.SaveToReg();
        }
        // Ends the child at once, without running destructors or returning to the test framework.
        // Returning would make the child carry on with the remaining tests as a second test run.
        _exit(boxes.Boxes().empty() ? 0 : 1);
    }
    // The client's side: the layout of Perolin's key, written value by value.
    bool clientOk = true;
    for (int i = 1; i <= kRounds; ++i) {
        RegistryKey software, ostrel, perolin;
        // The && chain stops at the first failure, and once clientOk is false the later rounds
        // write nothing more, so an early failure cannot be covered up by a later success.
        clientOk =
            clientOk &&
            RegOpen(RegistryKey::CurrentUser(), "Software", software) == RegStatus::Success &&
            RegCreate(software, "Ostrel", ostrel) == RegStatus::Success &&
            RegCreate(ostrel, "Perolin", perolin) == RegStatus::Success &&
            RegSetDword(perolin, "Port", 3000 + i) == RegStatus::Success &&
            RegSetDword(perolin, "IpAdresse", 0x0A000000u + i) == RegStatus::Success &&
            RegSetDword(perolin, "Trigger", i) == RegStatus::Success;
    }
    int status = 0;
    // Waiting comes before any check of the file: until the child has ended, its last round may
    // still be unwritten.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only for a child that exited by itself, so this must hold before
    // the next check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(clientOk);

    CAppSettings server;
    EXPECT_EQ(server.LoadFromReg(), 0);
    EXPECT_EQ(server.GetListenPort(), 5000 + kRounds);
    // After 60 rounds the port is 5060, and both remainders are 0, as 60 divides by 4 and by 15.
    // The Trigger of 60 is what identifies the last round in this struct.
    EXPECT_EQ(server.GetMeasurementSettings(),
              (MeasurementSettings{kRounds % 4, kRounds % 15, 8, 0, 2, kRounds}));
    EXPECT_EQ(server.GetDBConnectStrings().userDB, "DSN=U" + std::to_string(kRounds));
    RegistryKey perolin;
    ASSERT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Perolin", perolin),
              RegStatus::Success);
    for (const auto& [name, expected] :
         {std::pair{"Port", 3000u + kRounds}, std::pair{"IpAdresse", 0x0A000000u + kRounds},
          std::pair{"Trigger", static_cast<unsigned>(kRounds)}}) {
        std::uint32_t value = 0;
        std::uint32_t size = 4;
        ASSERT_EQ(RegQuery(perolin, name, nullptr, &value, &size), RegStatus::Success);
        EXPECT_EQ(value, expected) << name;
    }
    // Covers only the boxes of this process, which are those of the load above; the child's were
    // judged by its exit code.
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The measured-value sources: off by default, stored on an upgrade from a
// registry without them (no box), and saved values come back as they were.
TEST_F(ServerSettingsTest, TheSourceSettingsAreStoredOnAnUpgradeAndComeBack) {
    EXPECT_EQ(CAppSettings().GetSourceSettings(), SourceSettings{});
    RegFile file;
    // The file reaches as far as WebAddress but has none of the source values, which makes them
    // the ones the load has to add.
    file.main.emplace_back("WebAddress", "\"\"");
    file.Write();
    CAppSettings s;
    EXPECT_EQ(s.LoadFromReg(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(s.GetSourceSettings(), SourceSettings{});
    std::ifstream in(RegistryFilePath());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The file is read before any SaveToReg call, so these lines can only have been written by
    // LoadFromReg itself.
    EXPECT_NE(text.find("\"StationPort\"=dword:00000000\n"
                        "\"StationKey\"=\"\"\n"
                        "\"StationPassword\"=\"\"\n"
                        "\"Rtl433Command\"=\"\"\n"
                        "\"Rtl433Sensor\"=\"\"\n"),
              std::string::npos)
        << text;

    // The quote inside the password checks that these texts are escaped in the registry file too.
    const SourceSettings sources{8123, "9A1B2C3D", "s3cr\"t", "rtl_433 -F json -M utc",
                                 "Nexus-TH/90/1"};
    s.SetSourceSettings(sources);
    s.SaveToReg();
    CAppSettings back;
    EXPECT_EQ(back.LoadFromReg(), 0);
    EXPECT_EQ(back.GetSourceSettings(), sources);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// ---- MQTT settings

TEST(MqttSettingsTest, DefaultNodeIdKeepsOnlyTopicSafeCharacters) {
    // Characters that are not kept are dropped and not replaced, so two hosts such as "a.b" and
    // "ab" get the same id. Hyphen and underscore stay, while dots, blanks, "/", "#" and "+" go,
    // and a letter such as "ä" disappears with all its bytes. An empty host leaves just the
    // prefix.
    const std::pair<const char*, const char*> cases[] = {
        {"vm", "halvane_vm"},
        {"wetter-01.example.org", "halvane_wetter-01exampleorg"},
        {"Ost rel/#+_x", "halvane_Ostrel_x"},
        {"", "halvane_"},
        {"Gärtnerei", "halvane_Grtnerei"},
    };
    for (const auto& [host, id] : cases) EXPECT_EQ(DefaultMqttNodeId(host), id) << host;
}

TEST_F(ServerSettingsTest, MqttDefaultsAreStoredOnUpgradeAndSavedValuesComeBack) {
    RegFile().Write();
    CAppSettings s;
    EXPECT_EQ(s.LoadFromReg(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());
    const MqttSettings defaults = s.GetMqttSettings();
    EXPECT_EQ(defaults.m_Host, "");  // off
    EXPECT_EQ(defaults.m_Port, 1883);
    EXPECT_EQ(defaults.m_User, "");
    EXPECT_EQ(defaults.m_Password, "");
    EXPECT_EQ(defaults.m_Tls, 0);
    EXPECT_EQ(defaults.m_CaFile, "");
    EXPECT_EQ(defaults.m_Topic, "halvane");
    EXPECT_EQ(defaults.m_DiscoveryPrefix, "homeassistant");
    char host[256] = {};
    // The last byte is held back and the array starts out zeroed, so the name ends in a zero even
    // if it is cut off; gethostname does not promise one in that case.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(defaults.m_NodeId, DefaultMqttNodeId(host));

    std::ifstream in(RegistryFilePath());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The port 75b is 1883. The node id depends on the machine, so it is taken from the loaded
    // settings and not written out here.
    EXPECT_NE(text.find("\"MqttHost\"=\"\"\n\"MqttPort\"=dword:0000075b\n\"MqttUser\"=\"\"\n"
                        "\"MqttPassword\"=\"\"\n\"MqttTls\"=dword:00000000\n"
                        "\"MqttCaFile\"=\"\"\n\"MqttTopic\"=\"halvane\"\n"
                        "\"MqttDiscoveryPrefix\"=\"homeassistant\"\n\"MqttNodeId\"=\"" +
                        defaults.m_NodeId + "\"\n"),
              std::string::npos)
        << text;

    // Each of the nine fields gets a value other than the default checked above, so a field that
    // saving or loading leaves out makes the last comparison fail.
    MqttSettings changed;
    changed.m_Host = "broker.example.org";
    changed.m_Port = 8883;
    changed.m_User = "wetter";
    // Holds both characters that need escaping in a registry text, the quote and the backslash.
    changed.m_Password = "p\"w\\d";
    changed.m_Tls = 1;
    changed.m_CaFile = "/etc/halvane/ca.crt";
    changed.m_Topic = "hof/wetter";
    changed.m_DiscoveryPrefix = "ha";
    changed.m_NodeId = "station_1";
    s.SetMqttSettings(changed);
    s.SaveToReg();
    EXPECT_TRUE(boxes.Boxes().empty());
    CAppSettings back;
    EXPECT_EQ(back.LoadFromReg(), 0);
    EXPECT_EQ(back.GetMqttSettings(), changed);
}

}  // namespace
}  // namespace ostrel
