/*
 * Exits with 0 only when low() returns what the private helper returns.
 */
#include "low/Low.h"
#include "low/private/Inside.h"

int main() { return low() == inside() ? 0 : 1; }
