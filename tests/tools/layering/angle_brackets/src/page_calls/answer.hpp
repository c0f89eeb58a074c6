// A page-call helper that reaches up into the shell through the other include form.
#pragma once

#include <shell/setup.hpp>

#include "page_calls/result.hpp"
