/*
 * Builds the benchmark pages as strings from repeated units. Repeat calls a unit writer with a
 * rising index until the page reaches the asked size, so a page ends at the first unit that
 * crosses it and overshoots by at most that unit. OrdinaryPage's units are image cards padded with
 * words to about kImageSpacing bytes, with a stylesheet link and a script every
 * kImagesPerResourcePair cards. The adversarial units are about 100 bytes of one unclosed tag and
 * plain words, so no ">" appears in them.
 */
#include "bench/pages.h"

#include <string_view>

namespace pagepack::bench {
namespace {

constexpr size_t kImageSpacing = 700;
// 13 * 1024 / 700 is 13312 / 700, which integer division makes 19: every 19th card, about one per
// 13 300 bytes, carries the link and the script.
constexpr size_t kImagesPerResourcePair = 13 * 1024 / kImageSpacing;

constexpr std::string_view kWords[] = {
    "lorem",      "ipsum", "dolor",  "sit",   "amet,",   "consectetur",
    "adipiscing", "elit",  "sed",    "do",    "eiusmod", "tempor",
    "incididunt", "ut",    "labore", "et",    "dolore",  "magna",
    "aliqua.",    "enim",  "ad",     "minim", "veniam,", "quis",
};

// Appends words up to `size` bytes; with `markup`, a few inline tags among
// them, as running text has.
void AppendText(std::string& out, size_t size, size_t seed,
                std::string_view line_break, bool markup = true) {
  // Measured from the current end, so `size` bytes are added beyond what is there; the last word
  // or tag may overshoot it, and a size of 0 appends nothing.
  const size_t end = out.size() + size;
  size_t word = seed;
  while (out.size() < end) {
    // Word indices 3, 7, 11 and 13 of every 29 become tags instead of words; without markup the
    // switch always takes the default, so only words and spaces are written.
    switch (markup ? word % 29 : 0) {
      case 3:
        out.append("<a href=\"/articles/").append(std::to_string(word));
        out.append(".html\">");
        out.append(line_break);
        break;
      case 7:
        out.append("</a>");
        out.append(line_break);
        break;
      case 11:
        out.append("<b>");
        out.append(line_break);
        break;
      case 13:
        out.append("</b>");
        out.append(line_break);
        break;
      default:
        out.append(kWords[word % std::size(kWords)]);
        out += ' ';
    }
    ++word;
  }
}

// A page made of `unit`s laid end to end up to `size` bytes.
template <typename Unit>
std::string Repeat(size_t size, Unit unit) {
  std::string page;
  page.reserve(size + 1024);
  for (size_t i = 0; page.size() < size; ++i) unit(page, i);
  return page;
}

}  // namespace

std::string OrdinaryPage(size_t size, Shape shape) {
  const std::string_view nl = shape == Shape::kTagPerLine ? "\n" : " ";
  std::string page = Repeat(size, [nl](std::string& out, size_t i) {
    const size_t start = out.size();
    const std::string n = std::to_string(i % 997);
    if (i % kImagesPerResourcePair == 0) {
      out.append("<link rel=\"stylesheet\" href=\"/css/site-").append(n);
      out.append(".css\" media=\"screen\">").append(nl);
      out.append("<script src=\"/js/widget-").append(n);
      out.append(".js\" defer></script>").append(nl);
    }
    out.append("<div class=\"card\">").append(nl);
    out.append("<img class=\"photo\" src=\"images/photo-").append(n);
    out.append(".jpg\" alt=\"Photo ").append(n);
    out.append("\" width=\"320\" height=\"240\">").append(nl);
    out.append("<p>").append(nl);
    // An allowance of 12 bytes for the closing tags is counted in; once the header already reaches
    // kImageSpacing, as it can on a card that also carries the link and the script, the text is
    // empty.
    const size_t used = out.size() - start + 12;
    AppendText(out, used < kImageSpacing ? kImageSpacing - used : 0, i, nl);
    out.append(nl).append("</p>").append(nl);
    out.append("</div>").append(nl);
  });
  return page;
}

std::string ImagesWithoutQuotedSource(size_t size) {
  return Repeat(size, [](std::string& out, size_t i) {
    const size_t start = out.size();
    out.append("<img alt=\"photo\" src=images/a").append(std::to_string(i));
    out.append(".png width=10 ");
    AppendText(out, 100 - (out.size() - start), i, " ", false);
  });
}

std::string LinksWithoutStylesheet(size_t size) {
  return Repeat(size, [](std::string& out, size_t i) {
    const size_t start = out.size();
    out.append("<link rel=\"icon\" href=\"/icons/").append(std::to_string(i));
    out.append(".ico\" ");
    AppendText(out, 100 - (out.size() - start), i, " ", false);
  });
}

std::string ScriptsWithoutSource(size_t size) {
  return Repeat(size, [](std::string& out, size_t i) {
    const size_t start = out.size();
    out.append("<script type=\"module\" data-n=\"").append(std::to_string(i));
    out.append("\" ");
    AppendText(out, 100 - (out.size() - start), i, " ", false);
  });
}

std::string OneLongImage(size_t size) {
  std::string page = OrdinaryPage(size / 8, Shape::kOneLine);
  page.reserve(size + 1024);
  page.append("<img ");
  const size_t attributes_end = page.size() + size * 3 / 4;
  for (size_t i = 0; page.size() < attributes_end; ++i) {
    page.append("data-").append(std::to_string(i)).append("=\"x\" ");
  }
  page.append("src=\"images/long.png\" alt=\"long\">");
  page.append(OrdinaryPage(size / 8, Shape::kOneLine));
  return page;
}

}  // namespace pagepack::bench
