// What the client's message pane shows, read off a 120x40 pane.
#pragma once

#include <string>

#include "support/tmux_pane.hpp"

namespace e2e {

// The message pane's text as one line: the inner part of its rows (36 to 38 at 120x40)
// joined, so a message wrapped at the pane's width reads whole again.
inline std::string message_pane(const tmux::Pane& s) {
  const auto lines = s.lines();
  const std::string bar = "│";
  std::string text;
  for (std::size_t y = 36; y < 39 && y < lines.size(); ++y) {
    std::string line = lines[y];
    if (line.rfind(bar, 0) == 0) line.erase(0, bar.size());
    if (line.size() >= bar.size() && line.compare(line.size() - bar.size(), bar.size(), bar) == 0)
      line.erase(line.size() - bar.size());
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line;
  }
  return text;
}

}  // namespace e2e
