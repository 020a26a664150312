#pragma once

#include "platform/high/High.h"

inline int low() { return 1; }
