// Puts every module global back to its program-start value; each test's init() calls it.
#pragma once

void resetGlobals();
