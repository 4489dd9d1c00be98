#include "mid/Mid.h"
// @EXTRA@

int mid() { return low() + 1; }
