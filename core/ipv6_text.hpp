// Recognising an IPv6 address written in its standard text form: eight groups of one to four
// hexadecimal digits, at most one "::" standing for one or more zero groups, and optionally a
// dotted IPv4 address in place of the last two groups. Brackets, zone indexes ("%eth0") and
// ports are not part of the form.
#pragma once

#include <string_view>

namespace kelo {

bool is_ipv6_text(std::string_view text);

}  // namespace kelo
