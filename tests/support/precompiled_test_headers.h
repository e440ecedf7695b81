// The headers that nearly every test file includes, compiled once per kind of
// test program (tests/CMakeLists.txt): the platform's, GoogleTest's and the
// standard library's most used. Nothing of the project's own belongs here.
#pragma once

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
