/*
 * Gives the interface's virtual destructor its single out-of-line definition.
 */
#include "server/users/user_list.h"

namespace ostrel {

IUserList::~IUserList() = default;

}  // namespace ostrel
