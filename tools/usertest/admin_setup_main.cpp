// halvane-admin: creates or resets an administrator in the user database.
#include "tools/usertest/admin_setup.h"

int main(int argc, char** argv) {
    return ostrel::RunAdminSetup(argc, argv);
}
