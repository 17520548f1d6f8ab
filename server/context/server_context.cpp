/*
 * Supplies the interface's destructor and a LogStamped default that drops the time text.
 */
#include "server/context/server_context.h"

namespace ostrel {

IServerContext::~IServerContext() = default;

void IServerContext::LogStamped(const std::string& message, const std::string&, int priority) {
    Log(message, priority);
}

}  // namespace ostrel
