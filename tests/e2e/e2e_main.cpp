// Entry of every end-to-end test executable: moves the process into a private network
// namespace with only its own loopback up, then runs the tests. CTest starts each test case
// as its own process, so every case has its own ports 3100, 30003 and 21, and parallel
// cases never meet each other or the host's network.
#include <gtest/gtest.h>

#include "netns.h"

int main(int argc, char **argv)
{
    if (!netns::enter_private("e2e")) return 2;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
