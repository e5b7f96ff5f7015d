#include "clib/clib.hpp"
