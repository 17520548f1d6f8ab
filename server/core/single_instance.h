// One Halvane per settings file, window or service: the lock file
// halvane.lock lies beside the settings file
// (${XDG_CONFIG_HOME:-~/.config}/Ostrel/), so two Halvanes with different
// settings (another XDG_CONFIG_HOME) may run side by side, and two with the
// same settings never fight over the station line and the port.
//
// ClaimHalvaneInstance takes the lock (CInstanceLock) for the life of the
// returned object. When another Halvane holds it, it shows
// AlreadyRunningText in an error box (in the service the box handler writes
// it to standard error) and returns null: the caller ends at once with exit
// status 1, before it touches the station or the databases. When the lock
// file cannot be made, a warning box says so and Halvane runs on without
// the guard (the settings folder is then unwritable as well, which the
// registry reports on its own).
//
// Call once at start-up, on the main thread, after the message-box handler
// is installed.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/instance_lock.h"

namespace ostrel {

std::string HalvaneLockPath();

// "Halvane läuft bereits (Prozess <pid>); ein zweites Halvane mit denselben
// Einstellungen wird nicht gestartet." (without the parenthesis for pid 0).
std::string AlreadyRunningText(pid_t pid);

// "Die Sperrdatei <path> kann nicht angelegt werden (<error>); Halvane
// startet ohne Schutz vor einem zweiten Halvane mit denselben Einstellungen."
std::string LockUnavailableText(const CInstanceLock& lock);

// The lock (owned, or unavailable and reported); null when another Halvane
// holds it (reported).
std::unique_ptr<CInstanceLock> ClaimHalvaneInstance();

}  // namespace ostrel
