// The composition root naming one OS's implementation: refused too.
#include "platform/windows/spooler_printer_system.h"
