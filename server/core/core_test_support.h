// Test helpers of the server's frame and dialogs: CoreFixture, a real
// CServerCore on SQLite files of its own (under a TempEnv), with every
// message box recorded, and the dialog helpers of server/context.
// Header-only; used by the *_test.cpp files of server/core and by bench/.
#pragma once

#include "server/context/dialog_test_support.h"
#include "server/core/server_core.h"
#include "server/users/server_parts_test_support.h"

namespace ostrel::test {

using CoreFixture = BasicCoreFixture<CServerCore>;

}  // namespace ostrel::test
