// The one text form of an operating-system error that the shell reports:
// "<the system's message> (os error <code>)".
#pragma once

#include <string>

std::string os_error_text(int code);
