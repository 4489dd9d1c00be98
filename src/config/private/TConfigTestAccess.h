#pragma once

#include "config/TConfig.h"

// Tests set stored values the product never sets once the file is read (a refused identifier given
// a value of its own, say); the product changes the settings object only through its named setters.
struct TConfigTestAccess {
    static StoredSettings& stored(TConfig& config) { return config.m_stored; }
};
