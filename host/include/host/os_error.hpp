// The one text form of an operating-system error: "<the system's message> (os error <code>)".
#pragma once

#include <string>

namespace host {

// Safe to call from any thread (the message is copied out of a per-call buffer).
std::string os_error_text(int code);

}  // namespace host
