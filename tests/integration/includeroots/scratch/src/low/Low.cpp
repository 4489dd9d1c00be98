/*
 * Takes the value of low() from an inline helper in a private header.
 */
#include "low/Low.h"
#include "low/private/Inside.h"

int low() { return inside(); }
