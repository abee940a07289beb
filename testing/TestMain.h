#pragma once
// What the shared test main needs to know about the test executable it runs in. tavrin_add_tests
// generates one definition of `testConfig` per test executable (see cmake/Tavrin.cmake).

namespace tavrin::testing {

struct TestConfig {
    bool gui;              // needs the X server; otherwise the tests run on Qt's offscreen platform
    bool desktop;          // runs on a private desktop of its own (PrivateDesktop.h), not the shared server
    const char* sourceDir; // the source tree, exported as TAVRIN_SOURCE_DIR unless already set
    const char* binaryDir; // the build tree (bin/tavrin lives there), exported as TAVRIN_BINARY_DIR
};

extern const TestConfig testConfig;

} // namespace tavrin::testing
