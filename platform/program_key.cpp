/*
 * Opens or creates a program's settings key under the current user and reports failures in message
 * boxes. OpenProgramKey returning false tells the caller to store defaults, for which
 * CreateProgramKey makes the key.
 */
#include "platform/program_key.h"

namespace ostrel {

void ShowSettingsError(const std::string& text, const char* caption) {
    ShowMessageBox(text, caption, MbIcon::None, MbButtons::Ok);
}

bool OpenProgramKey(const std::string& program, RegistryKey& key) {
    if (RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\" + program, key) ==
        RegStatus::Success) {
        return true;
    }
    ShowMessageBox(" Die Standard-Konfigurationsdaten werden in die Registry abgelegt",
                   "Die Anwendung wird erstmalig aufgerufen!", MbIcon::None, MbButtons::Ok);
    return false;
}

bool CreateProgramKey(const std::string& program, RegistryKey& key) {
    const std::string prefix = "ERROR! SaveToReg::CreateStandardReg::";
    // Each step needs the key opened by the step before it, so the first failure ends the chain;
    // key is passed only to the last step.
    RegistryKey software, ostrel;
    if (RegOpen(RegistryKey::CurrentUser(), "Software", software) != RegStatus::Success) {
        ShowSettingsError(prefix + "hSoftware");
        return false;
    }
    if (RegCreate(software, "Ostrel", ostrel) != RegStatus::Success) {
        ShowSettingsError(prefix + "hOstrel");
        return false;
    }
    if (RegCreate(ostrel, program, key) != RegStatus::Success) {
        ShowSettingsError(prefix + "h" + program);
        return false;
    }
    return true;
}

}  // namespace ostrel
