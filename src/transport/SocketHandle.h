#pragma once

#include <QtGlobal>

// Identifies one socket of a TCSocket for the life of the process: never 0, never reused, so a
// late event can never be mistaken for a newer connection that got the same OS descriptor.
using TSocketHandle = quint32;

// The next handle; safe from any thread.
TSocketHandle NewSocketHandle();
