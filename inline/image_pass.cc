#include "inline/image_pass.h"

#include <array>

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

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string_view> ImageMediaType(std::string_view reference) {
  if (EndsWith(reference, ".png")) return "image/png";
  if (EndsWith(reference, ".jpg")) return "image/jpeg";
  if (EndsWith(reference, ".jpeg")) return "image/jpeg";
  if (EndsWith(reference, ".gif")) return "image/gif";
  return std::nullopt;
}

void AppendBase64(std::string& out, std::string_view bytes) {
  const size_t whole = bytes.size() / 3;
  const size_t rest = bytes.size() % 3;
  const size_t start = out.size();
  out.resize(start + 4 * (whole + (rest != 0)));
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < whole; ++i, src += 3, dst += 4) {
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
}

void InlineImage(const PassContext& context, const GroupList& groups,
                 std::string& out) {
  const std::string_view reference = groups[4];
  if (IsInlineData(reference)) {
    out.append(groups[0]);
    return;
  }
  std::optional<std::string> address = ResolveOrSkip(context, reference, out);
  if (!address) return;
  std::optional<std::string_view> type = ImageMediaType(reference);
  if (!type) {
    SkipResource(context, *address, "unknown file type", out);
    return;
  }
  std::optional<std::string> body = FetchResource(context, *address, out);
  if (!body) return;
  out.append("<img ").append(groups[2]).append(" src=\"data:").append(*type);
  out.append(";base64,");
  AppendBase64(out, *body);
  out.append("\" ").append(groups[5]).append(" />");
}

}  // namespace pagepack
