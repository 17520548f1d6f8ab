/*
 * Checks loading and saving of the client settings against a registry kept as a REGEDIT4 text
 * file. Tests prepare that file by hand or through the settings object itself, then compare the
 * object's values, the text on disk and the recorded boxes. Values are read in the order Port,
 * IpAdresse, Trigger, and the expectations for incomplete files follow from that order.
 */
#include "client/app_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/message_box.h"
#include "platform/registry.h"
#include "tests/support/temp_env.h"

namespace ostrel::client {
namespace {

namespace fs = std::filesystem;

// The leading space belongs to the expected text; the comparison is exact.
const MessageBoxRequest kFirstRunBox{
    " Die Standard-Konfigurationsdaten werden in die Registry abgelegt",
    "Die Anwendung wird erstmalig aufgerufen!", MbIcon::None, MbButtons::Ok};

MessageBoxRequest ErrorBox(const std::string& text, const std::string& caption = "Error") {
    return {text, caption, MbIcon::None, MbButtons::Ok};
}

// Gives an empty string when the file cannot be opened.
std::string ReadRegistryFile() {
    std::ifstream in(RegistryFilePath());
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces the whole file, so a call leaves only the given lines under the key. The temporary
// stream closes at the end of its statement, and the text is on disk before the next load.
void WriteRegistryFile(const std::string& values) {
    fs::create_directories(fs::path(RegistryFilePath()).parent_path());
    std::ofstream(RegistryFilePath())
        << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostrel\\Perolin]\n" + values;
}

class ClientSettingsTest : public ::testing::Test {
protected:
    test::TempEnv env;
    MessageBoxRecorder boxes;
};

TEST_F(ClientSettingsTest, DefaultsAtConstruction) {
    CAppSettings s;
    EXPECT_EQ(s.GetTrigger(), 2);
    EXPECT_EQ(s.GetIpAdresse(), 0x7F000001u);
    EXPECT_EQ(s.GetPort(), 2323);
}

TEST_F(ClientSettingsTest, FirstRunStoresTheDefaultsAndTheNextStartReadsThem) {
    CAppSettings first;
    EXPECT_NE(first.LoadFromReg(), 0);
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{kFirstRunBox});
    // 0x913 is 2323. One search string for all three lines also pins their order and that nothing
    // stands between them.
    EXPECT_NE(ReadRegistryFile().find("[HKEY_CURRENT_USER\\Software\\Ostrel\\Perolin]\n"
                                      "\"Port\"=dword:00000913\n"
                                      "\"IpAdresse\"=dword:7f000001\n"
                                      "\"Trigger\"=dword:00000002\n"),
              std::string::npos)
        << ReadRegistryFile();
    // 127.0.0.1 is stored as the bytes 01 00 00 7F.
    RegistryKey key;
    ASSERT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Perolin", key),
              RegStatus::Success);
    std::uint8_t bytes[4] = {};
    std::uint32_t size = 4, type = 0;
    ASSERT_EQ(RegQuery(key, "IpAdresse", &type, bytes, &size), RegStatus::Success);
    EXPECT_EQ(type, kRegDword);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4),
              (std::vector<std::uint8_t>{1, 0, 0, 0x7F}));

    boxes.Clear();
    CAppSettings second;
    second.SetPort(1);
    second.SetTrigger(9);
    second.SetIpAdresse(0);
    EXPECT_EQ(second.LoadFromReg(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(second.GetPort(), 2323);
    EXPECT_EQ(second.GetIpAdresse(), 0x7F000001u);
    EXPECT_EQ(second.GetTrigger(), 2);
}

// Neither port nor trigger is held to the dialogs' limits here: 70000 needs more than 16 bits, and
// 0 lies below the trigger dialog's minimum of 1.
TEST_F(ClientSettingsTest, SavedValuesComeBackAsTheyWere) {
    CAppSettings s;
    s.SetPort(70000);  // beyond the dialog's limits: used as read
    s.SetIpAdresse(0xC0A80102u);
    s.SetTrigger(0);
    s.SaveToReg();
    EXPECT_TRUE(boxes.Boxes().empty());
    CAppSettings back;
    EXPECT_EQ(back.LoadFromReg(), 0);
    EXPECT_EQ(back.GetPort(), 70000);
    EXPECT_EQ(back.GetIpAdresse(), 0xC0A80102u);
    EXPECT_EQ(back.GetTrigger(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The first value that cannot be read shows its box; the fields not yet
// read keep their defaults.
TEST_F(ClientSettingsTest, TheFirstUnreadableValueStopsTheLoad) {
    struct Case {
        const char* values;
        MessageBoxRequest box;
        std::int32_t port;
        std::uint32_t ip;
        std::int32_t trigger;
    };
    const Case cases[] = {
        // A text of four characters is five bytes: longer than the room.
        {"\"Port\"=\"1234\"\n\"IpAdresse\"=dword:0a000001\n\"Trigger\"=dword:00000007\n",
         ErrorBox("ERROR! LoadFromReg::Port"), 2323, 0x7F000001u, 2},
        {"\"IpAdresse\"=dword:0a000001\n\"Trigger\"=dword:00000007\n",
         ErrorBox("ERROR! LoadFromReg::Port"), 2323, 0x7F000001u, 2},
        {"\"Port\"=dword:00000050\n\"Trigger\"=dword:00000007\n",
         ErrorBox("ERROR! LoadFromReg::IpAdresse", "PANIK!"), 80, 0x7F000001u, 2},
        {"\"Port\"=dword:00000050\n\"IpAdresse\"=hex:01,02,03,04,05\n\"Trigger\"=dword:7\n",
         ErrorBox("ERROR! LoadFromReg::IpAdresse", "PANIK!"), 80, 0x7F000001u, 2},
        {"\"Port\"=dword:00000050\n\"IpAdresse\"=dword:0a000001\n",
         ErrorBox("ERROR! LoadFromReg::Trigger"), 80, 0x0A000001u, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        WriteRegistryFile(c.values);
        boxes.Clear();
        CAppSettings s;
        EXPECT_NE(s.LoadFromReg(), 0);
        EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{c.box});
        EXPECT_EQ(s.GetPort(), c.port);
        EXPECT_EQ(s.GetIpAdresse(), c.ip);
        EXPECT_EQ(s.GetTrigger(), c.trigger);
    }
    // The stored type is not examined: a three-byte text fits the room.
    WriteRegistryFile("\"Port\"=\"ab\"\n\"IpAdresse\"=dword:0a000001\n\"Trigger\"=dword:7\n");
    boxes.Clear();
    CAppSettings s;
    EXPECT_EQ(s.LoadFromReg(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());
    // 'a', 'b' and the closing zero are the bytes 61 62 00, read lowest byte first, with the
    // fourth byte zero: 0x6261, or 25185.
    EXPECT_EQ(s.GetPort(), 0x00006261);
}

TEST_F(ClientSettingsTest, SaveKeepsTheServersValuesAndStopsAtTheFirstFailure) {
    fs::create_directories(fs::path(RegistryFilePath()).parent_path());
    {
        // The inner block closes the file, so its text is on disk before SaveToReg runs. The short
        // "dword:5" comes back with eight digits because the save writes the other key out again
        // too.
        std::ofstream out(RegistryFilePath());
        out << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]\n\"Trigger\"=dword:5\n";
    }
    CAppSettings s;
    s.SaveToReg();
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_NE(ReadRegistryFile().find("[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]\n"
                                      "\"Trigger\"=dword:00000005\n"),
              std::string::npos);

    fs::remove(RegistryFilePath());
    fs::create_directories(RegistryFilePath());  // unreadable: "Software" cannot be opened
    s.SaveToReg();
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{
                                 ErrorBox("ERROR! SaveToReg::CreateStandardReg::hSoftware")});

    // A plain file now stands where the folder belongs, so the registry file can be neither opened
    // nor created. The expected box names hOstrel instead of hSoftware, and its being the only one
    // shows that the save stopped there.
    fs::remove_all(fs::path(RegistryFilePath()).parent_path());
    std::ofstream(fs::path(RegistryFilePath()).parent_path()) << "not a folder";
    boxes.Clear();
    s.SaveToReg();
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{
                                 ErrorBox("ERROR! SaveToReg::CreateStandardReg::hOstrel")});
}

}  // namespace
}  // namespace ostrel::client
