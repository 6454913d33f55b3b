// The two POSIX environment calls the portable tests use, in their Windows
// form, so those tests build unchanged for Windows (force-included).
#pragma once

#include <stdlib.h>

inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
