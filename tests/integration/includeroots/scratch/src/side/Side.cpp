/*
 * Defines side() as a constant that depends on no other unit.
 */
#include "side/Side.h"

int side() { return 2; }
