// Keeping the process out of core dumps beyond its core size limit: one
// backend for Linux (undumpable_linux.cpp), one for systems with nothing
// more than the limit (undumpable_none.cpp), chosen by CMake.
#pragma once

void MakeUndumpable();
