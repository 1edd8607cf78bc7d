#include <gmock/gmock.h>

#include "core/log/Log.h"
#include "support/TempDir.h"

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    // Worker threads may be running: death tests re-run the binary rather than fork it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    quillo::setLogLevel(quillo::LogLevel::debug);
    const quillo::test::TempDirRoot temporaryFolders;
    return RUN_ALL_TESTS();
}
