// A page-call helper that reaches the shell by a relative path.
#pragma once

#include "../shell/setup.hpp"
