// Generated pages for the benchmarks: ordinary pages of a chosen size in the
// two shapes pages come in, and the adversarial pages on which a pass must
// stay linear.
#ifndef PAGEPACK_BENCH_PAGES_H_
#define PAGEPACK_BENCH_PAGES_H_

#include <cstddef>
#include <string>

namespace pagepack::bench {

enum class Shape {
  kTagPerLine,  // a line feed after every tag, as written by hand
  kOneLine,     // no line feed at all, as minified pages are
};

// An ordinary page of about `size` bytes: text, anchors and inline markup,
// about one image per 700 bytes, one stylesheet link and one external
// script per 13 KB. Every reference is double-quoted and ends in a type the
// image pass knows, so that every image, link and script is inlined.
std::string OrdinaryPage(size_t size, Shape shape);

// The adversarial pages: one line of about `size` bytes, no ">" anywhere, so
// that every attribute run a pattern starts reaches the end of the page.
//   one "<img " per 100 bytes, none with a double-quoted source
std::string ImagesWithoutQuotedSource(size_t size);
//   one "<link " per 100 bytes, none with rel="stylesheet"
std::string LinksWithoutStylesheet(size_t size);
//   one "<script " per 100 bytes, none with a src attribute
std::string ScriptsWithoutSource(size_t size);
// An ordinary one-line page of about `size` bytes whose middle three
// quarters are one image element, its attributes before the source.
std::string OneLongImage(size_t size);

}  // namespace pagepack::bench

#endif  // PAGEPACK_BENCH_PAGES_H_
