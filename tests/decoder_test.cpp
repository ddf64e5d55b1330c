// placeholder, filled with the real-decoder tests
#include <gtest/gtest.h>
