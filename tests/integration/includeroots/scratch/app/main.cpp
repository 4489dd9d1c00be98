#include "top/Top.h"
// @EXTRA@

int main() { return top() == 3 ? 0 : 1; }
