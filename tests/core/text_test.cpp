#include <gtest/gtest.h>

#include "core/text.hpp"

TEST(Placeholder, Builds) { EXPECT_EQ(kestrune::core::normalize_domain("WWW.A.com/"), "a.com"); }
