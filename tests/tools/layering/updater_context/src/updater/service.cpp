// An update file that uses the application context, which its library does not link.
#include "updater/service.hpp"

#include "context/app_context.hpp"
#include "framework/app.hpp"
