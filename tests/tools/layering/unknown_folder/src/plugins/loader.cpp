// A folder of src/ that is no layer.
#include "framework/app.hpp"
