#include "top/Top.h"

#include "low/Low.h"  // through mid, which links low PUBLIC
#include "mid/Mid.h"

int top() { return mid() + low(); }
