// An update file of one system that uses a backend of the framework directly.
#include "framework/app.hpp"
#include "framework/backends/headless/headless.hpp"
