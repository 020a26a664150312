#include "platform/high/High.h"

int highValue() { return high(); }
