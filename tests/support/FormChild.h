#pragma once

#include "gui/MainForm.h"

// A control of the window by its object name; a missing one ends the test run, as the window's
// layout is what the test relies on.
template <typename T>
T* child(TMainForm& f, const char* name) {
    T* w = f.findChild<T*>(QLatin1String(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}
