/*
 * Creates an administrator record in the user table or resets an existing one, with a password
 * read from a terminal or a pipe. The run parses the arguments, brings the name to normal form C
 * and checks it, optionally looks for an existing administrator, reads the password, and then
 * stores its hash. The user database is opened for writing after name and password have passed
 * their checks, so refused input changes nothing. While a terminal password is being typed, echo
 * is off, and the state to restore sits in two globals that a signal handler can reach.
 */
#include "tools/usertest/admin_setup.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <vector>

#include "platform/database.h"
#include "server/users/password_hash.h"
#include "server/users/user_tab.h"
#include "server/users/user_text.h"

namespace ostrel {
namespace {

constexpr const char* kUsage =
    "Aufruf: halvane-admin [--connect VERBINDUNG] [--if-missing] BENUTZERNAME\n"
    "Legt einen Benutzer mit Administratorrechten an oder setzt dessen Passwort und Rechte\n"
    "neu. Das Passwort wird am Terminal zweimal ohne Echo abgefragt oder als eine Zeile\n"
    "von der Standardeingabe gelesen.\n"
    "  --connect VERBINDUNG  ODBC-Verbindung der Benutzerdatenbank (Vorgabe: "
    "DSN=HALVANE_USERDB)\n"
    "  --if-missing          nichts tun, wenn schon ein Administrator eingetragen ist\n";

// Terminal state to put back when a signal ends the program while echo is off.
int g_ttyFd = -1;
termios g_savedTty{};

// The default action goes back in before the signal is raised again, so the process really ends by
// that signal and its parent sees so; with this handler still installed it would be entered again
// instead.
void RestoreTtyAndReraise(int signal) {
    if (g_ttyFd >= 0) tcsetattr(g_ttyFd, TCSANOW, &g_savedTty);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Switches echo off on a terminal while it lives (the line end still echoes).
class EchoOff {
public:
    // The saved state and g_ttyFd are set before the handlers go in, and the handlers before echo
    // goes off, so a signal at any point between finds a state it can restore. If tcgetattr fails,
    // g_ttyFd stays -1 and the destructor has nothing to undo. The globals hold one terminal, so
    // two of these objects must not live at once.
    explicit EchoOff(int fd) : m_fd(fd) {
        if (tcgetattr(fd, &g_savedTty) != 0) return;
        g_ttyFd = fd;
        for (int sig : kSignals) m_previous.push_back(std::signal(sig, RestoreTtyAndReraise));
        termios quiet = g_savedTty;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH drops input typed before this point, so callers prompt after constructing the
        // object.
        m_active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (g_ttyFd < 0) return;
        if (m_active) tcsetattr(m_fd, TCSAFLUSH, &g_savedTty);
        g_ttyFd = -1;
        // m_previous[i] belongs to kSignals[i], as the constructor pushed them in that order. The
        // old handlers return after the terminal is restored, so a signal in between still meets a
        // handler that can restore it.
        for (std::size_t i = 0; i < m_previous.size(); ++i) std::signal(kSignals[i], m_previous[i]);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    int m_fd;
    bool m_active = false;
    std::vector<void (*)(int)> m_previous;
};

void Wipe(std::string& secret) {
    // sodium_memzero is not optimised away as a plain memset could be. It must run before clear(),
    // which sets the size to 0 and would leave nothing to overwrite.
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

// Brings a typed secret to normal form C; the typed form is wiped.
void Compose(std::string& secret) {
    std::string composed = ToNormalFormC(secret);
    Wipe(secret);
    secret = std::move(composed);
}

// The error for a name or password that the wire could not carry; "" when
// the text is fine.
std::string UnsendableError(const char* what, const std::string& text) {
    const std::string refused = FirstUnsendableCharacter({text});
    if (refused.empty()) return {};
    return std::string(what) + " enthält das Zeichen „" + refused +
           "“, das Windows-1252 nicht darstellen kann (Umlaute, ß und € sind erlaubt)";
}

// An empty line counts as read: "\n" gives true and an empty text, while an input at its end gives
// false. ReadNewPassword relies on this to tell an empty password from none.
bool ReadLine(std::istream& in, std::string& line) {
    line.clear();
    return static_cast<bool>(std::getline(in, line)) || !line.empty();
}

}  // namespace

std::optional<AdminSetupOptions> ParseAdminSetupArgs(int argc, const char* const* argv,
                                                     std::string& error) {
    AdminSetupOptions options;
    bool haveName = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--connect") {
            if (i + 1 >= argc) {
                error = "--connect braucht eine Verbindungsangabe";
                return std::nullopt;
            }
            // The next argument is taken whatever it looks like, even with a leading dash.
            options.connect = argv[++i];
        } else if (arg == "--if-missing") {
            options.ifMissing = true;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            error = "unbekannte Option: " + arg;
            return std::nullopt;
        } else if (!haveName) {
            // A lone "-" also arrives here as a name. haveName is separate from the text, so an
            // empty first name followed by a second one is reported as two names.
            options.userName = arg;
            haveName = true;
        } else {
            error = "nur ein Benutzername ist erlaubt";
            return std::nullopt;
        }
    }
    if (!haveName || options.userName.empty()) {
        error = "ein Benutzername fehlt";
        return std::nullopt;
    }
    return options;
}

bool HasAdministrator(const std::string& connect) {
    CDatabase db;
    db.OpenEx(connect);
    CUserTab tab(&db);
    tab.Open();
    bool found = false;
    for (tab.MoveFirst(); !tab.IsEOF() && !found; tab.MoveNext()) {
        // Any non-zero value counts, not just the 1 that SetAdministrator writes: a record with
        // rights 2 also makes --if-missing stop.
        found = tab.m_AccessRights != 0;
    }
    tab.Close();
    db.Close();
    return found;
}

bool SetAdministrator(const std::string& connect, const std::string& userName,
                      const std::string& password) {
    // Hashing comes before the database is opened, so a failure here leaves the table untouched
    // and no connection waits on the slow hash.
    const std::string hash = HashPassword(password);
    CDatabase db;
    db.OpenEx(connect);
    CUserTab tab(&db);
    tab.Open();
    bool found = false;
    for (tab.MoveFirst(); !tab.IsEOF(); tab.MoveNext()) {
        if (tab.m_UserName == userName) {
            found = true;
            // Leaving the loop here keeps the cursor on the matching record, which is the one that
            // Edit() then changes.
            break;
        }
    }
    if (found) {
        tab.Edit();
    } else {
        tab.AddNew();
        tab.m_UserName = userName;
    }
    tab.m_Password = hash;
    tab.m_AccessRights = 1;
    tab.Update();
    tab.Close();
    db.Close();
    return found;
}

std::optional<std::string> ReadNewPassword(int fd, std::istream& in, std::ostream& prompt,
                                           std::string& error) {
    std::string password;
    // fd decides how to ask, but the text is read from in, so the caller must pass two that belong
    // together, as STDIN_FILENO and std::cin do.
    if (isatty(fd)) {
        std::string repeated;
        bool complete = false;
        {
            // The block ends the object's life as soon as both entries are read, so echo is back
            // before an error is shown.
            EchoOff quiet(fd);
            prompt << "Passwort: " << std::flush;
            if (ReadLine(in, password)) {
                prompt << "Passwort (wdh): " << std::flush;
                complete = ReadLine(in, repeated);
            }
        }
        // Both entries as they are stored: in normal form C.
        if (complete) {
            Compose(password);
            Compose(repeated);
        }
        // Compared before repeated is wiped, and after composing, so an ü typed as one letter and
        // as u with a combining mark match.
        const bool same = complete && password == repeated;
        Wipe(repeated);
        if (!complete) {
            Wipe(password);
            error = "kein Passwort gelesen";
            return std::nullopt;
        }
        if (!same) {
            Wipe(password);
            error = "die Passwortangaben stimmen nicht überein";
            return std::nullopt;
        }
    } else if (!ReadLine(in, password)) {
        error = "kein Passwort gelesen";
        return std::nullopt;
    } else {
        Compose(password);
    }
    if (password.empty()) {
        error = "ein leeres Passwort ist nicht erlaubt";
        return std::nullopt;
    }
    // Checked on the composed text: a combining mark alone has no place in Windows-1252, but the
    // composed ü has. On success this also leaves error empty.
    error = UnsendableError("das Passwort", password);
    if (!error.empty()) {
        Wipe(password);
        return std::nullopt;
    }
    return password;
}

int RunAdminSetup(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Looked for ahead of parsing, so help works in any position and without a name.
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    std::string error;
    const std::optional<AdminSetupOptions> options =
        ParseAdminSetupArgs(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0), error);
    if (!options) {
        std::cerr << "halvane-admin: " << error << "\n" << kUsage;
        return 1;
    }
    AdminSetupOptions setup = *options;
    setup.userName = ToNormalFormC(setup.userName);
    error = UnsendableError("der Benutzername", setup.userName);
    if (!error.empty()) {
        std::cerr << "halvane-admin: " << error << "\n";
        return 1;
    }
    try {
        // Asked before the password, so an unattended run with --if-missing needs no input when an
        // administrator exists.
        if (setup.ifMissing && HasAdministrator(setup.connect)) {
            std::cout << "Ein Benutzer mit Administratorrechten ist bereits eingetragen; "
                         "nichts zu tun.\n";
            return 0;
        }
        // Prompts go to standard error, which keeps standard output for the result line.
        std::optional<std::string> password =
            ReadNewPassword(STDIN_FILENO, std::cin, std::cerr, error);
        if (!password) {
            std::cerr << "halvane-admin: " << error << "\n";
            return 1;
        }
        const bool reset = SetAdministrator(setup.connect, setup.userName, *password);
        Wipe(*password);
        std::cout << (reset ? "Passwort und Rechte neu gesetzt: " : "Administrator eingetragen: ")
                  << setup.userName << "\n";
        return 0;
    } catch (const CDBException& e) {
        std::cerr << "halvane-admin: Datenbankfehler: " << e.m_strError << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "halvane-admin: " << e.what() << "\n";
        return 2;
    }
}

}  // namespace ostrel
