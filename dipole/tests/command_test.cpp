#include <gtest/gtest.h>
TEST(DipoleCommand, Placeholder) {}
