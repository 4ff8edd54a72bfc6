// Peak heap of reading one message at the client's 1 MiB cap whose bulk is a single long
// list: the worst cases for the records' memory. Prints the peak during the read and what
// the records keep afterwards, for each shape.
#include <cstdio>
#include <string>
#include <string_view>

#include "support/heap_count.hpp"
#include "vesk_lib/session.hpp"

namespace {

constexpr std::size_t kCap = 1 << 20;

// head + items separated by commas + tail, as many items as fit under the cap.
std::string message(const std::string& head, const std::string& item, const std::string& tail) {
  std::string out = head;
  const std::size_t room = kCap - head.size() - tail.size();
  while (out.size() - head.size() + item.size() + 1 <= room) {
    if (out.size() > head.size()) out += ',';
    out += item;
  }
  return out + tail;
}

struct Shape {
  const char* name;
  std::string head;
  std::string item;
  std::string tail;
};

}  // namespace

int main() {
  const std::string kState = R"({"result":"played","game_result":{"result_type":"s","state_result":)";
  const Shape shapes[] = {
      {"hand of {}", kState + R"({"player":{"hand":[)", "{}", "]}}}}"},
      {"hand of null", kState + R"({"player":{"hand":[)", "null", "]}}}}"},
      {"deck of {}", R"({"result":"played","game_result":{"action_result":{"cards":[)", "{}", "]}}}"},
      {"effects of {}", kState + R"({"player":{"hand":[{"effects":[)", "{}", "]}]}}}}"},
      {"debug list of {}", R"({"result":"played","game_result":{"debug_result":[)", "{}", "]}}"},
      {"unknown key, list of {}", R"({"result":"played","x":[)", "{}", "]}"},
      // Refused, but read to the end: the items of the wrong type must cost nothing.
      {"hand of 1 (refused)", kState + R"({"player":{"hand":[)", "1", "]}}}}"},
      {"hand of [] (refused)", kState + R"({"player":{"hand":[)", "[]", "]}}}}"},
      {"debug list of 1", R"({"result":"played","game_result":{"debug_result":[)", "1", "]}}"},
  };
  std::printf("%-26s %8s %10s %10s\n", "message (1 MiB)", "items", "peak MiB", "kept MiB");
  for (const auto& s : shapes) {
    const std::string bytes = message(s.head, s.item, s.tail);
    const std::size_t items = (bytes.size() - s.head.size() - s.tail.size() + 1) / (s.item.size() + 1);
    // A first read warms the thread's parser, which lives on between messages.
    (void)vesk::read_session_command_result(R"({"result":"x"})");
    const std::size_t before = heap::live();
    heap::reset_peak();
    auto result = vesk::read_session_command_result(bytes);
    if (!result && std::string_view(s.name).find("refused") == std::string_view::npos) {
      std::printf("%s: %s\n", s.name, result.error().c_str());
      return 1;
    }
    const double mib = 1024.0 * 1024.0;
    std::printf("%-26s %8zu %10.1f %10.1f\n", s.name, items, (heap::peak() - before) / mib,
                (heap::live() - before) / mib);
  }
  return 0;
}
