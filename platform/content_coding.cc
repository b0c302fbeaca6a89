/*
 * Decodes a response body through a chain of stages, one per content coding, each driving zlib,
 * brotli or zstd behind the Stage interface. For turns the coding list into stages and reverses
 * them, so the last coding applied is undone first. Decode passes each piece of the body through
 * the stages in turn: each stage's output becomes the next one's input, and only the last stage
 * appends to the caller's string. Each stage keeps its library's stream state between calls, so
 * pieces must come in order. Finished asks every stage whether its stream has ended.
 */
#include "platform/content_coding.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "platform/ascii.h"

#ifdef PAGEPACK_HAVE_BROTLI
#include <brotli/decode.h>
#endif
#ifdef PAGEPACK_HAVE_ZSTD
#include <zstd.h>
#endif

namespace pagepack {

using Result = ContentDecoder::Result;

class ContentDecoder::Stage {
 public:
  virtual ~Stage() = default;
  // Appends what `in` decodes to `out`, at most `max_out` bytes in all.
  virtual Result Decode(std::string_view in, std::string& out,
                        size_t max_out) = 0;
  virtual bool Finished() const = 0;
};

namespace {

// Output is made a block at a time.
constexpr size_t kBlock = 16 << 10;

// Appends `size` bytes at `data` to `out` unless that grows it past
// `max_out`.
bool AppendWithin(std::string& out, const void* data, size_t size,
                  size_t max_out) {
  // Testing `size` first keeps `max_out - size` from wrapping. Example: max_out 1000, out 900,
  // size 200: 900 > 800, so nothing is appended and the caller reports kTooLarge.
  if (size > max_out || out.size() > max_out - size) return false;
  out.append(static_cast<const char*>(data), size);
  return true;
}

// gzip, x-gzip and deflate.
class ZlibStage : public ContentDecoder::Stage {
 public:
  // `gzip`: a gzip header, or a zlib one, as zlib tells them apart;
  // otherwise a zlib header, and a raw deflate stream where the first bytes
  // do not read as one, as servers send deflate either way.
  explicit ZlibStage(bool gzip) : retry_raw_(!gzip) {
    // MAX_WBITS + 32 makes zlib detect a gzip or a zlib header by itself; plain MAX_WBITS expects
    // a zlib header.
    ok_ = inflateInit2(&z_, gzip ? MAX_WBITS + 32 : MAX_WBITS) == Z_OK;
  }
  ~ZlibStage() override {
    if (ok_) inflateEnd(&z_);
  }

  Result Decode(std::string_view in, std::string& out,
                size_t max_out) override {
    if (!ok_) return Result::kUndecodable;
    if (ended_) return Result::kOk;  // bytes after the end are ignored
    // Until output comes, the input is kept for a raw deflate retry.
    if (retry_raw_) seen_.append(in);
    return Run(in, out, max_out);
  }

  bool Finished() const override { return ended_; }

 private:
  Result Run(std::string_view in, std::string& out, size_t max_out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    unsigned char block[kBlock];
    while (true) {
      z_.next_out = block;
      z_.avail_out = sizeof block;
      const int code = inflate(&z_, Z_NO_FLUSH);
      const size_t made = sizeof block - z_.avail_out;
      // A data error before any output, in deflate mode, means the body is taken for raw deflate.
      // The stream is reset with negative window bits (no header), and every byte seen so far is
      // replayed. `retry_raw_` is cleared first, so the replay cannot retry again.
      if (code == Z_DATA_ERROR && retry_raw_ && z_.total_out == 0) {
        retry_raw_ = false;
        inflateEnd(&z_);
        z_ = z_stream{};
        ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
        if (!ok_) return Result::kUndecodable;
        // The kept bytes are moved into a local because Run points next_in at them, and `seen_` is
        // no longer needed.
        const std::string again = std::move(seen_);
        seen_.clear();
        return Run(again, out, max_out);
      }
      if (!AppendWithin(out, block, made, max_out)) return Result::kTooLarge;
      // Once output has come, the header was right, so the kept input is released and no retry can
      // happen.
      if (z_.total_out > 0 && retry_raw_) {
        retry_raw_ = false;
        seen_ = std::string();
      }
      if (code == Z_STREAM_END) {
        ended_ = true;
        return Result::kOk;
      }
      // Z_BUF_ERROR means inflate could make no progress: the input is used up, but the stream has
      // not ended.
      if (code == Z_BUF_ERROR) return Result::kOk;  // all input taken
      if (code != Z_OK) return Result::kUndecodable;
      // A block left unfilled with all input taken means inflate has nothing more to give now; a
      // full block loops for more output.
      if (z_.avail_in == 0 && z_.avail_out != 0) return Result::kOk;
    }
  }

  z_stream z_{};
  bool ok_ = false;
  // Set only in deflate mode, and cleared after the first output or after one retry.
  bool retry_raw_;
  bool ended_ = false;
  std::string seen_;
};

#ifdef PAGEPACK_HAVE_BROTLI
class BrotliStage : public ContentDecoder::Stage {
 public:
  BrotliStage()
      : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliStage() override {
    if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
  }

