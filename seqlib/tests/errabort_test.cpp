// Errors and warnings: the handler stacks, their limits, the exit status
// 255 and the abort() that ERRASSERT / ERRABORT select.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "capture_warn.h"
#include "common.h"
#include "errabort.h"

using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

namespace {

// Checks what warnings and errors print and how the process ends after them. Statements that end
// the process run in the child of a gtest death test, so handlers pushed there never reach the
// parent. The child starts with the parent's environment, which is why most death tests clear the
// two abort variables first; if one were set, the process would die by SIGABRT and not exit with
// 255. The handler stacks belong to the whole process, so a test that pushes in the parent must
// pop just as often.
void unsetAbortEnvironment()
{
    unsetenv("ERRASSERT");
    unsetenv("ERRABORT");
}

// An abort handler that comes back to its caller, so that errAbort has to end the process by
// itself.
void returningAbortHandler() {}

const char *nullFormat()
{
    return nullptr;
}

TEST(DefaultWarn, PrintsMessageAndNewlineOnStderr)
{
    testing::internal::CaptureStderr();
    seqlibWarn("value %d of %s", 3, "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value 3 of x\n");
}

TEST(DefaultWarn, NullFormatPrintsNothing)
{
    testing::internal::CaptureStderr();
    // A null format on purpose: the handler must print nothing for it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    seqlibWarn(nullFormat());
#pragma GCC diagnostic pop
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(WarnHandlers, TopHandlerReceivesWarningsUntilPopped)
{
    {
        // The inner block decides how long this handler stays on top. The check on stderr below
        // holds only because the object is gone by then.
        CapturedWarnings captured;
        seqlibWarn("first %s", "one");
        seqlibWarn("second");
        EXPECT_EQ(captured.str(), "first one\nsecond\n");
    }
    testing::internal::CaptureStderr();
    seqlibWarn("back at the bottom");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "back at the bottom\n");
}

TEST(ErrnoWarn, SystemMessageThenCallersMessage)
{
    CapturedWarnings captured;
    // errno is set directly before the call that reads it, since library calls in between may
    // change it.
    errno = ENOENT;
    errnoWarn("opening %s", "f.txt");
    EXPECT_EQ(captured.str(), std::string(strerror(ENOENT)) + "\nopening f.txt\n");
}

TEST(ErrnoWarn, LongFormatIsCutWithoutHalfAConversion)
{
    CapturedWarnings captured;
    // Place "%d" so that the 511-character cut falls between '%' and 'd'.
    size_t prefix = strlen(strerror(EIO)) + 1;
    // With "Input/output error" (18 characters) and its newline, prefix is 19 and there are 491
    // x's. 19 + 491 = 510, so '%' is character 511 and 'd' is character 512.
    std::string format(510 - prefix, 'x');
    format += "%d";
    errno = EIO;
    errnoWarn(format.c_str(), 7);
    // The expected text has neither the '%' left over at the cut nor the 7, because the unfinished
    // conversion is dropped as a whole.
    std::string expected =
        std::string(strerror(EIO)) + "\n" + std::string(510 - prefix, 'x') + "\n";
    EXPECT_EQ(captured.str(), expected);
}

TEST(ErrAbortDeath, MessageOnStderrAndStatus255)
{
    unsetAbortEnvironment();
    // The anchors make the pattern cover all of stderr, so extra output before or after the
    // message fails the test.
    EXPECT_EXIT(errAbort("bad thing %d", 42), ExitedWithCode(255), "^bad thing 42\n$");
}

TEST(ErrAbortDeath, ErrnoAbortAddsSystemMessage)
{
    unsetAbortEnvironment();
    EXPECT_EXIT(
        {
            errno = EACCES;
            errnoAbort("writing %s", "out");
        },
        ExitedWithCode(255), "Permission denied\nwriting out");
}

TEST(ErrAbortDeath, NoWarnAbortPrintsNothing)
{
    unsetAbortEnvironment();
    EXPECT_EXIT(noWarnAbort(), ExitedWithCode(255), "^$");
}

TEST(ErrAbortDeath, AbortEnvironmentVariablesSelectAbort)
{
    // The child clears both variables and then sets one, so each name is shown to work without the
    // other.
    for (const char *variable : {"ERRABORT", "ERRASSERT"})
    {
        SCOPED_TRACE(variable);
        EXPECT_EXIT(
            {
                unsetAbortEnvironment();
                setenv(variable, "", 1);  // set, even to nothing
                errAbort("stop");
            },
            KilledBySignal(SIGABRT), "stop");
    }
}

TEST(ErrAbortDeath, ReturningAbortHandlerStillExits255)
{
    unsetAbortEnvironment();
    EXPECT_EXIT(
        {
            pushAbortHandler(returningAbortHandler);
            errAbort("handler returned");
        },
        ExitedWithCode(255), "handler returned");
}

TEST(ErrAbortDeath, DebugAbortFailsAnAssertion)
{
    unsetAbortEnvironment();
    // The pattern names the source file and the function of the assertion, so renaming either one
    // breaks this test. The error text must come out before the assertion fails.
    EXPECT_EXIT(
        {
            pushDebugAbort();
            errAbort("debugging");
        },
        KilledBySignal(SIGABRT),
        "debugging\n.*errabort.c:[0-9]+: debugAbort: Assertion `0' failed");
}

TEST(ErrAbortDeath, WarnAbortMakesWarningsFatal)
{
    unsetAbortEnvironment();
    // The warning text must appear exactly once, although the warning also ends the process.
    EXPECT_EXIT(
        {
            pushWarnAbort();
            seqlibWarn("just a warning");
        },
        ExitedWithCode(255), "^just a warning\n$");
}

// One row of the limit table: a label for failure traces, the function the child runs, and the
// pattern for its stderr.
struct StackLimitCase
{
    const char *name;
    void (*overflow)();
    const char *message;
};

// Pushes 1 to 19 fit and push 20 ends the process, so the loop never finishes normally.
void pushTwentyWarnHandlers()
{
    for (int i = 0; i < 20; ++i)
        pushWarnHandler(defaultVaWarn);
}

// One more than the 11 pushes that fit.
void pushTwelveAbortHandlers()
{
    for (int i = 0; i < 12; ++i)
        pushAbortHandler(defaultAbort);
}

// Nothing was pushed before this pop, so it reaches the bottom handler, which may not be removed.
// That needs every earlier test to have left the stack balanced.
void popBottomWarnHandler()
{
    popWarnHandler();
}
void popBottomAbortHandler()
{
    popAbortHandler();
}

TEST(HandlerStackDeath, LimitsEndTheProcess)
{
    unsetAbortEnvironment();
    const StackLimitCase cases[] = {
        {"warn overflow", pushTwentyWarnHandlers,
         "^Too many pushWarnHandlers, can only handle 19\n\n$"},
        {"abort overflow", pushTwelveAbortHandlers,
         "^Too many pushAbortHandlers, can only handle 11\n\n$"},
        {"warn underflow", popBottomWarnHandler, "^Too many popWarnHandlers\n\n$"},
        {"abort underflow", popBottomAbortHandler, "^Too many popAbortHandlers\n\n$"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.overflow(), ExitedWithCode(255), c.message);
    }
}

TEST(HandlerStack, NineteenPushedWarnHandlersFitAndTheTopOneIsUsed)
{
    // 18 pushes here and the capturing handler below make 19, exactly the limit.
    for (int i = 0; i < 18; ++i)
        pushWarnHandler(defaultVaWarn);
    {
        CapturedWarnings nineteenth;
        seqlibWarn("to the top");
        EXPECT_EQ(nineteenth.str(), "to the top\n");
    }
    // The capturing handler left with its block, so 18 pops restore the stack. A missing pop would
    // shift the limits that other tests in this process count on.
    for (int i = 0; i < 18; ++i)
        popWarnHandler();
}

// Status 7 differs from the usual 255, so the exit status tells which handler ran.
void exitWithSeven()
{
    exit(7);
}

TEST(HandlerStackDeath, ElevenPushedAbortHandlersFitAndTheTopOneIsUsed)
{
    // 10 default handlers and this last one make 11, the limit, and errAbort must call the last
    // one.
    EXPECT_EXIT(
        {
            for (int i = 0; i < 10; ++i)
                pushAbortHandler(defaultAbort);
            pushAbortHandler(exitWithSeven);
            errAbort("eleventh");
        },
        ExitedWithCode(7), "eleventh");
}

TEST(HandlerStackDeath, DebugFlagDumpsStackBeforeTheError)
{
    unsetAbortEnvironment();
    // The first line of the pattern comes from the debug flag, the last from the ordinary
    // underflow error; the middle part allows for output between them.
    EXPECT_EXIT(
        {
            setenv("PATH", "/nonexistent", 1);  // the stack tool is not found
            errAbortDebugnPushPopErr();
            popWarnHandler();
        },
        ExitedWithCode(255), "^popWarnHandler underflow\n.*Too many popWarnHandlers\n");
}

}  // namespace
