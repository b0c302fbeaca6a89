#include "platform/io_ring.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace pagepack {
namespace {

class IoRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ring_ = IoRing::Create();
    if (ring_ == nullptr) GTEST_SKIP() << "the kernel offers no ring here";
    char pattern[] = "/tmp/pagepack-ring-XXXXXX";
    fd_ = mkstemp(pattern);
    ASSERT_GE(fd_, 0);
    path_ = pattern;
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }

  std::string Contents() {
    std::string contents(static_cast<size_t>(lseek(fd_, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(fd_, contents.data(), contents.size(), 0),
              static_cast<ssize_t>(contents.size()));
    return contents;
  }

  std::unique_ptr<IoRing> ring_;
  int fd_ = -1;
  std::string path_;
};

// Writes go in in any order and land at their offsets; each request tells
// how much it wrote.
TEST_F(IoRingTest, WritesLandAtTheirOffsets) {
  const std::string first(5000, 'a');
  const std::string second(3 << 20, 'b');
  const std::string third = "tail";
  IoRing::Request requests[3];
  ASSERT_TRUE(ring_->Write(fd_, third.data(), third.size(),
                           first.size() + second.size(), &requests[2]));
  ASSERT_TRUE(ring_->Write(fd_, second.data(), second.size(), first.size(),
                           &requests[1]));
  ASSERT_TRUE(ring_->Write(fd_, first.data(), first.size(), 0, &requests[0]));
  for (IoRing::Request& request : requests) ring_->Wait(&request);
  EXPECT_EQ(requests[0].result, static_cast<int64_t>(first.size()));
  EXPECT_EQ(requests[1].result, static_cast<int64_t>(second.size()));
  EXPECT_EQ(requests[2].result, static_cast<int64_t>(third.size()));
  EXPECT_TRUE(Contents() == first + second + third);
  // Asking the disk to take it is only a request, with nothing to wait for.
  EXPECT_TRUE(ring_->StartWriteback(fd_, 0, first.size() + second.size()));
}

// More writes than the ring has room for: the ring waits for some before it
// takes more, and none is lost.
TEST_F(IoRingTest, ManyWritesAreAllTakenIn) {
  constexpr size_t kWrites = 300;
  std::vector<IoRing::Request> requests(kWrites);
  std::vector<std::string> pieces;
  for (size_t i = 0; i < kWrites; ++i) {
    pieces.push_back(std::string(100, static_cast<char>('a' + i % 26)));
  }
  for (size_t i = 0; i < kWrites; ++i) {
    ASSERT_TRUE(ring_->Write(fd_, pieces[i].data(), pieces[i].size(), 100 * i,
                             &requests[i]))
        << i;
  }
  std::string want;
  for (size_t i = 0; i < kWrites; ++i) {
    ring_->Wait(&requests[i]);
    EXPECT_EQ(requests[i].result, 100) << i;
    want += pieces[i];
  }
  EXPECT_TRUE(Contents() == want);
}

TEST_F(IoRingTest, AFailedWriteGivesItsErrno) {
  const int read_only = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  IoRing::Request request;
  ASSERT_TRUE(ring_->Write(read_only, "x", 1, 0, &request));
  ring_->Wait(&request);
  EXPECT_EQ(request.result, -EBADF);
  close(read_only);
  EXPECT_TRUE(Contents().empty());
}

TEST_F(IoRingTest, TooLargeAWriteIsNotTaken) {
  IoRing::Request request;
  static const char kByte = 'x';
  EXPECT_FALSE(ring_->Write(fd_, &kByte, IoRing::kMaxWrite + 1, 0, &request));
  EXPECT_TRUE(request.done);
}

// Prefaulted pages become resident, writable, and keep what they hold:
// written pages their bytes, untouched ones zeros.
TEST_F(IoRingTest, PrefaultKeepsTheContents) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = 2048;
  const size_t size = pages * page;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* bytes = static_cast<unsigned char*>(map);
  for (size_t i = 0; i < pages; i += 7)
    std::memset(bytes + i * page, 1 + i % 200, page);

  EXPECT_FALSE(ring_->Prefault(bytes + 1, page - 1)) << "no whole page";
  if (!ring_->Prefault(bytes + 1, size - 1)) {
    munmap(map, size);
    GTEST_SKIP() << "the kernel cannot prefault";
  }
  // Resident within a bounded wait: everything but the first page, which
  // the range only began inside of.
  std::vector<unsigned char> resident(pages);
  size_t count = 0;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    ASSERT_EQ(mincore(map, size, resident.data()), 0);
    count = 0;
    for (size_t i = 1; i < pages; ++i) count += resident[i] & 1;
    if (count == pages - 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(count, pages - 1);
  for (size_t i = 0; i < pages; ++i) {
    const unsigned char want = i % 7 == 0 ? 1 + i % 200 : 0;
    ASSERT_EQ(bytes[i * page], want) << "page " << i;
    ASSERT_EQ(bytes[i * page + page - 1], want) << "page " << i;
  }
  munmap(map, size);
}

}  // namespace
}  // namespace pagepack
