/*
 * Runs the registry calls against a real file in a temporary folder and checks what they return,
 * what the file then holds, which files lie beside it and which message boxes were shown. The
 * fixture supplies the environment, a recorder for the boxes and the expected paths; tests write
 * the file directly or through the calls. A handle stays usable while the file changes underneath
 * it, and the next call works on the file as it then is. Content that cannot be read leads to a
 * copy set aside and one box, while a failing read leaves the file alone. The last two tests fork
 * a second process to check that writers exclude each other and that a file is replaced whole.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/message_box.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, which the comparisons with UTF-16 files need. A file
// that cannot be opened gives an empty string, so tests for absence ask fs::exists instead.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opening a stream does not create folders, so they are made first. The temporary stream is closed
// at the end of the statement, so the text is in the file before the next registry call.
void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Text as regedit writes it: UTF-16LE after a byte-order mark.
std::string Utf16LeWithBom(const std::u16string& text) {
    // The low byte goes first: the unit DC00 is written as 00 DC. Units are not checked, so broken
    // UTF-16 can be produced on purpose.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The order of a directory listing is unspecified, so the names are sorted for comparison. Lock
// files and leftovers are listed as well, which is what the callers look for. A missing folder
// throws.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The buffer starts as zeros, so a missing value reads as 0 as long as the query leaves it alone;
// the test with the killed writer counts on this for its first Counter. Callers that must tell a
// stored 0 from a failure pass status.
std::uint32_t QueryDword(const RegistryKey& key, const std::string& name,
                         RegStatus* status = nullptr) {
    std::uint8_t buf[4] = {};
    std::uint32_t size = 4;
    const RegStatus s = RegQuery(key, name, nullptr, buf, &size);
    if (status) *status = s;
    // The bytes are stored low first: 01 00 00 7F gives 0x7F000001. The top byte is widened to
    // unsigned before the shift, as a byte of 0x80 or more would otherwise reach the sign bit of
    // an int.
    return buf[0] | (buf[1] << 8) | (buf[2] << 16) | (static_cast<std::uint32_t>(buf[3]) << 24);
}

// The reported size includes the closing zero, which is cut off here. A size of 0 is caught first
// because size - 1 would wrap around. Texts longer than 255 bytes do not fit and give "<fail>".
std::string QueryText(const RegistryKey& key, const std::string& name) {
    char buf[256];
    std::uint32_t size = sizeof buf;
    if (RegQuery(key, name, nullptr, buf, &size) != RegStatus::Success || size == 0)
        return "<fail>";
    return std::string(buf, size - 1);
}

// Each test gets a fresh instance. The members are initialised in the order they are declared, so
// env must stay above dir, and dir above file.
class RegistryTest : public ::testing::Test {
protected:
    test::TempEnv env;
    MessageBoxRecorder boxes;
    std::string dir = env.Path("config/Ostrel");
    std::string file = dir + "/registry.reg";
};

TEST_F(RegistryTest, FileLivesUnderXdgConfigHome) {
    EXPECT_EQ(RegistryFilePath(), file);
    // The path is worked out at each call and not remembered, so a change of the environment takes
    // effect at once.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(RegistryFilePath(), env.Root() + "/.config/Ostrel/registry.reg");
    setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored
    EXPECT_EQ(RegistryFilePath(), env.Root() + "/.config/Ostrel/registry.reg");
}

TEST_F(RegistryTest, KeysMustExistToOpenAndAreCreatedWithTheirParents) {
    RegistryKey key;
    EXPECT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Halvane", key),
              RegStatus::NotFound);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_FALSE(fs::exists(file));  // reading never creates the file

    RegistryKey software;
    // Software opens although there is no file yet, so it counts as present from the start, unlike
    // the deeper key above.
    ASSERT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software", software), RegStatus::Success);
    RegistryKey com;
    // The path is relative to the handle passed in. Ostrel and Halvane are missing at this point
    // and are created on the way.
    ASSERT_EQ(RegCreate(software, "Ostrel\\Halvane\\COM", com), RegStatus::Success);
    EXPECT_EQ(com.Path(), "Software\\Ostrel\\Halvane\\COM");

    // Both parents can now be opened by themselves, and the last path shows that lookups ignore
    // case.
    for (const char* path :
         {"Software\\Ostrel", "Software\\Ostrel\\Halvane", "software\\OSTREL\\halvane\\com"}) {
        RegistryKey k;
        EXPECT_EQ(RegOpen(RegistryKey::CurrentUser(), path, k), RegStatus::Success) << path;
    }
    EXPECT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Perolin", key),
              RegStatus::NotFound);
    // Keys without values are stored too, each with its own bracket line; otherwise they would be
    // gone at the next read.
    EXPECT_EQ(
        ReadFile(file),
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\Ostrel]\n\n"
        "[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]\n\n"
        "[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane\\COM]\n\n");

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries. The
    // file may hold connect strings, so only its owner has access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(RegistryTest, FoldersThatDoNotExistAreCreatedPrivate) {
    // The configured base folder is missing as well, so three levels have to be made. Setting the
    // mode on the innermost folder alone would fail for "new".
    setenv("XDG_CONFIG_HOME", env.Path("new/config").c_str(), 1);
    RegistryKey key;
    ASSERT_EQ(RegCreate(RegistryKey::CurrentUser(), "Software\\Ostrel", key), RegStatus::Success);
    for (const char* d : {"new", "new/config", "new/config/Ostrel"}) {
        struct stat st {};
        ASSERT_EQ(stat(env.Path(d).c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    }
}

TEST_F(RegistryTest, ValuesKeepTheirBytesAndTheRoomIsChecked) {
    RegistryKey key;
    ASSERT_EQ(RegCreate(RegistryKey::CurrentUser(), "Software\\Ostrel\\Perolin", key),
              RegStatus::Success);
    // This value has four bytes that show their order: it must come back as 01 00 00 7F.
    ASSERT_EQ(RegSetDword(key, "IpAdresse", 0x7F000001u), RegStatus::Success);
    ASSERT_EQ(RegSetText(key, "Name", "Grüße \"x\" \\y"), RegStatus::Success);

    std::uint8_t buf[64];
    std::uint32_t size = sizeof buf;
    // Starts with a type that is not expected, so a query that does not fill it in is noticed.
    std::uint32_t type = 99;
    ASSERT_EQ(RegQuery(key, "IpAdresse", &type, buf, &size), RegStatus::Success);
    EXPECT_EQ(type, kRegDword);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 4), (std::vector<std::uint8_t>{1, 0, 0, 0x7F}));

    const std::string text = "Grüße \"x\" \\y";
    size = sizeof buf;
    ASSERT_EQ(RegQuery(key, "name", &type, buf, &size), RegStatus::Success);  // any case
    EXPECT_EQ(type, kRegSz);
    // Sizes count bytes, not letters: in UTF-8 the ü and the ß take two each, so the text has 14
    // bytes and needs 15 with its zero. The check below therefore offers 14 and is told 15.
    EXPECT_EQ(size, text.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), text + '\0');

    // Room for the text but not its zero: fails and tells the length.
    size = static_cast<std::uint32_t>(text.size());
    EXPECT_EQ(RegQuery(key, "Name", nullptr, buf, &size), RegStatus::MoreData);
    EXPECT_EQ(size, text.size() + 1);
    // No buffer: only the length and type.
    size = 0;
    // A null buffer turns the call into a question for the length, so a size of 0 going in is not
    // reported as too little room.
    EXPECT_EQ(RegQuery(key, "Name", &type, nullptr, &size), RegStatus::Success);
    EXPECT_EQ(size, text.size() + 1);

    size = sizeof buf;
    EXPECT_EQ(RegQuery(key, "Missing", nullptr, buf, &size), RegStatus::NotFound);

    // Replacing a value changes its type as well.
    ASSERT_EQ(RegSetText(key, "IpAdresse", "1234"), RegStatus::Success);
    // "1234" takes five bytes with its zero, so the room that was enough for the dword before is
    // now one byte short.
    size = 4;
    EXPECT_EQ(RegQuery(key, "IpAdresse", nullptr, buf, &size), RegStatus::MoreData);
    EXPECT_EQ(size, 5u);

    // Quotes and the backslash are escaped in the file, while the query above returned them plain.
    EXPECT_NE(ReadFile(file).find("\"Name\"=\"Grüße \\\"x\\\" \\\\y\"\n"), std::string::npos);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(RegistryTest, ClosedHandlesAndUnstorableNamesFail) {
    RegistryKey key;
    ASSERT_EQ(RegCreate(RegistryKey::CurrentUser(), "Software\\Test", key), RegStatus::Success);
    // A name has to fit on one line of the file, so a line break in it is refused and not stored.
    EXPECT_EQ(RegSetDword(key, "two\nlines", 1), RegStatus::Failure);
    RegistryKey bad;
    // The literal stands for a\\b, a path with an empty part between its two backslashes.
    EXPECT_EQ(RegCreate(key, "a\\\\b", bad), RegStatus::Failure);
    EXPECT_EQ(RegCreate(key, "x\ny", bad), RegStatus::Failure);

    RegistryKey moved = std::move(key);
    // Using the source after the move is intended here: it must behave as a closed handle, while
    // the target goes on working.
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(RegSetDword(key, "x", 1), RegStatus::Failure);
    EXPECT_EQ(RegSetDword(moved, "x", 1), RegStatus::Success);
    RegClose(moved);
    std::uint32_t size = 4;
    std::uint8_t buf[4];
    // The value "x" does exist, so Failure instead of NotFound shows that the handle is at fault.
    EXPECT_EQ(RegQuery(moved, "x", nullptr, buf, &size), RegStatus::Failure);
    RegistryKey child;
    EXPECT_EQ(RegOpen(moved, "", child), RegStatus::Failure);
}

TEST_F(RegistryTest, AHandExportedFileLoadsAndKeepsWhatItCannotInterpret) {
    WriteFile(file,
              "REGEDIT4\n"
              "\n"
              "; exported by hand, then edited\n"
              "[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]\n"
              "\"Trigger\"=dword:00000005\n"
              "\n"
              "   ; the connect string of the users\n"
              "\"UserDB\"=\"DSN=HALVANE_USERDB;PWD=a\\\\b\"\n"
              "\"Multi\"=hex(7):61,00,62,00,00,00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
              "\"Kept\"=dword:00000009\n");
    RegistryKey key;
    ASSERT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Halvane", key),
              RegStatus::Success);
    EXPECT_EQ(QueryDword(key, "Trigger"), 5u);
    // The semicolon inside the quotes does not begin a comment, and the escaped a\\b comes back
    // with one backslash.
    EXPECT_EQ(QueryText(key, "UserDB"), "DSN=HALVANE_USERDB;PWD=a\\b");

    // Setting one value rewrites the file, so everything read from it has to be written out again,
    // including types and root keys that these calls do not use. The new 80 appears as 00000050,
    // as the digits are hexadecimal.
    ASSERT_EQ(RegSetDword(key, "ListenPort", 80), RegStatus::Success);
    const std::string after = ReadFile(file);
    // Under the REGEDIT4 header the bytes of a type 7 value are not converted, so they must come
    // out exactly as they went in.
    EXPECT_NE(after.find("\"Multi\"=hex(7):61,00,62,00,00,00\n"), std::string::npos);
    EXPECT_NE(after.find("[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Kept\"=dword:00000009\n"),
              std::string::npos);
    EXPECT_NE(after.find("\"ListenPort\"=dword:00000050\n"), std::string::npos);
    EXPECT_EQ(QueryDword(key, "Trigger"), 5u);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(RegistryTest, AFileWrittenByRegeditLoadsAndIsKept) {
    // Two deletion lines refer to things that were not there before. They must neither create
    // anything nor make the load fail.
    const std::u16string exported =
        u"Windows Registry Editor Version 5.00\r\n"
        u"\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]\r\n"
        u"\"Trigger\"=dword:00000003\r\n"
        u"\"LogDB\"=\"DSN=Grüße\"\r\n"
        u"\"Old\"=-\r\n"
        u"\r\n"
        u"[-HKEY_CURRENT_USER\\Software\\Ostrel\\Perolin]\r\n";
    const std::string bytes = Utf16LeWithBom(exported);
    WriteFile(file, bytes);
    RegistryKey key;
    ASSERT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Halvane", key),
              RegStatus::Success);
    EXPECT_EQ(QueryDword(key, "Trigger"), 3u);
    EXPECT_EQ(QueryText(key, "LogDB"), "DSN=Grüße");
    RegistryKey perolin;
    EXPECT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Perolin", perolin),
              RegStatus::NotFound);
    // A write keeps every value and stores the file in our own form.
    ASSERT_EQ(RegSetDword(key, "ListenPort", 2324), RegStatus::Success);
    const std::string after = ReadFile(file);
    // Searching backwards from position 0 can match at the very start alone, so this tests the
    // prefix. The UTF-16 input has become a UTF-8 file with the older header.
    EXPECT_EQ(after.rfind("REGEDIT4\n", 0), 0u);
    EXPECT_NE(after.find("\"LogDB\"=\"DSN=Grüße\"\n"), std::string::npos);
    EXPECT_EQ(QueryDword(key, "Trigger"), 3u);
    EXPECT_TRUE(boxes.Boxes().empty());
    // No copy was set aside, as there was nothing to rescue. The lock file stays after a write and
    // belongs to the expected content.
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

TEST_F(RegistryTest, AValueThatCannotBeDecodedIsDroppedAndNamedOnceWhileTheRestLoads) {
    std::u16string exported =
        u"Windows Registry Editor Version 5.00\r\n"
        u"\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]\r\n"
        u"\"Trigger\"=dword:00000003\r\n"
        u"\"Path\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\r\n"
        u"\"Broken\"=\"a?b\"\r\n"
        u"\"LogDB\"=\"DSN=Grüße\"\r\n";
    exported[exported.find(u'?')] = char16_t(0xDC00);  // a lone low surrogate
    const std::string bytes = Utf16LeWithBom(exported);
    WriteFile(file, bytes);

    RegistryKey key;
    // The first call that reads the file does the repair: it still succeeds, as the key itself is
    // sound.
    ASSERT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Halvane", key),
              RegStatus::Success);
    EXPECT_EQ(QueryDword(key, "Trigger"), 3u);
    EXPECT_EQ(QueryText(key, "LogDB"), "DSN=Grüße");
    char path[32];
    std::uint32_t size = sizeof path;
    std::uint32_t type = 0;
    ASSERT_EQ(RegQuery(key, "Path", &type, path, &size), RegStatus::Success);
    EXPECT_EQ(type, 2u);
    // The 14 bytes of UTF-16 became seven of UTF-8. The length is given explicitly so that the
    // string keeps its closing zero.
    EXPECT_EQ(std::string(path, size), std::string("%HOME%\0", 7));
    size = sizeof path;
    EXPECT_EQ(RegQuery(key, "Broken", nullptr, path, &size), RegStatus::NotFound);

    std::vector<std::string> copies;
    // The end of the copy's name is not known in advance, so it is found by its beginning.
    for (const auto& n : FilesIn(dir)) {
        if (n.starts_with("registry.reg.bad-")) copies.push_back(n);
    }
    ASSERT_EQ(copies.size(), 1u);
    // The copy must match the original byte for byte, still in UTF-16, because the dropped value
    // survives nowhere else.
    EXPECT_EQ(ReadFile(dir + "/" + copies[0]), bytes);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // The full wording is compared, so a change to the message has to be made here too. It must
    // name the lost value and the place of the copy.
    EXPECT_EQ(boxes.Boxes()[0].text,
              "Die Registry-Datei " + file +
                  " enthält Werte, die nicht gelesen werden können: "
                  "HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane\\Broken. Sie wurden "
                  "weggelassen, die übrigen Einstellungen gelten weiter; die Datei, wie sie war, "
                  "liegt unter " +
                  dir + "/" + copies[0] + ".");
    EXPECT_EQ(boxes.Boxes()[0].icon, MbIcon::Warning);

    // The file now holds the rest, in our own form: no further box.
    const std::string after = ReadFile(file);
    EXPECT_EQ(after.rfind("REGEDIT4\n", 0), 0u);
    EXPECT_EQ(after.find("Broken"), std::string::npos);
    ASSERT_EQ(RegSetDword(key, "ListenPort", 2324), RegStatus::Success);
    EXPECT_EQ(QueryDword(key, "Trigger"), 3u);
    EXPECT_EQ(QueryText(key, "LogDB"), "DSN=Grüße");
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(RegistryTest, AnUnreadableFileIsMovedAsideAndNamedOnce) {
    const std::string garbage = "this is not\na registry file\n";
    WriteFile(file, garbage);

    RegistryKey key;
    // The answer is NotFound and not Failure: once the file is out of the way, the registry is
    // simply empty.
    EXPECT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Halvane", key),
              RegStatus::NotFound);
    const auto names = FilesIn(dir);
    std::vector<std::string> bad;
    for (const auto& n : names) {
        if (n.starts_with("registry.reg.bad-")) bad.push_back(n);
    }
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(ReadFile(dir + "/" + bad[0]), garbage);
    // The file was moved and not copied, as nothing in it could be kept. Compare the test above,
    // where the readable rest stays in place.
    EXPECT_FALSE(fs::exists(file));

    ASSERT_EQ(boxes.Boxes().size(), 1u);
    const auto box = boxes.Boxes()[0];
    EXPECT_EQ(box.text, "Die Registry-Datei " + file +
                            " konnte nicht gelesen werden. Sie wurde nach " + dir + "/" + bad[0] +
                            " verschoben; die Einstellungen beginnen neu.");
    EXPECT_EQ(box.icon, MbIcon::Warning);

    // The registry starts anew; no further box.
    ASSERT_EQ(RegCreate(RegistryKey::CurrentUser(), "Software\\Ostrel\\Halvane", key),
              RegStatus::Success);
    ASSERT_EQ(RegSetDword(key, "Trigger", 1), RegStatus::Success);
    EXPECT_EQ(QueryDword(key, "Trigger"), 1u);
    EXPECT_EQ(boxes.Boxes().size(), 1u);

    // A second bad file in the same second gets its own name.
    WriteFile(file, garbage + "again");
    EXPECT_EQ(RegSetDword(key, "Trigger", 2), RegStatus::NotFound);  // key is gone with the file
    EXPECT_EQ(boxes.Boxes().size(), 2u);
    int badCount = 0;
    // Each match adds 1, as the bool converts to int. Had both copies received the same name, the
    // second would have replaced the first and the count would be 1.
    for (const auto& n : FilesIn(dir)) badCount += n.starts_with("registry.reg.bad-");
    EXPECT_EQ(badCount, 2);
}

TEST_F(RegistryTest, AFileThatCannotBeReadFailsWithoutBeingTouched) {
    // A folder can be found but not read as a file, which stands for read errors in general. Such
    // an error says nothing about the content, so there is no reason to move anything or to begin
    // anew.
    fs::create_directories(file);  // a folder where the file should be
    RegistryKey key;
    EXPECT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel", key), RegStatus::Failure);
    // Software opens when there is no file at all, yet here it must fail: a file that cannot be
    // read is not the same as a missing one.
    EXPECT_EQ(RegOpen(RegistryKey::CurrentUser(), "Software", key), RegStatus::Failure);
    EXPECT_EQ(RegCreate(RegistryKey::CurrentUser(), "Software\\Ostrel", key), RegStatus::Failure);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A tool's read of one value changes nothing: an unreadable file stays where
// it is, without a box.
TEST_F(RegistryTest, PeekReadsWithoutTouchingTheFile) {
    std::string data;
    std::uint32_t type = 0;
    EXPECT_EQ(RegPeek("Software\\Ostrel\\Halvane", "WertDB", &type, data), RegStatus::NotFound);
    // Not even the folder may appear, so the peek cannot have created a lock file there either.
    EXPECT_FALSE(fs::exists(dir));

    RegistryKey key;
    ASSERT_EQ(RegCreate(RegistryKey::CurrentUser(), "Software\\Ostrel\\Halvane", key),
              RegStatus::Success);
    ASSERT_EQ(RegSetText(key, "WertDB", "DSN=Werte"), RegStatus::Success);
    EXPECT_EQ(RegPeek("Software\\Ostrel\\Halvane", "WertDB", &type, data), RegStatus::Success);
    // Nine letters and the closing zero: the peek hands over the stored bytes without trimming
    // them.
    EXPECT_EQ(data, std::string("DSN=Werte\0", 10));
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(RegPeek("Software\\Ostrel\\Halvane", "LogDB", &type, data), RegStatus::NotFound);

    const std::string garbage = "this is not\na registry file\n";
    WriteFile(file, garbage);
    // With the same content RegOpen would move the file aside and answer NotFound. The peek
    // answers Failure, so its caller can tell the two apart.
    EXPECT_EQ(RegPeek("Software\\Ostrel\\Halvane", "WertDB", &type, data), RegStatus::Failure);
    EXPECT_EQ(ReadFile(file), garbage);
    // The lock file comes from the writes above, and no copy has been added.
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Two processes write to the same file at the same time, each a value of its
// own per round; every value of both survives.
TEST_F(RegistryTest, TwoWritersAtOnceLoseNothing) {
    constexpr int kRounds = 100;
    // Reports by its return value and not through test macros, because a failure recorded in the
    // child would be lost with that process. Each set has to read the file, change it and write it
    // back under one lock; otherwise one process would store its older reading over a value the
    // other had just added.
    const auto writeAll = [](const char* keyPath, char prefix) {
        RegistryKey key;
        if (RegCreate(RegistryKey::CurrentUser(), keyPath, key) != RegStatus::Success) return false;
        for (int i = 0; i < kRounds; ++i) {
            if (RegSetDword(key, prefix + std::to_string(i), static_cast<std::uint32_t>(i)) !=
                RegStatus::Success) {
                return false;
            }
            // The shared value both write: last writer wins, the file stays whole.
            if (RegSetDword(key, "Shared", static_cast<std::uint32_t>(i)) != RegStatus::Success) {
                return false;
            }
        }
        return true;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must not return into the test framework, where it would run the remaining tests a
    // second time. Using _exit also avoids flushing output buffers that fork copied from the
    // parent.
    if (child == 0) _exit(writeAll("Software\\Ostrel\\Perolin", 'c') ? 0 : 1);
    // Runs before the wait, since waiting first would let the two write one after the other and
    // test nothing.
    const bool parentOk = writeAll("Software\\Ostrel\\Halvane", 's');
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the process ended by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(parentOk);

    for (const auto& [path, prefix] : {std::pair{"Software\\Ostrel\\Perolin", 'c'},
                                       std::pair{"Software\\Ostrel\\Halvane", 's'}}) {
        RegistryKey key;
        ASSERT_EQ(RegOpen(RegistryKey::CurrentUser(), path, key), RegStatus::Success);
        for (int i = 0; i < kRounds; ++i) {
            RegStatus s;
            // The value for round 0 is 0, which a failed query may give as well, so the status is
            // checked separately.
            EXPECT_EQ(QueryDword(key, prefix + std::to_string(i), &s),
                      static_cast<std::uint32_t>(i));
            EXPECT_EQ(s, RegStatus::Success) << path << " " << i;
        }
        // The last round stores 99, and no older reading may have put back an earlier number.
        EXPECT_EQ(QueryDword(key, "Shared"), kRounds - 1u);
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A writer killed at any moment leaves the old or the new file, never part of one.
TEST_F(RegistryTest, AKilledWriterLeavesACompleteFile) {
    // A large value makes each write take long enough to be caught in the middle.
    const auto blob = [](std::uint32_t n) {
        // The letter follows the number: 1 gives b and 2 gives c. Neighbouring rounds therefore
        // differ, and a file mixed from two of them would match neither.
        return std::string(200000, static_cast<char>('a' + n % 26));
    };
    RegistryKey key;
    ASSERT_EQ(RegCreate(RegistryKey::CurrentUser(), "Software\\Ostrel\\Halvane", key),
              RegStatus::Success);
    ASSERT_EQ(RegSetDword(key, "Keep", 42), RegStatus::Success);

    for (int round = 1; round <= 5; ++round) {
        // Reads 0 in the first round, when there is no Counter yet, and afterwards the number the
        // last killed writer reached.
        const std::uint32_t start = QueryDword(key, "Counter");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no end of its own; the signal stops it. Blob is written before Counter,
            // so between the two calls the blob is one round ahead.
            for (std::uint32_t n = start + 1;; ++n) {
                RegSetText(key, "Blob", blob(n));
                RegSetDword(key, "Counter", n);
            }
        }
        // Let it get going, then kill it wherever it is.
        while (QueryDword(key, "Counter") < start + static_cast<std::uint32_t>(round)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The delay grows from 700 to 3500 microseconds, so the rounds hit the writer at different
        // points of its work.
        std::this_thread::sleep_for(std::chrono::microseconds(700 * round));
        // SIGKILL cannot be caught, so the child has no chance to finish a write or remove its
        // temporary file.
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Ending by the signal proves that the child was still in its loop.
        EXPECT_TRUE(WIFSIGNALED(status));

        std::string error;
        // The file is parsed directly here, because a registry call would move a damaged one aside
        // and hide the damage behind an empty registry.
        const auto doc = ParseRegistry(ReadFile(file), &error);
        ASSERT_TRUE(doc) << "round " << round << ": " << error;
        const RegKeyData* halvane = doc->FindKey("HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane");
        ASSERT_NE(halvane, nullptr);
        const RegValueData* counter = FindValue(*halvane, "Counter");
        const RegValueData* stored = FindValue(*halvane, "Blob");
        ASSERT_NE(counter, nullptr);
        ASSERT_NE(stored, nullptr);
        // The child is gone by now, so Counter and Blob no longer change between the reads.
        const std::uint32_t n = QueryDword(key, "Counter");
        // The blob is whole: written for the counter's round or the next one.
        const std::string text(stored->data.begin(), stored->data.end() - 1);
        EXPECT_TRUE(text == blob(n) || text == blob(n + 1)) << "round " << round;
        // The child does not set this value, so it shows that each rewrite carries the others
        // along.
        EXPECT_EQ(QueryDword(key, "Keep"), 42u);
    }
    // The next write clears what the killed writer left behind.
    ASSERT_EQ(RegSetDword(key, "Keep", 43), RegStatus::Success);
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
    // None of the interrupted writes may have made a later read take the file for damaged.
    EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
}  // namespace ostrel
