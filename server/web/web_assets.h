// The web page's own files (resources/halvane/web), compiled into the
// program: each with the path it is served under and its content type.
// Immutable static data; thread-safe.
#pragma once

#include <span>
#include <string_view>

namespace ostrel {

struct WebAsset {
    const char* path;         // "/" for the page, "/halvane.js", ...
    const char* contentType;  // with its charset
    std::string_view body;
};

std::span<const WebAsset> WebAssets();

}  // namespace ostrel
