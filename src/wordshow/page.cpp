#include "wordshow/page.hpp"
