// A platform file of the framework that reaches up into the program.
#include "page_calls/result.hpp"

#include "framework/opener.hpp"
