/*
 * Declares top(), which main() expects to return 3: 2 from mid() plus 1 from low().
 */
#pragma once

int top();
