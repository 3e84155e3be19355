// Inside platform/ the OS headers are at home.
#include <Windows.h>
#include <unistd.h>
