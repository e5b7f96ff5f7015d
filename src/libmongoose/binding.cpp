#include "libmongoose/libmongoose.hpp"
