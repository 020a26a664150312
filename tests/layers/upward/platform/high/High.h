#pragma once

#include "platform/low/Low.h"

inline int high() { return low() + 1; }
