/*
 * Builds the default node id by filtering the host name, so a name without a permitted character
 * yields just "halvane_".
 */
#include "server/settings/mqtt_settings.h"

#include <unistd.h>

#include <climits>

namespace ostrel {

std::string DefaultMqttNodeId(const std::string& hostName) {
    std::string id = "halvane_";
    for (const char c : hostName) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-')
            id += c;
    }
    return id;
}

std::string DefaultMqttNodeId() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero, so a truncated name is still terminated.
    if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    return DefaultMqttNodeId(name);
}

}  // namespace ostrel
