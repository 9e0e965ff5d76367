#pragma once

#include <QTest>

// Every limit a test or benchmark waits with, for an event, a process or an
// answer, and every time-out a test hands to the program, comes from here,
// stretched by one factor: VARNHOLD_TEST_TIME_SCALE when set (a busy machine
// raises it), else the build's default (higher for the sanitizer build, whose
// code runs several times slower). CTest's per-test limit follows the same
// factor (tests/CMakeLists.txt).
namespace varnhold::test {

// The factor, at least 1.
double timeScale();

// A limit of `ms` milliseconds on an idle machine, scaled.
int timeout(int ms);
// The same for a time-out the program counts in whole seconds.
int timeoutSeconds(int seconds);

} // namespace varnhold::test

// QTRY_VERIFY, QTRY_VERIFY2 and QTRY_COMPARE with Qt's 5 s default, scaled.
#define VARNHOLD_TRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, varnhold::test::timeout(5000))
#define VARNHOLD_TRY_VERIFY2(expr, message) QTRY_VERIFY2_WITH_TIMEOUT(expr, message, varnhold::test::timeout(5000))
#define VARNHOLD_TRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, varnhold::test::timeout(5000))
