// A page-call helper that reaches up into the shell.
#pragma once

#include "page_calls/result.hpp"
#include "shell/setup.hpp"
