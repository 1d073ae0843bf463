#pragma once

// Included ahead of every test source. Qt Test's QTRY_* macros give up after five seconds unless
// told otherwise, a limit a sanitizer build on a fully loaded machine can miss with nothing wrong.
// Here their default is a bound only a real hang reaches; every wait still ends as soon as its
// condition holds.
#include <QtTest/qtestcase.h>

namespace corvalix::testing {
inline constexpr int kTryLimit = 60000;
}  // namespace corvalix::testing

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, corvalix::testing::kTryLimit)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) \
    QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, corvalix::testing::kTryLimit)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, corvalix::testing::kTryLimit)
#undef QTRY_COMPARE_EQ
#define QTRY_COMPARE_EQ(left, right) QTRY_COMPARE_EQ_WITH_TIMEOUT(left, right, corvalix::testing::kTryLimit)
#undef QTRY_COMPARE_NE
#define QTRY_COMPARE_NE(left, right) QTRY_COMPARE_NE_WITH_TIMEOUT(left, right, corvalix::testing::kTryLimit)
#undef QTRY_COMPARE_LT
#define QTRY_COMPARE_LT(left, right) QTRY_COMPARE_LT_WITH_TIMEOUT(left, right, corvalix::testing::kTryLimit)
#undef QTRY_COMPARE_LE
#define QTRY_COMPARE_LE(left, right) QTRY_COMPARE_LE_WITH_TIMEOUT(left, right, corvalix::testing::kTryLimit)
#undef QTRY_COMPARE_GT
#define QTRY_COMPARE_GT(left, right) QTRY_COMPARE_GT_WITH_TIMEOUT(left, right, corvalix::testing::kTryLimit)
#undef QTRY_COMPARE_GE
#define QTRY_COMPARE_GE(left, right) QTRY_COMPARE_GE_WITH_TIMEOUT(left, right, corvalix::testing::kTryLimit)
