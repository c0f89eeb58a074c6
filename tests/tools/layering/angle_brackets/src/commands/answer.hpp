// A page-call helper that reaches up into the shell through the other include form.
#pragma once

#include "commands/result.hpp"
#include <shell/setup.hpp>
