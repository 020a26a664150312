#include "platform/low/Low.h"

int lowValue() { return low(); }
