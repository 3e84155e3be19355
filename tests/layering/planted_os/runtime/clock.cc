// Standard headers, and names that merely begin like OS ones, are fine.
#include <csignal>
#include <iostream>
#include <system_error>
#include "runtime/io_helpers.h"
