// Message boxes of a program that runs without a display (a service under
// systemd): each box becomes one line on standard error, "<caption>: <text>",
// with the journal's priority prefix ("<3>" for error and warning boxes,
// "<6>" for the others), so that the system journal files it right. Line
// breaks inside the text become " | ", so a box stays one line. Nobody can
// answer a question: a Yes/No box is answered No (nothing is done that was
// not confirmed).
//
// Lines are written with one write each under a process-wide lock, so lines
// of several threads never mix. Thread-safe.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/message_box.h"

namespace ostrel {

// text with every line break ("\r\n", "\n" or "\r") replaced by " | ";
// breaks at the end are dropped.
std::string OneLine(std::string_view text);

// The line a box becomes (without the final "\n").
std::string BoxLine(const MessageBoxRequest& request);

// Writes line and "\n" to fd in one piece; a failing write is dropped
// (there is nowhere left to report it).
void WriteLine(int fd, std::string_view line);

// The handler for SetMessageBoxHandler: writes BoxLine to fd.
MessageBoxHandler StderrMessageBoxHandler(int fd = STDERR_FILENO);

}  // namespace ostrel
