// Built as code of the buffer room: the pal room stands beside it, so its header must not be
// found.
#include "pal/fuse_map.hpp"
