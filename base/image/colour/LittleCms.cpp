/*
 * Gives each thread its own Little CMS context and sends the library's errors to the log.
 */
#include "base/image/colour/LittleCms.h"

#include <lcms2.h>

#include "core/log/Log.h"

namespace quillo {

namespace {

constexpr LogChannel logger("nurvel.imaging.colorprofile");

void errorHook(cmsContext context, cmsUInt32Number errorCode, const char* text)
{
    logLCMSError(context, errorCode, text);
}

class ThreadContext {
public:
    ThreadContext() : m_context(cmsCreateContext(nullptr, nullptr))
    {
        // When creation fails the context stays null, and get() returns null, which Little CMS
        // takes as its global context.
        if (m_context)
            cmsSetLogErrorHandlerTHR(m_context, &errorHook);
    }
    ~ThreadContext()
    {
        if (m_context)
            cmsDeleteContext(m_context);
    }
    // A copy would delete the same context twice.
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    cmsContext get() const { return m_context; }

private:
    cmsContext m_context;
};

} // namespace

LCMSContext getLCMS()
{
    thread_local ThreadContext context;
    return context.get();
}

void logLCMSError(LCMSContext, std::uint32_t errorCode, const char* text)
{
    // A null text is logged as an empty string.
    logger.error("LCMS error {}: {}", errorCode, text ? text : "");
}

} // namespace quillo
