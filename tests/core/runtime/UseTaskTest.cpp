/*
 * Runs Boost.Asio operations with useTask as completion token, so that a call waits for its
 * operation and then returns the result like a blocking one. The sockets come in connected pairs
 * on the loop's context, and while one task waits the loop serves the others. A failure is thrown
 * as a system_error unless an error code was bound to the token, and an interrupt cancels the
 * operation and surfaces as InterruptedException.
 */
#include <string>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "core/runtime/UseTask.h"
#include "support/LoopTest.h"

namespace quillo {

using namespace std::chrono_literals;
namespace {

using Socket = boost::asio::local::stream_protocol::socket;

// Both ends use the given context and are connected to each other on construction, so the context
// has to outlive the pair.
struct SocketPair {
    Socket a;
    Socket b;
    explicit SocketPair(boost::asio::io_context& context) : a(context), b(context) { boost::asio::local::connect_pair(a, b); }
};

TEST(UseTask, ReturnsTheResultOfTheOperation)
{
    test::runInLoop([] {
        SocketPair pair(EventLoop::current()->context());
        // Asio does not copy the buffer's data. The temporary string lives until the end of the
        // full expression, and the call returns only when the write is done, so the bytes stay
        // valid.
        std::size_t written = boost::asio::async_write(pair.a, boost::asio::buffer(std::string("hello")), useTask);
        EXPECT_EQ(written, 5u);
        // Given its full length first, because the buffer covers the string's current size and
        // async_read completes only once all 5 bytes are in.
        std::string received(5, '\0');
        std::size_t read = boost::asio::async_read(pair.b, boost::asio::buffer(received), useTask);
        EXPECT_EQ(read, 5u);
        EXPECT_EQ(received, "hello");

        boost::asio::steady_timer timer(EventLoop::current()->context(), 1ms);
        timer.async_wait(useTask); // an operation without values
    });
}

TEST(UseTask, OtherTasksRunWhileOneWaits)
{
    test::runInLoop([] {
        SocketPair pair(EventLoop::current()->context());
        std::string received(3, '\0');
        auto reader = runTask([&] { boost::asio::async_read(pair.b, boost::asio::buffer(received), useTask); });
        // Nothing has been written yet, so the read must still be waiting, and runTask has
        // returned regardless.
        EXPECT_TRUE(reader.running());
        boost::asio::async_write(pair.a, boost::asio::buffer(std::string("abc")), useTask);
        reader.join();
        EXPECT_EQ(received, "abc");
    });
}

TEST(UseTask, AFailureIsThrownOrStored)
{
    test::runInLoop([] {
        SocketPair pair(EventLoop::current()->context());
        // With its peer closed, the other end reads end of file.
        pair.a.close();
        char byte = 0;
        try {
            pair.b.async_read_some(boost::asio::buffer(&byte, 1), useTask);
            ADD_FAILURE() << "no failure";
        } catch (const boost::system::system_error& error) {
            EXPECT_EQ(error.code(), boost::asio::error::eof);
        }
        boost::system::error_code code;
        // With a code bound to the token, the same failure is stored there and the call returns
        // normally with 0 bytes.
        std::size_t n = pair.b.async_read_some(boost::asio::buffer(&byte, 1), useTask[code]);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(code, boost::asio::error::eof);
    });
}

TEST(UseTask, InterruptionCancelsTheOperation)
{
    test::runInLoop([] {
        SocketPair pair(EventLoop::current()->context());
        bool interrupted = false;
        auto reader = runTask([&] {
            char byte = 0;
            try {
                pair.b.async_read_some(boost::asio::buffer(&byte, 1), useTask);
            } catch (const InterruptedException&) {
                interrupted = true;
            }
        });
        // No byte has been sent, so the read is certain to be pending when the interrupt comes.
        reader.interrupt();
        reader.join();
        EXPECT_TRUE(interrupted);

        // The socket is still usable: the cancelled read took nothing.
        boost::asio::async_write(pair.a, boost::asio::buffer(std::string("x")), useTask);
        char byte = 0;
        // A cancelled read that was still active could take this single byte, and this one would
        // then wait for ever.
        EXPECT_EQ(pair.b.async_read_some(boost::asio::buffer(&byte, 1), useTask), 1u);
        EXPECT_EQ(byte, 'x');
    });
}

TEST(UseTask, WorksOutsideOfTasks)
{
    // Declared first and so destroyed last, since the timer and both sockets use its context. No
    // helper runs this loop; the waits themselves drive it.
    EventLoop loop;
    boost::asio::steady_timer timer(loop.context(), 1ms);
    timer.async_wait(useTask);
    SocketPair pair(loop.context());
    EXPECT_EQ(boost::asio::async_write(pair.a, boost::asio::buffer(std::string("z")), useTask), 1u);
}

} // namespace
} // namespace quillo
