// Watching the peer ourselves while our writes wait on it.
//
// The kernel's user timeout (TCP_USER_TIMEOUT) also ends a connection whose peer keeps its
// receive window closed for that long, although the peer answers every window probe: a live
// server that merely stops reading would be cut off. So while a write of ours is stuck the
// connection switches the user timeout off and judges the peer from the kernel's counters
// instead: a window probe or a retransmission that goes unanswered, for the user timeout, is a
// dead peer. (The time of the last acknowledgement alone cannot tell: probe answers do not
// move it, and the probes themselves back off to minutes apart.)
//
// A stuck write also holds up Beast's read when the read must answer a ping, or fail the
// connection for a frame it rejects, behind our write: bytes then lie unread while the read
// takes none of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace net {

using StallClock = std::chrono::steady_clock;

// What the kernel says about a connection at one moment.
struct LinkSample {
  bool unanswered = false;                // a window probe or a retransmission awaits the peer
  std::chrono::milliseconds since_ack{};  // since the peer last acknowledged anything new
  int unread = 0;                         // bytes received that nobody has read yet
  int unsent = 0;                         // bytes of ours the kernel holds and has not sent
};

// Nothing when the socket cannot say (closed, or not TCP).
std::optional<LinkSample> sample_link(int fd);
// Sets TCP_USER_TIMEOUT; zero switches it off.
void set_user_timeout(int fd, std::chrono::milliseconds timeout);

// How long a write may wait before the watch takes over, and how often it looks then.
struct StallTimes {
  std::chrono::milliseconds stuck_after;
  std::chrono::milliseconds check_every;
};
// Both well inside the user timeout, so that the watch takes over before the kernel would
// give up on a closed window, and a dead peer is noticed soon after the user timeout.
StallTimes stall_times(std::chrono::milliseconds user_timeout);

// Judges successive checks of one stuck spell.
class StallJudge {
 public:
  enum class Verdict { none, peer_gone, read_held };
  struct Check {
    StallClock::time_point at;
    LinkSample link;
    std::uint64_t reads = 0;         // reads completed on the socket so far
    bool read_behind_write = false;  // a read is under way while our write is stuck
    bool on_time = true;             // the loop ran this check when it was due
  };

  explicit StallJudge(std::chrono::milliseconds user_timeout) : user_timeout_(user_timeout) {}
  // A new spell: earlier checks no longer count.
  void restart() { last_.reset(); }
  // peer_gone: something sent has waited for the peer's answer, at this check and the one
  // before, and nothing was answered for the user timeout. read_held: at this check and the
  // one before (both on time) bytes lay unread while a read waited behind our write, and the
  // read took none in between.
  Verdict judge(const Check& check);

 private:
  std::chrono::milliseconds user_timeout_;
  std::optional<Check> last_;
  StallClock::time_point answered_at_;  // the last moment the peer was known to answer
};

}  // namespace net
