#pragma once
// Qt's test macros as gtest assertions. Outside QTest's own runner a failed QVERIFY or QCOMPARE
// (and so a QTRY_* that runs out of time) only returns from the test, which then passes: here
// they fail it, as ASSERT_* does. Include this instead of <QTest>.

#include <gtest/gtest.h>

#include <QTest>

#undef QVERIFY
#define QVERIFY(statement) ASSERT_TRUE(static_cast<bool>(statement)) << #statement
#undef QVERIFY2
#define QVERIFY2(statement, description) \
    ASSERT_TRUE(static_cast<bool>(statement)) << #statement << ": " << (description)
#undef QCOMPARE
#define QCOMPARE(actual, expected) ASSERT_EQ(actual, expected)
#undef QFAIL
#define QFAIL(message) FAIL() << (message)
