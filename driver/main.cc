// pagepack: saves a web page as one self-contained HTML file.
#include <string>
#include <vector>

#include "driver/run.h"

int main(int argc, char** argv) {
  return pagepack::Run(std::vector<std::string>(argv, argv + argc),
                       pagepack::ConsoleIo());
}
