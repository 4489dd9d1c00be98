/*
 * Declares side(), so callers need no view of its definition.
 */
#pragma once

int side();
