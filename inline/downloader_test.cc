#include "inline/downloader.h"
