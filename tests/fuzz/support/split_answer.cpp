/*
 * Cuts one A2S answer into parts, feeds them to a reassembly in shuffled order with repeats and
 * foreign parts in between, and faults unless the answer comes out whole at its last part. The
 * cuts, ids, order and extras come in a fixed sequence from one generator seeded by the payload,
 * so a failing payload replays the same delivery. Adding or moving a roll changes what the later
 * rolls give.
 */
#include "tests/fuzz/support/split_answer.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/a2s.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/support/a2s_bytes.hpp"

namespace kelo::fuzz {

using testing::a2s_bytes::split_part;

namespace {

// A small generator seeded from the payload (FNV-1a, then xorshift).
class Dice {
 public:
  explicit Dice(std::string_view seed) {
    for (char c : seed) state_ = (state_ ^ static_cast<std::uint8_t>(c)) * 1099511628211ULL;
  }
  std::uint64_t roll(std::uint64_t below) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // A bound of 0 gives 0, as a modulo by zero is undefined; the state has moved on all the same.
    return below == 0 ? 0 : state_ % below;
  }

 private:
  std::uint64_t state_ = 14695981039346656037ULL;
};

}  // namespace

void check_split_delivery(std::string_view payload) {
  Dice dice(payload);
  const std::string whole = testing::a2s_bytes::whole(payload);
  const auto total = static_cast<std::uint8_t>(1 + dice.roll(6));
  std::vector<std::size_t> cuts{0, whole.size()};
  // Cuts may coincide or fall at either end, which makes empty parts: cuts 0, 4, 4, 10 give pieces
  // of 4, 0 and 6 bytes.
  for (std::size_t i = 1; i < total; ++i) cuts.push_back(dice.roll(whole.size() + 1));
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < total; ++i) pieces.push_back(whole.substr(cuts[i], cuts[i + 1] - cuts[i]));

  std::string id(4, '\0');
  for (char& c : id) c = static_cast<char>(dice.roll(256));
  std::string other = id;
  // XOR with 1 to 255 is sure to change the chosen byte, so the two ids differ.
  other[dice.roll(4)] ^= static_cast<char>(1 + dice.roll(255));

  std::vector<std::size_t> order(total);
  for (std::size_t i = 0; i < total; ++i) order[i] = i;
  for (std::size_t i = total; i > 1; --i) std::swap(order[i - 1], order[dice.roll(i)]);

  a2s::Reassembly r;
  std::vector<std::size_t> sent;
  for (std::size_t k = 0; k < total; ++k) {
    if (!sent.empty()) {
      // Between the parts: parts of another answer with the same count, and parts sent again.
      for (std::uint64_t extra = dice.roll(3); extra > 0; --extra) {
        std::string datagram;
        if (dice.roll(2) == 0) {
          datagram = split_part(other, total, static_cast<std::uint8_t>(dice.roll(total)), "another answer's bytes");
        } else {
          const std::size_t again = sent[dice.roll(sent.size())];
          datagram = split_part(id, total, static_cast<std::uint8_t>(again), pieces[again]);
        }
        // Part order[k] is still unsent here, so nothing fed in this loop may complete the answer.
        if (a2s::feed(r, datagram).kind != a2s::Fed::Kind::Pending) fault("a split answer ended before its last part");
      }
    }
    const std::size_t number = order[k];
    const a2s::Fed fed = a2s::feed(r, split_part(id, total, static_cast<std::uint8_t>(number), pieces[number]));
    sent.push_back(number);
    if (k + 1 < total) {
      if (fed.kind != a2s::Fed::Kind::Pending) fault("a split answer ended before its last part");
    } else if (fed.kind != a2s::Fed::Kind::Answer) {
      fault("a split answer not joined at its last part");
    } else if (fed.payload != payload) {
      fault("a split answer joined to other bytes than were sent");
    }
  }
}

}  // namespace kelo::fuzz
