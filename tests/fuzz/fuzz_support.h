// What the fuzz targets share: a check that stops the run where it fails.
#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise is a find: libFuzzer keeps the input that made it.
#define FUZZ_CHECK(Condition, What)                                                     \
    do {                                                                                \
        if (!(Condition)) {                                                             \
            std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, What, #Condition); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)
