/*
 * Derives the lock's path from the settings file and turns the lock's state into a result and,
 * unless it is owned, a box.
 */
#include "server/core/single_instance.h"

#include "platform/message_box.h"
#include "platform/registry.h"

namespace ostrel {

std::string HalvaneLockPath() {
    const std::string settings = RegistryFilePath();
    // The +1 keeps the slash: "/a/b.reg" gives "/a/halvane.lock". Without a slash, npos + 1 wraps
    // to 0 and the bare file name remains, relative to the working directory.
    return settings.substr(0, settings.find_last_of('/') + 1) + "halvane.lock";
}

std::string AlreadyRunningText(pid_t pid) {
    const std::string who = pid > 0 ? " (Prozess " + std::to_string(pid) + ")" : "";
    return "Halvane läuft bereits" + who +
           "; ein zweites Halvane mit denselben Einstellungen wird nicht gestartet.";
}

std::string LockUnavailableText(const CInstanceLock& lock) {
    return "Die Sperrdatei " + lock.Path() + " kann nicht angelegt werden (" + lock.Error() +
           "); Halvane startet ohne Schutz vor einem zweiten Halvane mit denselben "
           "Einstellungen.";
}

std::unique_ptr<CInstanceLock> ClaimHalvaneInstance() {
    auto lock = std::make_unique<CInstanceLock>(HalvaneLockPath());
    switch (lock->GetState()) {
        case CInstanceLock::State::Owned:
            break;
        case CInstanceLock::State::HeldByOther:
            ShowAppMessageBox(AlreadyRunningText(lock->OtherPid()), MbIcon::Error);
            return nullptr;
        case CInstanceLock::State::Unavailable:
            ShowAppMessageBox(LockUnavailableText(*lock), MbIcon::Warning);
            break;
    }
    // Not null does not mean owned: after the warning the object is returned as well, and GetState
    // tells the two apart.
    return lock;
}

}  // namespace ostrel
