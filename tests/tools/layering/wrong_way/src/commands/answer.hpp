// A page-call helper that reaches up into the shell.
#pragma once

#include "commands/result.hpp"
#include "shell/setup.hpp"
