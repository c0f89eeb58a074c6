// The framework core reaching into a backend.
#include "framework/app.hpp"

#include "framework/backends/gtk/gtk.hpp"
#include "framework/detail/core.hpp"
