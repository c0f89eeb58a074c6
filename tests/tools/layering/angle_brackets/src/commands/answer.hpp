// A page-call helper that reaches up into the shell through the other include form.
#pragma once

#include <shell/setup.hpp>

#include "commands/result.hpp"
