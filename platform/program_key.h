// The registry steps that both programs' settings take on their key
// HKEY_CURRENT_USER\Software\Ostrel\<program>: opening it to read (a missing
// key is the program's first run: a box says that the defaults are stored
// now), creating it with its parents to store, and the box of a step that
// failed. Thread: the one that shows message boxes (UI thread).
#pragma once

#include <string>

#include "platform/message_box.h"
#include "platform/registry.h"

namespace ostrel {

// The settings' error box: text and caption, no icon, OK.
void ShowSettingsError(const std::string& text, const char* caption = kDefaultErrorCaption);

// Opens Software\Ostrel\<program>. When it cannot be opened shows
// " Die Standard-Konfigurationsdaten werden in die Registry abgelegt"
// (caption "Die Anwendung wird erstmalig aufgerufen!") and returns false:
// the caller stores its defaults.
bool OpenProgramKey(const std::string& program, RegistryKey& key);

// Opens Software and creates Ostrel and <program> below it. The first step
// that fails shows "ERROR! SaveToReg::CreateStandardReg::h<Software, Ostrel
// or program>" and gives false.
bool CreateProgramKey(const std::string& program, RegistryKey& key);

}  // namespace ostrel
