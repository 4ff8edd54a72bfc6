#include "net/stall_watch.hpp"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace net {

std::optional<LinkSample> sample_link(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  LinkSample sample;
  // The kernel counts probes and retransmissions since the peer's last answer.
  sample.unanswered = info.tcpi_probes > 0 || info.tcpi_retransmits > 0;
  sample.since_ack = std::chrono::milliseconds(info.tcpi_last_ack_recv);
  if (::ioctl(fd, FIONREAD, &sample.unread) != 0) sample.unread = 0;
  if (::ioctl(fd, SIOCOUTQNSD, &sample.unsent) != 0) sample.unsent = 0;
  return sample;
}

void set_user_timeout(int fd, std::chrono::milliseconds timeout) {
  const auto ms = static_cast<unsigned int>(timeout.count());
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

StallTimes stall_times(std::chrono::milliseconds user_timeout) {
  using std::chrono::milliseconds;
  return {std::clamp(user_timeout / 4, milliseconds(100), milliseconds(2'000)),
          std::clamp(user_timeout / 10, milliseconds(200), milliseconds(3'000))};
}

StallJudge::Verdict StallJudge::judge(const Check& check) {
  const auto& link = check.link;
  // The spell counts from its first check: an older silence may be a closed window whose
  // probes were answered (the answers do not move the last acknowledgement).
  if (!last_ || !link.unanswered) {
    answered_at_ = check.at;
  } else {
    answered_at_ = std::max(answered_at_, check.at - link.since_ack);
  }
  Verdict verdict = Verdict::none;
  if (last_ && last_->link.unanswered && link.unanswered &&
      check.at - answered_at_ >= user_timeout_) {
    verdict = Verdict::peer_gone;
  } else if (last_ && last_->on_time && check.on_time && last_->read_behind_write &&
             check.read_behind_write && last_->link.unread > 0 && link.unread > 0 &&
             last_->reads == check.reads) {
    verdict = Verdict::read_held;
  }
  last_ = check;
  return verdict;
}

}  // namespace net
