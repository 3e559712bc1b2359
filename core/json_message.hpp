// The strict reader's messages about a file the player writes by hand, without the values they
// quote: such a file may hold a password, and its messages reach the log, the window and the
// diagnostics report. The position stays; it is enough to find the fault.
#pragma once

#include <string>
#include <string_view>

namespace kelo::json {

// "invalid type: integer `5`, expected a string at line 1 column 9" becomes "invalid type:
// integer, expected a string at line 1 column 9"; likewise "invalid value: ..." and "unknown
// variant `x`, ...". Every other message (syntax, missing or repeated keys) quotes no value and
// is returned as it is.
std::string message_without_values(std::string_view message);

}  // namespace kelo::json
