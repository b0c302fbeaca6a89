/*
 * Tests ContentDecoder against bodies encoded in the test itself with zlib, brotli and zstd. Each
 * body is fed whole, in steps of 1000 bytes and in steps of 1 byte. Bodies are also cut short at
 * many points, followed by junk, replaced by junk, and grown past a size limit. The helpers make
 * each encoding of one shared text, WholeStreams pairs codings with their bodies, and
 * DecodeInSteps feeds a decoder piece by piece under a 16 MiB limit.
 */
#include "platform/content_coding.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace pagepack {
namespace {

using Result = ContentDecoder::Result;
using std::string_literals::operator""s;

// `text` deflated with `window_bits` as deflateInit2 reads them: 15 for a
// zlib header, -15 for none, 31 for a gzip header.
std::string Deflated(const std::string& text, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound plus a margin, so that one Z_FINISH call writes the whole stream.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Brotli(const std::string& text) {
  // `size` holds the buffer's capacity going in and the compressed size coming out.
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
      text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
      reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string Zstd(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const size_t size =
      ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

std::string Gzip(const std::string& text) { return Deflated(text, 31); }

// What `decoder` makes of `coded` handed over `step` bytes at a time.
Result DecodeInSteps(ContentDecoder& decoder, const std::string& coded,
                     size_t step, std::string& out) {
  for (size_t at = 0; at < coded.size(); at += step) {
    const Result result =
        decoder.Decode(std::string_view(coded).substr(at, step), out, 1 << 24);
    if (result != Result::kOk) return result;
  }
  return Result::kOk;
}

const std::string& Text() {
  static const std::string text = [] {
    std::string t;
    // 2000 lines of about 10 bytes each, some 20 KB: more than one 16 KiB output block, so the
    // stages' block loops run more than once.
    for (int i = 0; i < 2000; ++i) t += "line " + std::to_string(i * 7) + "\n";
    return t;
  }();
  return text;
}

struct Case {
  const char* name;
  const char* codings;
  std::string coded;
};

std::vector<Case> WholeStreams() {
  const std::string& text = Text();
  return {
      {"gzip", "gzip", Gzip(text)},
      {"x-gzip, upper case", "X-GZIP", Gzip(text)},
      {"gzip holding a zlib stream", "gzip", Deflated(text, 15)},
      {"deflate with its zlib header", "deflate", Deflated(text, 15)},
      {"deflate without it", "deflate", Deflated(text, -15)},
      {"br", "br", Brotli(text)},
      {"zstd", "zstd", Zstd(text)},
      {"zstd in two frames", "zstd",
       Zstd(text.substr(0, 5000)) + Zstd(text.substr(5000))},
      {"gzip, then br", "gzip, br", Brotli(Gzip(text))},
      {"identity and spaces around", " identity ,\tgzip ", Gzip(text)},
      {"gzip twice", "gzip,gzip", Gzip(Gzip(text))},
  };
}

TEST(ContentDecoder, WholeStreamsDecodeInAnyPieces) {
  for (const Case& c : WholeStreams()) {
    // Whole, in steps of 1000, and byte by byte, which splits every header and block boundary.
    for (size_t step : {c.coded.size(), size_t{1000}, size_t{1}}) {
      auto decoder = ContentDecoder::For(c.codings);
      ASSERT_NE(decoder, nullptr) << c.name;
      std::string out;
      EXPECT_EQ(DecodeInSteps(*decoder, c.coded, step, out), Result::kOk)
          << c.name << " in steps of " << step;
      EXPECT_EQ(out, Text()) << c.name << " in steps of " << step;
      EXPECT_TRUE(decoder->Finished()) << c.name << " in steps of " << step;
    }
  }
}

// However a stream is cut short, it never reads as whole.
TEST(ContentDecoder, CutStreamsNeverFinish) {
  for (const Case& c : WholeStreams()) {
    // Each cut moves on by 1 plus a third of the last one: 0, 1, 2, 3, 5, 7, 10, 14 and so on.
    // Every short cut is tried, along with a spread of long ones.
    for (size_t cut = 0; cut < c.coded.size(); cut += 1 + cut / 3) {
      auto decoder = ContentDecoder::For(c.codings);
      ASSERT_NE(decoder, nullptr) << c.name;
      std::string out;
      const Result result =
          DecodeInSteps(*decoder, c.coded.substr(0, cut), 512, out);
      // A cut body may be rejected or may decode as far as it goes, but it must not report
      // Finished.
      EXPECT_TRUE(result != Result::kOk || !decoder->Finished())
          << c.name << " cut at " << cut << " of " << c.coded.size();
    }
  }
}

TEST(ContentDecoder, BytesAfterTheEndAreIgnored) {
  auto decoder = ContentDecoder::For("gzip");
  std::string out;
  // The gzip stream ends within the first pieces, and the later pieces are dropped without error.
  EXPECT_EQ(DecodeInSteps(*decoder, Gzip("abc") + "trailing junk", 4, out),
            Result::kOk);
  EXPECT_EQ(out, "abc");
  EXPECT_TRUE(decoder->Finished());
}

TEST(ContentDecoder, WhatDoesNotDecode) {
  const Case cases[] = {
      {"gzip", "gzip", "\x1f\x8b\x08\x00this is not deflate data"s},
      {"deflate", "deflate", "this is not deflate data"},
      {"br", "br", "this is not brotli data at all"},
      {"zstd", "zstd", "this is not zstd data"},
      {"zstd, then junk", "zstd", Zstd("abc") + "junk"},
  };
  for (const Case& c : cases) {
    auto decoder = ContentDecoder::For(c.codings);
    ASSERT_NE(decoder, nullptr) << c.name;
    std::string out;
    EXPECT_EQ(DecodeInSteps(*decoder, c.coded, 7, out), Result::kUndecodable)
        << c.name;
  }
}

TEST(ContentDecoder, StopsAtItsLimit) {
  // A megabyte of zeros compresses small but decodes far past the 1000-byte limit.
  const std::string zeros(1 << 20, '\0');
  for (const Case& c :
       {Case{"gzip", "gzip", Gzip(zeros)}, Case{"br", "br", Brotli(zeros)},
        Case{"zstd", "zstd", Zstd(zeros)}}) {
    auto decoder = ContentDecoder::For(c.codings);
    std::string out;
    EXPECT_EQ(decoder->Decode(c.coded, out, 1000), Result::kTooLarge) << c.name;
    // Decoding stops before the limit is crossed; at most 1000 bytes are kept.
    EXPECT_LE(out.size(), 1000u) << c.name;
  }
}

TEST(ContentDecoder, NoneForIdentityOrACodingNotKnown) {
  for (const char* codings :
       {"", "identity", " , ", "x-unknown", "gzip, x-unknown", "compress"}) {
    EXPECT_EQ(ContentDecoder::For(codings), nullptr) << codings;
  }
  // The expected string assumes a build with both brotli and zstd.
  EXPECT_STREQ(AcceptedCodings(), "deflate, gzip, br, zstd");
}

}  // namespace
}  // namespace pagepack
