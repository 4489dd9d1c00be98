/*
 * Holds an inline function, so several sources can include its definition without clashing at link
 * time.
 */
#pragma once

inline int inside() { return 1; }
