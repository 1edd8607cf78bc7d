#include <gmock/gmock.h>

#include "core/log/Log.h"

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    quillo::setLogLevel(quillo::LogLevel::debug);
    return RUN_ALL_TESTS();
}
