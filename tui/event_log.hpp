// A queue of events that costs about what the bytes they came from cost: the events that
// arrive while the screen is frozen wait here, so a large paste into a frozen screen is held
// as roughly its own text rather than as one Event per character. First in, first out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "event.hpp"

namespace tui {

class EventLog {
 public:
  void push(const Event& event);
  bool empty() const { return pos_ == bytes_.size(); }
  // The oldest event; not empty().
  Event pop();
  void clear();
  // The bytes it holds now, for tests of its cost.
  std::size_t size_bytes() const { return bytes_.size() - pos_; }

 private:
  void put_varint(std::uint32_t v);
  std::uint32_t get_varint();
  std::uint8_t get_byte() { return static_cast<std::uint8_t>(bytes_[pos_++]); }
  void set_key_flags(std::uint8_t flags);

  std::string bytes_;
  std::size_t pos_ = 0;
  // The modifier and paste bits of the last key record written and read: a run of keys
  // with the same bits (a paste) stores them once.
  std::uint8_t push_flags_ = 0, pop_flags_ = 0;
};

}  // namespace tui
