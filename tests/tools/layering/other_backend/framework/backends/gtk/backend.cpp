// One backend reaching into another.
#include "framework/backends/gtk/backend.hpp"

#include "framework/backends/headless/headless.hpp"
#include "framework/detail/backend.hpp"