  Result Decode(std::string_view in, std::string& out,
                size_t max_out) override {
    if (state_ == nullptr) return Result::kUndecodable;
    if (ended_) return Result::kOk;
    const auto* next_in = reinterpret_cast<const uint8_t*>(in.data());
    size_t avail_in = in.size();
    uint8_t block[kBlock];
    while (true) {
      uint8_t* next_out = block;
      size_t avail_out = sizeof block;
      const BrotliDecoderResult result = BrotliDecoderDecompressStream(
          state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      // Output is counted against the limit before the result is examined, so a successful last
      // call is still bounded.
      if (!AppendWithin(out, block, sizeof block - avail_out, max_out)) {
        return Result::kTooLarge;
      }
      switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
          ended_ = true;
          return Result::kOk;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
          return Result::kOk;
        // The block was filled: the loop goes on with a fresh block and the input left over.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
          continue;
        default:
          return Result::kUndecodable;
      }
    }
  }

  bool Finished() const override { return ended_; }

 private:
  BrotliDecoderState* state_;
  bool ended_ = false;
};
#endif

#ifdef PAGEPACK_HAVE_ZSTD
// One frame or several, one after another.
class ZstdStage : public ContentDecoder::Stage {
 public:
  ZstdStage() : context_(ZSTD_createDCtx()) {}
  ~ZstdStage() override { ZSTD_freeDCtx(context_); }

  Result Decode(std::string_view in, std::string& out,
                size_t max_out) override {
    if (context_ == nullptr) return Result::kUndecodable;
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    char block[kBlock];
    while (true) {
      ZSTD_outBuffer output{block, sizeof block, 0};
      // `left` is 0 only when a frame has been decoded and flushed whole; otherwise it is a hint
      // of the input still wanted.
      const size_t left = ZSTD_decompressStream(context_, &output, &input);
      if (ZSTD_isError(left)) return Result::kUndecodable;
      if (!AppendWithin(out, block, output.pos, max_out)) {
        return Result::kTooLarge;
      }
      // 0: a frame is decoded and flushed whole.
      frame_ended_ = left == 0;
      // Done only when all input is taken and the block was not filled; a full block may mean more
      // output is waiting inside the context.
      if (input.pos == input.size && output.pos < output.size) {
        return Result::kOk;
      }
    }
  }

  // True only if the last call ended exactly at a frame's end, so two whole frames finish, while a
  // second frame begun but cut leaves this false.
  bool Finished() const override { return frame_ended_; }

 private:
  ZSTD_DCtx* context_;
  bool frame_ended_ = false;
};
#endif

}  // namespace

const char* AcceptedCodings() {
  return "deflate, gzip"
#ifdef PAGEPACK_HAVE_BROTLI
         ", br"
#endif
#ifdef PAGEPACK_HAVE_ZSTD
         ", zstd"
#endif
      ;
}

// Splits at commas and trims spaces and tabs. Empty entries and identity are skipped. Example: "
// identity ,\tgzip " gives one gzip stage.
std::unique_ptr<ContentDecoder> ContentDecoder::For(std::string_view codings) {
  std::vector<std::unique_ptr<Stage>> stages;
  while (!codings.empty()) {
    const size_t comma = codings.find(',');
    std::string_view coding = codings.substr(0, comma);
    codings = comma == std::string_view::npos ? std::string_view()
                                              : codings.substr(comma + 1);
    const size_t first = coding.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    coding = coding.substr(first, coding.find_last_not_of(" \t") - first + 1);
    if (EqualsIgnoringCase(coding, "identity")) continue;
    if (EqualsIgnoringCase(coding, "gzip") ||
        EqualsIgnoringCase(coding, "x-gzip")) {
      stages.push_back(std::make_unique<ZlibStage>(/*gzip=*/true));
    } else if (EqualsIgnoringCase(coding, "deflate")) {
      stages.push_back(std::make_unique<ZlibStage>(/*gzip=*/false));
#ifdef PAGEPACK_HAVE_BROTLI
    } else if (EqualsIgnoringCase(coding, "br")) {
      stages.push_back(std::make_unique<BrotliStage>());
#endif
#ifdef PAGEPACK_HAVE_ZSTD
    } else if (EqualsIgnoringCase(coding, "zstd")) {
      stages.push_back(std::make_unique<ZstdStage>());
#endif
    } else {
      // An unknown coding anywhere gives nullptr, even after known ones: "gzip, x-unknown" yields
      // no decoder.
      return nullptr;  // a coding not known here: the body as it comes
    }
  }
  // Nothing but identity or empty entries, as in "" or " , ".
  if (stages.empty()) return nullptr;
  // The last coding applied is the first undone.
  std::reverse(stages.begin(), stages.end());
  return std::unique_ptr<ContentDecoder>(new ContentDecoder(std::move(stages)));
}

ContentDecoder::ContentDecoder(std::vector<std::unique_ptr<Stage>> stages)
    : stages_(std::move(stages)) {}

ContentDecoder::~ContentDecoder() = default;

// Each inner stage writes into a fresh string with the same `max_out`. `between` holds that output
// for the next stage and must outlive the loop, since `coded` views it.
Result ContentDecoder::Decode(std::string_view coded, std::string& out,
                              size_t max_out) {
  std::string between;
  for (size_t i = 0; i + 1 < stages_.size(); ++i) {
    // A coding inside another is bounded as the body is.
    std::string next;
    const Result result = stages_[i]->Decode(coded, next, max_out);
    if (result != Result::kOk) return result;
    between = std::move(next);
    coded = between;
  }
  // `stages_` is never empty here, because For returns nullptr rather than build a decoder with no
  // stages.
  return stages_.back()->Decode(coded, out, max_out);
}

bool ContentDecoder::Finished() const {
  for (const auto& stage : stages_) {
    if (!stage->Finished()) return false;
  }
  return true;
}

}  // namespace pagepack
