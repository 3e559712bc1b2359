// A2S answers sent as split parts, the way a server (or someone racing it) may deliver them.
#pragma once

#include <string_view>

namespace kelo::fuzz {

// Sends `payload` as the parts of one split answer (the -2 header, an answer id, the part count
// and number) and checks that the reassembly joins exactly `payload` when its last missing part
// arrives, and nothing before. How the answer is cut, the order of its parts, repeated parts, and
// parts of other answer ids slipped in after the first part are all drawn from the payload's own
// bytes, so every input is delivered in its own way.
void check_split_delivery(std::string_view payload);

}  // namespace kelo::fuzz
