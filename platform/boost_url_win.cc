// Boost.URL for the Windows build, compiled here from Debian's headers
// (its header-only form), since no cross-built Boost library is at hand.
// Linux links Debian's libboost_url instead.
#include <boost/url/src.hpp>
