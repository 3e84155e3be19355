#pragma once
// Including a lower folder is allowed.
#include "runtime/json.h"
