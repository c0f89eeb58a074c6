// An update file of one system that uses the application context, which its library does not
// link, through the other include form.
#include <context/app_context.hpp>

#include "updater/network.hpp"
