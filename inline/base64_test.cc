// AppendBase64 against the plain encoding, at every length and with every
// byte value in every place of the wide path's steps.
#include "inline/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testing/plain_base64.h"

namespace pagepack {
namespace {

// The input is copied into a buffer of exactly its size, so that
// AddressSanitizer reports a read past its end.
std::string Base64(std::string_view bytes) {
  const std::vector<char> exact(bytes.begin(), bytes.end());
  std::string out = "prefix:";
  AppendBase64(out, std::string_view(exact.data(), exact.size()));
  EXPECT_EQ(out.substr(0, 7), "prefix:");
  return out.substr(7);
}

std::string RandomBytes(std::mt19937& random, size_t size) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(random));
  return bytes;
}

TEST(AppendBase64, StandardVectors) {
  // RFC 4648, section 10.
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64(c.in), c.want) << c.in;
  EXPECT_EQ(Base64(std::string("\xff\xfe\xfd\x00\x3e\x3f", 6)), "//79AD4/");
}

// Every length up to a few of the wide path's 24-byte steps, so that each
// step count meets each tail the byte-wise code finishes.
TEST(AppendBase64, MatchesReferenceAtEveryLength) {
  std::mt19937 random(20240611);
  for (size_t size = 0; size <= 300; ++size) {
    const std::string bytes = RandomBytes(random, size);
    ASSERT_EQ(Base64(bytes), PlainBase64(bytes)) << "size " << size;
  }
  // The place of the first difference, not a megabyte of text.
  const std::string large = RandomBytes(random, (size_t{1} << 20) + 7);
  const std::string got = Base64(large);
  const std::string want = PlainBase64(large);
  ASSERT_EQ(got.size(), want.size());
  const auto first_difference = static_cast<size_t>(
      std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
  EXPECT_EQ(first_difference, got.size());
}

// Each byte value at each place in a 24-byte step, hence in each place of
// its three-byte group and in both halves of the step.
TEST(AppendBase64, EveryByteValueAtEveryPlace) {
  for (size_t shift = 0; shift < 24; ++shift) {
    std::string bytes(shift, '\x5a');
    for (int value = 0; value < 256; ++value) {
      bytes += static_cast<char>(value);
    }
    ASSERT_EQ(Base64(bytes), PlainBase64(bytes)) << "shift " << shift;
  }
}

}  // namespace
}  // namespace pagepack
