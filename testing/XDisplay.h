#pragma once
// The one way a test that needs an X server skips when there is none.

#include <gtest/gtest.h>

#include <cstdlib>

// Skips the current test when no X server is named in DISPLAY (./test.sh starts
// one for the tests that need it). A macro, since a skip returns from the test.
// Windows always has its display (under Wine too): nothing is skipped there.
#ifdef _WIN32
#define QUILLET_SKIP_WITHOUT_X_DISPLAY()                                                           \
    do {                                                                                           \
    } while (false)
#else
#define QUILLET_SKIP_WITHOUT_X_DISPLAY()                                                           \
    do {                                                                                           \
        const char* quilletDisplay = std::getenv("DISPLAY");                                       \
        if (quilletDisplay == nullptr || *quilletDisplay == '\0') {                                \
            GTEST_SKIP() << "needs an X server (DISPLAY); ./test.sh starts one";                   \
        }                                                                                          \
    } while (false)
#endif
