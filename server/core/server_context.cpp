/*
 * Gives the interface's defaulted destructor its one out-of-line definition.
 */
#include "server/core/server_context.h"

namespace ostrel {

IServerContext::~IServerContext() = default;

}  // namespace ostrel
