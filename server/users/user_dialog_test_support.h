// Test helpers of the user dialogs: CoreFixture, the server's real managers
// (BasicServerParts, as IUserServices) on SQLite files of their own, and
// the dialog helpers of server/context. Header-only.
#pragma once

#include "server/context/dialog_test_support.h"
#include "server/users/server_parts_test_support.h"
#include "server/users/user_services.h"

namespace ostrel::test {

using ServerParts = BasicServerParts<IUserServices>;
using CoreFixture = BasicCoreFixture<ServerParts>;

}  // namespace ostrel::test
