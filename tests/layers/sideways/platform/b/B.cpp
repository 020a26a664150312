#include "platform/a/A.h"

int b() { return a(); }
