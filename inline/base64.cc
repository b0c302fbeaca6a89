#include "inline/base64.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cstdint>

namespace pagepack {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for each 12 bits of input: half the table look-ups
// of the plain six-bit loop.
constexpr std::array<char, 2 * 4096> MakePairTable() {
  std::array<char, 2 * 4096> table{};
  for (int i = 0; i < 4096; ++i) {
    table[2 * i] = kAlphabet[i >> 6];
    table[2 * i + 1] = kAlphabet[i & 63];
  }
  return table;
}
constexpr std::array<char, 2 * 4096> kPairs = MakePairTable();

#if defined(__x86_64__)
// Encodes 24 bytes into 32 characters a step, as long as 28 bytes are left:
// each 16-byte half of a step loads 16 bytes and uses 12. Returns how many
// bytes it encoded, a multiple of 24, so the rest starts on a whole group.
__attribute__((target("avx2"))) size_t EncodeBase64Wide(
    const unsigned char* src, size_t size, char* dst) {
  // Within each 128-bit lane, the three bytes b0 b1 b2 of group k go to
  // 4k..4k+3 as b1 b0 b2 b1: the low 16 bits of the 32-bit lane hold b0:b1,
  // the high 16 bits b1:b2, each field within one 16-bit half.
  const __m256i spread = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  // The first and third fields, moved down to bits 0..5 of their 16-bit
  // halves by taking the high half of a product; the second and fourth
  // moved up to bits 8..13 by taking the low half.
  const __m256i first_third = _mm256_set1_epi32(0x0fc0fc00);
  const __m256i first_third_shift = _mm256_set1_epi32(0x04000040);
  const __m256i second_fourth = _mm256_set1_epi32(0x003f03f0);
  const __m256i second_fourth_shift = _mm256_set1_epi32(0x01000010);
  // What to add to a six-bit value to get its character, by range: 0 for
  // 0..25, 1 for 26..51, 2..11 for the digits, 12 for 62, 13 for 63.
  constexpr char kUpper = 'A';
  constexpr char kLower = 'a' - 26;
  constexpr char kDigit = '0' - 52;
  const __m256i offsets = _mm256_broadcastsi128_si256(_mm_setr_epi8(
      kUpper, kLower, kDigit, kDigit, kDigit, kDigit, kDigit, kDigit, kDigit,
      kDigit, kDigit, kDigit, '+' - 62, '/' - 63, 0, 0));
  const __m256i above_51 = _mm256_set1_epi8(51);
  const __m256i above_25 = _mm256_set1_epi8(25);
  size_t done = 0;
  for (; size - done >= 28; done += 24, dst += 32) {
    const __m128i low =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + done));
    const __m128i high =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + done + 12));
    const __m256i in = _mm256_shuffle_epi8(
        _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
    const __m256i fields =
        _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(in, first_third),
                                           first_third_shift),
                        _mm256_mullo_epi16(_mm256_and_si256(in, second_fourth),
                                           second_fourth_shift));
    // 52..63 count up from 1, then everything above 25 one more; the
    // compare gives -1 there, hence the subtraction.
    const __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(fields, above_51),
                                          _mm256_cmpgt_epi8(fields, above_25));
    const __m256i chars =
        _mm256_add_epi8(fields, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), chars);
  }
  return done;
}
#endif

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
  const size_t whole = bytes.size() / 3;
  const size_t rest = bytes.size() % 3;
  const size_t start = out.size();
  const size_t size = start + 4 * (whole + (rest != 0));
  // Every new byte is written below: no need to clear them first.
  out.resize_and_overwrite(size, [&](char* data, size_t) {
    char* dst = data + start;
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
      const size_t done = EncodeBase64Wide(src, bytes.size(), dst);
      i = done / 3;
      src += done;
      dst += done / 3 * 4;
    }
#endif
    for (; i < whole; ++i, src += 3, dst += 4) {
      const uint32_t v =
          (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
      const char* hi = &kPairs[2 * (v >> 12)];
      const char* lo = &kPairs[2 * (v & 0xfff)];
      dst[0] = hi[0];
      dst[1] = hi[1];
      dst[2] = lo[0];
      dst[3] = lo[1];
    }
    if (rest == 1) {
      dst[0] = kAlphabet[src[0] >> 2];
      dst[1] = kAlphabet[(src[0] & 3) << 4];
      dst[2] = '=';
      dst[3] = '=';
    } else if (rest == 2) {
      dst[0] = kAlphabet[src[0] >> 2];
      dst[1] = kAlphabet[((src[0] & 3) << 4) | (src[1] >> 4)];
      dst[2] = kAlphabet[(src[1] & 15) << 2];
      dst[3] = '=';
    }
    return size;
  });
}

}  // namespace pagepack
