// UTF-8 helpers of the database layer: conversion to and from the 16-bit
// wide characters of unixODBC (UTF-16; the settings file reads regedit's
// UTF-16 files with them too) and cutting a text to a number of
// characters without splitting a character. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::odbc {

// Invalid UTF-8 bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// The first maxChars characters (code points) of a UTF-8 text.
std::string Utf8Truncate(const std::string& text, std::size_t maxChars);

}  // namespace ostrel::odbc
