// A network link with a fixed delay between two network namespaces, for the
// round-trip benchmark (round_trip.sh): the kernel here has no queueing
// discipline that delays.
//
// Usage: delay_link NAMESPACE_A NAMESPACE_B DEVICE ONE_WAY_MICROSECONDS
//
// Creates a TUN device named DEVICE in each of the two named namespaces (as
// `ip netns add` makes them, under /run/netns), then carries every packet read
// from one device to the other once ONE_WAY_MICROSECONDS have passed since it
// was read, in the order read. The devices exist while the program runs; the
// caller gives them their addresses and brings them up (`ip addr add A peer B
// dev DEVICE`, `ip link set DEVICE up`) after the program has printed "ready"
// on standard output.
//
// Each direction holds at most kSlots packets in flight (8 MB); a packet that
// finds its direction full is dropped, as a router's full queue drops it, and
// counted. SIGTERM or SIGINT, or the death of the parent process, ends the
// program: the devices go with it. The counts of packets carried and dropped go
// to standard error at the end.

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr size_t kSlots = 4096;      // packets in flight per direction
constexpr size_t kSlotBytes = 2048;  // room for one packet of an MTU of 1500
constexpr int kBurst =
    64;  // packets read from one device before turning to the rest
constexpr int64_t kMaxDelayUs = 10'000'000;

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "delay_link: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(1);
}

// Opens a TUN device named `name` in the network namespace `ns`; the calling
// process is left in that namespace.
int OpenTun(const std::string& ns, const std::string& name) {
  const std::string path = "/run/netns/" + ns;
  const int ns_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (ns_fd < 0) Fail("open " + path);
  if (setns(ns_fd, CLONE_NEWNET) != 0) Fail("setns " + path);
  close(ns_fd);
  // The device belongs to the namespace the opener is in when it opens the
  // file.
  const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("open /dev/net/tun");
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name.c_str());
  if (ioctl(fd, TUNSETIFF, &request) != 0)
    Fail("TUNSETIFF " + name + " in " + ns);
  return fd;
}

// The packets of one direction, oldest first, each with the time it is due.
class Direction {
 public:
  Direction(int from, int to, int64_t delay_ns)
      : from_(from),
        to_(to),
        delay_ns_(delay_ns),
        bytes_(
            std::make_unique_for_overwrite<std::byte[]>(kSlots * kSlotBytes)),
        entries_(std::make_unique<Entry[]>(kSlots)) {}

  bool empty() const { return count_ == 0; }
  int64_t next_due() const { return entries_[head_].due; }

  // Reads what the device has, up to kBurst packets.
  void Read() {
    for (int i = 0; i < kBurst; ++i) {
      std::byte* slot =
          count_ < kSlots ? Slot((head_ + count_) % kSlots) : scratch_;
      const ssize_t n = read(from_, slot, kSlotBytes);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        Fail("read");
      }
      if (count_ == kSlots || n == 0) {
        ++dropped_;
        continue;
      }
      entries_[(head_ + count_) % kSlots] = {NowNs() + delay_ns_,
                                             static_cast<uint32_t>(n)};
      ++count_;
      if (count_ > most_held_) most_held_ = count_;
    }
  }

  // Writes every packet that is due by `now`.
  void Deliver(int64_t now) {
    while (count_ > 0 && entries_[head_].due <= now) {
      const Entry& entry = entries_[head_];
      // A device that is down refuses the write: the packet is lost, as on a
      // cable.
      if (write(to_, Slot(head_), entry.length) ==
          static_cast<ssize_t>(entry.length)) {
        ++carried_;
        carried_bytes_ += entry.length;
      } else {
        ++dropped_;
      }
      head_ = (head_ + 1) % kSlots;
      --count_;
    }
  }

  void Report(const char* name) const {
    std::fprintf(stderr,
                 "delay_link: %s: %llu packets (%.1f MB) carried, %llu "
                 "dropped, at most %zu of %zu "
                 "held\n",
                 name, static_cast<unsigned long long>(carried_),
                 carried_bytes_ / 1048576.0,
                 static_cast<unsigned long long>(dropped_), most_held_, kSlots);
  }

 private:
  struct Entry {
    int64_t due;
    uint32_t length;
  };

  std::byte* Slot(size_t index) { return bytes_.get() + index * kSlotBytes; }

  int from_;
  int to_;
  int64_t delay_ns_;
  std::unique_ptr<std::byte[]> bytes_;
  std::unique_ptr<Entry[]> entries_;
  std::byte scratch_[kSlotBytes];
  size_t head_ = 0;
  size_t count_ = 0;
  uint64_t carried_ = 0;
  uint64_t carried_bytes_ = 0;
  uint64_t dropped_ = 0;
  size_t most_held_ = 0;
};

bool ParseMicroseconds(std::string_view text, int64_t& out) {
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size() && out >= 0 &&
         out <= kMaxDelayUs;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t delay_us = 0;
  if (argc != 5 || std::strlen(argv[3]) == 0 ||
      std::strlen(argv[3]) >= IFNAMSIZ ||
      !ParseMicroseconds(argv[4], delay_us)) {
    std::fprintf(stderr,
                 "Usage: %s NAMESPACE_A NAMESPACE_B DEVICE "
                 "ONE_WAY_MICROSECONDS (at most %lld)\n",
                 argv[0], static_cast<long long>(kMaxDelayUs));
    return 2;
  }

  // The signals that end the program arrive through a descriptor polled with
  // the devices. A caller that ignores SIGINT (as a shell does for the jobs it
  // starts in the background) would pass that on, and an ignored signal never
  // reaches the descriptor.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  if (sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) Fail("sigprocmask");
  const int signal_fd = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signal_fd < 0) Fail("signalfd");
  // A caller killed outright takes the link with it.
  const pid_t parent = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) Fail("prctl");
  if (getppid() != parent) return 0;
  // Wake up within a microsecond of when a packet is due.
  prctl(PR_SET_TIMERSLACK, 1000UL);

  const int a = OpenTun(argv[1], argv[3]);
  const int b = OpenTun(argv[2], argv[3]);
  const int64_t delay_ns = delay_us * 1000;
  Direction a_to_b(a, b, delay_ns);
  Direction b_to_a(b, a, delay_ns);
  Direction* const directions[] = {&a_to_b, &b_to_a};

  std::printf("ready\n");
  std::fflush(stdout);

  pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {signal_fd, POLLIN, 0}};
  for (;;) {
    const int64_t now = NowNs();
    int64_t next = -1;
    for (Direction* direction : directions) {
      direction->Deliver(now);
      if (!direction->empty() && (next < 0 || direction->next_due() < next)) {
        next = direction->next_due();
      }
    }
    timespec timeout;
    if (next >= 0) {
      const int64_t wait = next > now ? next - now : 0;
      timeout = {static_cast<time_t>(wait / 1'000'000'000),
                 static_cast<long>(wait % 1'000'000'000)};
    }
    const int ready = ppoll(fds, 3, next >= 0 ? &timeout : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Fail("ppoll");
    }
    if (fds[2].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        errno = EIO;
        Fail("device");
      }
      if (fds[i].revents & POLLIN) directions[i]->Read();
    }
  }

  a_to_b.Report("A to B");
  b_to_a.Report("B to A");
  close(a);
  close(b);
  return 0;
}
