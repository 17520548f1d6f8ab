/*
 * Keeps a tree of typed values in one text file, which the open, create, query and set calls parse
 * anew, so that they see what another program wrote. A key object holds just a path and an open
 * flag. Changes go through RegistryFile::Modify, which locks, reads, applies a callback and writes
 * before it unlocks. Reading takes the lock only when the file needs repair, and the boxes about a
 * repair come after the lock is released. RegPeek stays outside all this and only looks. The
 * number and text helpers at the end build on RegSet and RegQuery.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "platform/message_box.h"
#include "platform/time_text.h"
#include "platform/user_folders.h"
#include "platform/whole_file.h"

namespace ostrel {
namespace {

constexpr std::string_view kHive = "HKEY_CURRENT_USER";
constexpr std::string_view kFileName = "registry.reg";

std::string RegistryDir() {
    return ProgramConfigFolder();
}

// Turns a key's path into its section name in the file: Software\A becomes
// HKEY_CURRENT_USER\Software\A, and the empty path becomes the hive alone.
std::string FullPath(std::string_view path) {
    std::string full(kHive);
    if (!path.empty()) {
        full += '\\';
        full += path;
    }
    return full;
}

// Names the file cannot carry: a line break would end the line.
bool IsStorableName(std::string_view name) {
    // The length 3 is given because a view made from the plain literal would stop before the NUL,
    // and names holding a NUL would pass.
    return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// These keys count as present without a section in the file, so they can be opened while the file
// is still missing.
bool IsBuiltInKey(std::string_view path) {
    return path.empty() || EqualsNoCase(path, "Software");
}

// Joins parent and subKey; nullopt when subKey has an empty component.
std::optional<std::string> JoinKey(const std::string& parent, std::string_view subKey) {
    if (subKey.empty()) return parent;
    if (subKey.front() == '\\' || subKey.back() == '\\' ||
        subKey.find("\\\\") != std::string_view::npos || !IsStorableName(subKey)) {
        return std::nullopt;
    }
    return parent.empty() ? std::string(subKey) : parent + "\\" + std::string(subKey);
}

// Missing is kept apart from IoError because a missing file counts as an empty document, while one
// that cannot be read must fail the call and not be overwritten as if it were empty.
enum class ReadResult { Ok, Missing, IoError };

ReadResult ReadWholeFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::Missing : ReadResult::IoError;
    text.clear();
    char buf[8192];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before it got any data; the same read is tried again.
            if (errno == EINTR) continue;
            ::close(fd);
            return ReadResult::IoError;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

// The advisory lock on registry.reg.lock, held while the object lives.
class FileLock {
public:
    // Waits until the present holder lets go; a failure shows only in Held(). The lock belongs to
    // this one open of the file, so it also keeps out other threads of this program, and a second
    // FileLock on the same path in the same thread would wait forever.
    explicit FileLock(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) return;
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The registry file of the current environment and the operations on it.
class RegistryFile {
public:
    RegistryFile()
        : m_dir(RegistryDir()),
          m_path(m_dir + "/" + std::string(kFileName)),
          m_lockPath(m_path + ".lock") {}

    // The document as it is now; nullopt when the file cannot be read.
    std::optional<RegDocument> Read() {
        std::string text;
        const ReadResult r = ReadWholeFile(m_path, text);
        if (r == ReadResult::Missing) return RegDocument{};
        if (r == ReadResult::IoError) return std::nullopt;
        std::vector<std::string> dropped;
        // The usual way out: a file that parses with nothing dropped is returned without taking
        // the lock.
        if (auto doc = ParseRegistry(text, nullptr, &dropped); doc && dropped.empty()) return doc;
        // Move the unreadable file aside, or store it without what cannot be
        // read, under the lock, so that only one program does it and names it.
        std::optional<RegDocument> result;
        {
            FileLock lock(m_lockPath);
            if (!lock.Held()) return std::nullopt;
            // Reads again, since another program may have repaired the file before the lock was
            // obtained; then nothing is noted and no box appears.
            result = ReadLocked();
        }
        // Called after the lock's scope has ended, because a box can wait for the user and would
        // hold up other programs' writes meanwhile.
        NotifyMovedAside();
        NotifyDropped();
        return result;
    }

    // Applies change to the current document under the lock and writes the
    // result when change returns true. change returns false for "no write";
    // it may set status to report a failure of its own.
    RegStatus Modify(const std::function<bool(RegDocument&, RegStatus&)>& change) {
        RegStatus status = RegStatus::Success;
        {
            // The folder must exist first: opening the lock file creates the file but not its
            // folder.
            if (!CreatePrivateFolders(m_dir)) return RegStatus::Failure;
            FileLock lock(m_lockPath);
            if (!lock.Held()) return RegStatus::Failure;
            // Reading and writing under one lock keeps a change that another program makes in
            // between from being lost.
            auto doc = ReadLocked();
            if (!doc) {
                status = RegStatus::Failure;
            } else if (change(*doc, status) && status == RegStatus::Success) {
                // Reached only when change asked for a write and reported no failure; returning
                // false with status untouched counts as success.
                if (!WriteLocked(*doc)) status = RegStatus::Failure;
            }
        }
        NotifyMovedAside();
        NotifyDropped();
        return status;
    }

private:
    // Reads the file while the lock is held. A file that does not parse is
    // renamed to registry.reg.bad-<time> and the document starts empty. A
    // file with values that cannot be decoded is copied there as it is and
    // stored again without them, so that they are named once.
    std::optional<RegDocument> ReadLocked() {
        std::string text;
        const ReadResult r = ReadWholeFile(m_path, text);
        if (r == ReadResult::Missing) return RegDocument{};
        if (r == ReadResult::IoError) return std::nullopt;
        std::vector<std::string> dropped;
        if (auto doc = ParseRegistry(text, nullptr, &dropped)) {
            if (dropped.empty()) return doc;
            const std::string copy = FreeBadName();
            // The copy is written before the file is replaced, so the dropped values are still on
            // disk when the file loses them.
            if (WriteCopy(copy, text) && WriteLocked(*doc)) {
                m_droppedCopy = copy;
            } else {
                // The file stays as it is: name its values once per program.
                ::unlink(copy.c_str());
                // An empty name makes NotifyDropped say that the file could not be rewritten.
                m_droppedCopy.clear();
                // The unchanged file is found faulty again at the next call, which would bring the
                // same box each time; the readable values are returned either way.
                if (!FirstReportOf(text)) return doc;
            }
            m_dropped = std::move(dropped);
            return doc;
        }
        const std::string bad = FreeBadName();
        // If the file cannot be moved the call fails, because an empty document returned here
        // could be written over it.
        if (::rename(m_path.c_str(), bad.c_str()) != 0) return std::nullopt;
        m_movedAside = bad;
        return RegDocument{};
    }

    // registry.reg.bad-<time>, with a number when that exists.
    std::string FreeBadName() const {
        const std::string stamp = FormatLocalTime(std::time(nullptr), "%Y%m%d-%H%M%S");
        std::string bad = m_path + ".bad-" + stamp;
        // The stamp counts whole seconds, so a second file in the same second gets -1, the next
        // one -2.
        for (int n = 1; std::filesystem::exists(bad); ++n) {
            bad = m_path + ".bad-" + stamp + "-" + std::to_string(n);
        }
        return bad;
    }

    // True the first time this program sees a file's text (by its hash).
    static bool FirstReportOf(const std::string& text) {
        // Static because a RegistryFile lives for a single call here, while the record must last
        // as long as the program; the mutex covers calls from several threads.
        static std::mutex mutex;
        static std::set<std::size_t> seen;
        const std::lock_guard<std::mutex> lock(mutex);
        return seen.insert(std::hash<std::string>{}(text)).second;
    }

    static bool WriteCopy(const std::string& path, const std::string& text) {
        std::error_code error;
        return WriteFileWhole(path, text, 0600, error);
    }

    bool WriteLocked(const RegDocument& doc) {
        std::error_code error;
        return WriteFileWhole(m_path, FormatRegistry(doc), 0600, error);
    }

    void NotifyMovedAside() {
        if (m_movedAside.empty()) return;
        const std::string text = "Die Registry-Datei " + m_path +
                                 " konnte nicht gelesen werden. Sie wurde nach " + m_movedAside +
                                 " verschoben; die Einstellungen beginnen neu.";
        // The name is already part of text, and clearing it keeps a further call from showing the
        // box again.
        m_movedAside.clear();
        ShowAppMessageBox(text, MbIcon::Warning);
    }

    void NotifyDropped() {
        if (m_dropped.empty()) return;
        std::string names;
        for (const std::string& name : m_dropped) names += (names.empty() ? "" : ", ") + name;
        const std::string text =
            "Die Registry-Datei " + m_path +
            " enthält Werte, die nicht gelesen werden können: " + names +
            ". Sie wurden weggelassen, die übrigen Einstellungen gelten "
            "weiter; " +
            (m_droppedCopy.empty() ? std::string("die Datei konnte nicht neu geschrieben werden.")
                                   : "die Datei, wie sie war, liegt unter " + m_droppedCopy + ".");
        m_dropped.clear();
        ShowAppMessageBox(text, MbIcon::Warning);
    }

    // The order matters: members are initialised as declared, and the constructor builds m_path
    // from m_dir and m_lockPath from m_path.
    std::string m_dir;
    std::string m_path;
    std::string m_lockPath;
    std::string m_movedAside;
    std::vector<std::string> m_dropped;  // named in the next box
    std::string m_droppedCopy;
};

bool KeyPresent(const RegDocument& doc, const std::string& path) {
    return IsBuiltInKey(path) || doc.KeyExists(FullPath(path));
}

}  // namespace

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : m_path(std::move(other.m_path)), m_open(other.m_open) {
    // Moving the string does not change the flag, so the source is closed by hand; otherwise both
    // objects would count as open.
    other.m_open = false;
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    // Without this test, assigning a key to itself would close it.
    if (this != &other) {
        m_path = std::move(other.m_path);
        m_open = other.m_open;
        other.m_open = false;
    }
    return *this;
}

const RegistryKey& RegistryKey::CurrentUser() {
    static const RegistryKey root{std::string()};
    return root;
}

std::string RegistryFilePath() {
    return RegistryDir() + "/" + std::string(kFileName);
}

// Takes no lock, repairs nothing and shows no box, so a file that does not parse stays in place
// and gives Failure. A missing file, key or value gives NotFound; type and data are set only on
// Success.
RegStatus RegPeek(std::string_view keyPath, std::string_view name, std::uint32_t* type,
                  std::string& data) {
    std::string text;
    const ReadResult r = ReadWholeFile(RegistryFilePath(), text);
    if (r == ReadResult::Missing) return RegStatus::NotFound;
    if (r == ReadResult::IoError) return RegStatus::Failure;
    const std::optional<RegDocument> doc = ParseRegistry(text);
    if (!doc) return RegStatus::Failure;
    const RegKeyData* section = doc->FindKey(FullPath(keyPath));
    const RegValueData* value = section != nullptr ? FindValue(*section, name) : nullptr;
    if (value == nullptr) return RegStatus::NotFound;
    if (type != nullptr) *type = value->type;
    data.assign(value->data.begin(), value->data.end());
    return RegStatus::Success;
}

RegStatus RegOpen(const RegistryKey& parent, std::string_view subKey, RegistryKey& result) {
    if (!parent.IsOpen()) return RegStatus::Failure;
    const auto path = JoinKey(parent.Path(), subKey);
    // A malformed name cannot belong to an existing key, so it is NotFound here, while RegCreate
    // reports Failure. result is set only on success.
    if (!path) return RegStatus::NotFound;
    // The file is read even for the built-in keys: an unreadable file fails every call.
    const auto doc = RegistryFile().Read();
    if (!doc) return RegStatus::Failure;
    if (!KeyPresent(*doc, *path)) return RegStatus::NotFound;
    result = RegistryKey(*path);
    return RegStatus::Success;
}

RegStatus RegCreate(const RegistryKey& parent, std::string_view subKey, RegistryKey& result) {
    if (!parent.IsOpen()) return RegStatus::Failure;
    const auto path = JoinKey(parent.Path(), subKey);
    if (!path) return RegStatus::Failure;
    // This first look, usually without the lock, spares a write when the key is already there.
    const auto doc = RegistryFile().Read();
    if (!doc) return RegStatus::Failure;
    if (!KeyPresent(*doc, *path)) {
        const RegStatus status = RegistryFile().Modify([&](RegDocument& d, RegStatus&) {
            // Another program may have created the key since the first look; no write is needed
            // then, and the call still succeeds.
            if (KeyPresent(d, *path)) return false;
            d.AddKey(FullPath(*path));
            return true;
        });
        if (status != RegStatus::Success) return status;
    }
    result = RegistryKey(*path);
    return RegStatus::Success;
}

// A caller can ask for the length with null data and then call again with a buffer. For a 4-byte
// value and *size 2 it returns MoreData, sets *size to 4 and leaves data untouched; type is set in
// that case too.
RegStatus RegQuery(const RegistryKey& key, std::string_view name, std::uint32_t* type, void* data,
                   std::uint32_t* size) {
    if (!key.IsOpen() || size == nullptr) return RegStatus::Failure;
    const auto doc = RegistryFile().Read();
    if (!doc) return RegStatus::Failure;
    const RegKeyData* section = doc->FindKey(FullPath(key.Path()));
    const RegValueData* value = section != nullptr ? FindValue(*section, name) : nullptr;
    if (value == nullptr) return RegStatus::NotFound;
    const auto length = static_cast<std::uint32_t>(value->data.size());
    if (type != nullptr) *type = value->type;
    if (data == nullptr) {
        *size = length;
        return RegStatus::Success;
    }
    if (length > *size) {
        *size = length;
        return RegStatus::MoreData;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for length
    // 0.
    if (length > 0) std::memcpy(data, value->data.data(), length);
    *size = length;
    return RegStatus::Success;
}

RegStatus RegSet(const RegistryKey& key, std::string_view name, std::uint32_t type,
                 const void* data, std::uint32_t size) {
    // Null data is accepted with size 0 and stores an empty value.
    if (!key.IsOpen() || (data == nullptr && size > 0) || !IsStorableName(name)) {
        return RegStatus::Failure;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    RegValueData value{std::string(name), type, std::vector<std::uint8_t>(bytes, bytes + size)};
    const std::string full = FullPath(key.Path());
    return RegistryFile().Modify([&](RegDocument& doc, RegStatus& status) {
        // Without this test AddKey below would bring a deleted key back.
        if (!KeyPresent(doc, key.Path())) {  // deleted since it was opened
            status = RegStatus::NotFound;
            return false;
        }
        RegKeyData& section = doc.AddKey(full);
        // Both type and bytes must match: the same bytes under another type are written.
        if (const RegValueData* old = FindValue(section, name);
            old != nullptr && old->type == value.type && old->data == value.data) {
            return false;  // unchanged: no write
        }
        // Moving out of the captured value is fine because Modify calls the callback at most once.
        SetValue(section, std::move(value));
        return true;
    });
}

void RegClose(RegistryKey& key) {
    // The root is one object shared by all callers, so closing it is ignored.
    if (&key == &RegistryKey::CurrentUser()) return;
    key.m_open = false;
}

RegStatus RegSetDword(const RegistryKey& key, std::string_view name, std::uint32_t value) {
    // Lowest byte first whatever the machine's byte order: 0x12345678 is stored as 78 56 34 12.
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return RegSet(key, name, kRegDword, bytes, 4);
}

RegStatus RegQueryDword(const RegistryKey& key, std::string_view name, std::uint32_t& value) {
    // Starts from the caller's value, so a stored value shorter than four bytes replaces only the
    // low ones: 0x11223344 with one stored byte FF gives 0x112233FF. A longer one gives MoreData
    // and leaves value alone. The stored type is not checked.
    std::uint8_t buf[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                           static_cast<std::uint8_t>(value >> 16),
                           static_cast<std::uint8_t>(value >> 24)};
    std::uint32_t size = sizeof buf;
    const RegStatus status = RegQuery(key, name, nullptr, buf, &size);
    if (status != RegStatus::Success) return status;
    // The top byte is made unsigned before the shift, since as an int a byte from 0x80 up would
    // run into the sign bit.
    value = buf[0] | (buf[1] << 8) | (buf[2] << 16) | (static_cast<std::uint32_t>(buf[3]) << 24);
    return RegStatus::Success;
}

RegStatus RegSetText(const RegistryKey& key, std::string_view name, std::string_view text) {
    std::string bytes(text);
    // The terminating NUL is part of the stored data: "ab" takes three bytes and an empty text
    // one.
    bytes.push_back('\0');
    return RegSet(key, name, kRegSz, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace ostrel
