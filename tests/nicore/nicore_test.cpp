#include <gtest/gtest.h>
TEST(NiCore, Placeholder) {}
